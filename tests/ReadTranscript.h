// Reads of a file written out as text, every field to its bits, so that two ways
// of reading the same file (one thread or several) can be compared whole.
#ifndef PELORIN_TESTS_READTRANSCRIPT_H
#define PELORIN_TESTS_READTRANSCRIPT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MSReader.h"

// What a read gave, in full: every field, its bits where it is a number.
inline std::string describeRead(bool found, Spectrum& s, MSReader& reader) {
  char line[640];
  std::snprintf(line, sizeof line,
                "%d scan %d/%d level %d rt %a mz %a width %a act %d type %d z %d id %d pct %d st %d native %s\n",
                found ? 1 : 0, s.getScanNumber(false), s.getScanNumber(true), s.getMsLevel(),
                static_cast<double>(s.getRTime()), s.getMZ(), s.getIsolationWidth(),
                static_cast<int>(s.getActivationMethod()), static_cast<int>(s.getFileType()), s.getCharge(),
                s.getScanID(), reader.getPercent(), static_cast<int>(reader.lastReadState()),
                s.getNativeId().c_str());
  std::string out = line;
  for (int i = 0; i < s.sizeZ(); ++i) {
    std::snprintf(line, sizeof line, " Z %d %a\n", s.atZ(i).charge, s.atZ(i).mPlusH);
    out += line;
  }
  for (int i = 0; i < s.sizeEZ(); ++i) {
    std::snprintf(line, sizeof line, " EZ %d %a\n", s.atEZ(i).charge, s.atEZ(i).mPlusH);
    out += line;
  }
  for (int i = 0; i < s.size(); ++i) {
    std::snprintf(line, sizeof line, " %a %a\n", s[i].mz, static_cast<double>(s[i].intensity));
    out += line;
  }
  return out;
}

// Reads by number that break the walk in file order: before the read in file
// order of that count, scan `number` is asked; a negative number sets the
// filter to MS1 only, zero the thread count to 1 and back.
struct Jump {
  int afterReads;
  int number;
};

// What the reader held back, on either stream, in the order it said it.
inline std::string heldMessages(MSReader& reader) {
  std::string out;
  ReaderMessages messages = reader.takeMessages();
  for (const auto& m : messages.keptMessages()) out += (m.first == stdout ? "out: " : "err: ") + m.second;
  return out;
}

// Every read of the file, in file order with the jumps. With held messages
// what the reader said follows the read it came with; otherwise the messages go
// to standard error as they come, with "--" after each read for the caller to
// capture.
inline std::string readTranscript(const std::string& path, int threads, bool ms2Only, const std::vector<Jump>& jumps,
                                  bool held) {
  MSReader reader;
  reader.holdMessages(held);
  if (ms2Only) {
    reader.setFilter(MS2);
  } else {
    std::vector<MSSpectrumType> all{MS1, MS2, MS3};
    reader.setFilter(all);
  }
  reader.setThreads(threads);
  auto said = [&reader, held]() {
    if (held) return heldMessages(reader);
    std::fprintf(stderr, "--\n");
    return std::string();
  };
  Spectrum s;
  bool found = reader.readFile(path.c_str(), s, 0);
  std::string out = describeRead(found, s, reader) + said();
  size_t nextJump = 0;
  for (int reads = 1; reads < 100000; ++reads) {
    while (nextJump < jumps.size() && jumps[nextJump].afterReads == reads) {
      const int number = jumps[nextJump++].number;
      if (number < 0) {
        reader.setFilter(MS1);
      } else if (number == 0) {
        reader.setThreads(1);
        reader.setThreads(threads);
      } else {
        const bool got = reader.readFile(nullptr, s, number);
        out += "by number: " + describeRead(got, s, reader) + said();
      }
    }
    found = reader.readFile(nullptr, s, 0);
    out += describeRead(found, s, reader) + said();
    if (!found && reader.lastReadState() == ReadState::ok) break;
  }
  return out;
}

inline std::string edited(std::string text, const std::string& find, const std::string& replace) {
  const size_t at = text.find(find);
  EXPECT_NE(at, std::string::npos) << find;
  if (at != std::string::npos) text.replace(at, find.size(), replace);
  return text;
}

#endif
