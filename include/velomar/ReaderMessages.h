// What an input says to the user while it reads: damage it met, a scan it
// refused. Each message is printed and flushed at once unless the reader holds
// its messages (MSReader::holdMessages): a program that reads on one thread and
// prints on another then takes each read's messages and says them where that
// read stands in its own output, so that the screen shows the same in any case.
#ifndef VELOMAR_READERMESSAGES_H
#define VELOMAR_READERMESSAGES_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class ReaderMessages {
 public:
  // As fprintf to stream (stdout or stderr), then flushed; kept instead while held.
#if defined(__GNUC__)
  __attribute__((format(printf, 3, 4)))
#endif
  void print(FILE* stream, const char* format, ...);
  void hold(bool on) { held = on; }
  bool empty() const { return kept.empty(); }
  // The kept messages, moved out (not held); this one keeps none after.
  ReaderMessages take();
  // The kept messages in the order they came, each with the stream it was for:
  // for a caller that shows them its own way.
  const std::vector<std::pair<FILE*, std::string>>& keptMessages() const { return kept; }
  // Prints and flushes the kept messages, in the order they came, each on its stream.
  void say() const;

 private:
  bool held = false;
  std::vector<std::pair<FILE*, std::string>> kept;
};

#endif
