// Internal to Velomar: a read-ahead buffer over a text stream, for the readers
// that parse numbers in place. start() + offset of the read position is the file
// position consumed so far, which progress and the bisection use.
#ifndef VELOMAR_IO_TEXTSOURCE_H
#define VELOMAR_IO_TEXTSOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

inline bool isTextSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

class TextSource {
 public:
  // Reads from file, which stays the caller's; size bounds seek(). Reads start
  // with firstChunk bytes and double up to 1 MB: small after a seek, where a
  // search reads little, the whole megabyte for a reader that reads it all.
  TextSource(FILE* file, int64_t size, size_t firstChunk = 16 * 1024);
  // Over bytes in memory that stay the caller's: length bytes that lie at file
  // offset startOffset, and nothing after them.
  TextSource(const char* data, size_t length, int64_t startOffset);

  // True when at least need bytes lie ahead of the read position; reads more
  // (keeping what is unread) until they do or the stream ends.
  bool fill(size_t need);
  // Moves the read position to a file offset. An offset before the start fails
  // and leaves the position where it was, as on a stream; one past the end
  // goes to the end.
  void seek(int64_t offset);

  const char* next() const { return base + pos; }
  const char* end() const { return base + stop; }
  size_t available() const { return stop - pos; }
  bool atEnd() const { return pos >= stop; }
  char peek() const { return base[pos]; }
  void advance(size_t n) { pos += n; }
  void moveTo(const char* p) { pos = static_cast<size_t>(p - base); }
  // Nothing more will come from the stream; what is buffered is all there is.
  bool streamEnded() const { return ended; }
  int64_t position() const { return start + static_cast<int64_t>(pos); }

  // Skips blanks and line ends, reading on as needed.
  void skipSpaces() {
    for (;;) {
      while (pos < stop && isTextSpace(base[pos])) pos++;
      if (pos < stop || !fill(1)) return;
    }
  }

 private:
  void reset();

  FILE* file;
  int64_t size;
  std::vector<char> buffer;
  const char* base = nullptr;  // buffer's bytes, or the caller's in memory
  size_t pos = 0;
  size_t stop = 0;
  int64_t start = 0;  // file offset of buffer[0]
  bool ended = false;
  size_t chunk = 0;
  size_t firstChunk;
};

#endif
