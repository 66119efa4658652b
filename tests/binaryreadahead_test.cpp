// Binary scan files (bms2, cms2) read with threads decode scans ahead; a caller
// must see what it sees on one thread: every field of every scan, the return
// values, the messages in their place, the progress after each read, and the
// searches by number that follow sequential reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "MSReader.h"
#include "TestFiles.h"
#include "input/BinaryRecord.h"

namespace {

// Appends the outcome of one read and the scan it left to out. %a prints floating values in exact
// hexadecimal, so a difference in the last bit shows in the text, where a rounded decimal could
// hide it.
void describe(std::string& out, Spectrum& s, bool found, int percent) {
  char line[512];
  std::snprintf(line, sizeof line, "found %d pct %d scan %d %d type %d mz %a rt %a bpi %a bpm %a ca %a cb %a tic %a iit %a\n",
                found, percent, s.getScanNumber(false), s.getScanNumber(true), static_cast<int>(s.getFileType()),
                s.getMZ(), s.getRTime(), s.getBPI(), s.getBPM(), s.getConversionA(), s.getConversionB(), s.getTIC(),
                s.getIonInjectionTime());
  out += line;
  for (int i = 0; i < s.sizeZ(); i++) {
    std::snprintf(line, sizeof line, "Z %d %a\n", s.atZ(i).charge, s.atZ(i).mPlusH);
    out += line;
  }
  for (int i = 0; i < s.sizeEZ(); i++) {
    std::snprintf(line, sizeof line, "EZ %d %a %a %a\n", s.atEZ(i).charge, s.atEZ(i).mPlusH, s.atEZ(i).precursorRTime,
                  s.atEZ(i).precursorArea);
    out += line;
  }
  for (int i = 0; i < s.size(); i++) {
    std::snprintf(line, sizeof line, "%a %a\n", s.at(i).mz, static_cast<double>(s.at(i).intensity));
    out += line;
  }
}

// All a caller sees of one reading of path, messages included.
std::string transcript(const std::string& path, MSFileFormat format, int threads, bool searches = true) {
  MSReader r;
  r.setThreads(threads);
  // Held messages wait in the reader until record takes them, so each can be put beside the read
  // that raised it.
  r.holdMessages(true);
  Spectrum s;
  std::string out;
  // The read is this lambda's argument and has run before the body starts, so s and getPercent()
  // already show the state after it. Messages go in ahead of the scan's own lines.
  auto record = [&](bool found) {
    ReaderMessages messages = r.takeMessages();
    testing::internal::CaptureStdout();
    messages.say();
    out += testing::internal::GetCapturedStdout();
    describe(out, s, found, r.getPercent());
  };
  record(r.readFile(path.c_str(), format, s));
  int middle = 0, last = 0;
  // The scan number ends the loop, not the return value, which is only recorded. The cap on calls
  // keeps a reader that never comes to an end from hanging the test.
  for (int calls = 1; s.getScanNumber(false) > 0 && calls < 100000; calls++) {
    // Taken on calls 3, 10, 17 and so on, each replacing the one before: a whole file of 600 scans
    // numbered from 1 ends with 598. With fewer than three scans it stays 0 and its search is left
    // out.
    if (calls % 7 == 3) middle = s.getScanNumber(false);
    last = s.getScanNumber(false);
    record(r.readFile(nullptr, format, s));
  }
  if (!searches) return out;
  // The sequential reads have run to the end by now, so the first search has to go back. 999999 is
  // far above the numbers that scans() gives out.
  for (int wanted : {middle, last, 999999}) {
    if (wanted == 0) continue;
    out += "search " + std::to_string(wanted) + "\n";
    record(r.readFile(nullptr, format, s, wanted));
    // Plain reads after a search show where it left the reader, which the scan it found would not
    // tell.
    for (int i = 0; i < 3; i++) record(r.readFile(nullptr, format, s));
  }
  return out;
}

// A run of scans with charge states and peaks; one of them, when hugeScan is
// above 0, far larger than a block of several threads.
MSObject scans(int count, int peaks, unsigned seed, int hugeScan = 0) {
  // One generator with a fixed seed serves the whole run, so adding or moving a draw changes the
  // values of all that follow.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> mz(150, 2000);
  MSObject obj;
  for (int i = 1; i <= count; i++) {
    Spectrum s;
    s.setFileType(MS2);
    s.setScanNumber(i);
    s.setScanNumber(i, true);
    s.setMZ(mz(rng));
    s.setRTime(static_cast<float>(i) * 0.01f);
    s.setTIC(mz(rng) * 100);
    s.addZState(2, mz(rng));
    // Scans 3, 6, 9 and so on carry an EZ state as well, so records differ in length before their
    // peaks begin.
    if (i % 3 == 0) s.addEZState(3, mz(rng), 1.5f, 300.0f);
    const int n = i == hugeScan ? 150000 : peaks + static_cast<int>(rng() % 7);
    for (int p = 0; p < n; p++) s.add(mz(rng), static_cast<float>(mz(rng) * 10));
    obj.add(s);
  }
  return obj;
}

using Bytes = std::string;

// Where each scan record starts in a file our writer wrote.
std::vector<size_t> recordStarts(const Bytes& file, bool compressed) {
  // A record is 72 fixed bytes, 12 for each charge state, 20 for each EZ state, then the peaks: 12
  // bytes each when plain, or two lengths and the two streams they measure. A plain record with
  // one charge state, no EZ state and 120 peaks takes 72 + 12 + 1440 = 1524 bytes. The counts are
  // followed as they stand, so this is for undamaged files.
  std::vector<size_t> starts;
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  for (size_t at = static_cast<size_t>(kFirstScanOffset); at + 72 <= file.size();) {
    starts.push_back(at);
    const int32_t z = byteorder::getInt32(b + at + 60), ez = byteorder::getInt32(b + at + 64),
                  n = byteorder::getInt32(b + at + 68);
    at += 72 + static_cast<size_t>(z) * 12 + static_cast<size_t>(ez) * 20;
    if (compressed)
      at += 8 + static_cast<size_t>(byteorder::getInt32(b + at)) + static_cast<size_t>(byteorder::getInt32(b + at + 4));
    else
      at += static_cast<size_t>(n) * 12;
  }
  return starts;
}

// Overwrites four bytes in place in the file's byte order; the length stays the same, so offsets
// found earlier still hold.
void putInt(Bytes& file, size_t at, int32_t v) {
  unsigned char f[4];
  byteorder::putInt32(f, v);
  std::memcpy(&file[at], f, 4);
}

void expectSameOnThreads(const Bytes& content, MSFileFormat format, const std::string& name, bool searches = true) {
  SCOPED_TRACE(name);
  const std::string path = writeTemp(format == cms2 ? "read.cms2" : "read.bms2", content);
  // The reading on one thread is the reference. The others are compared inside EXPECT_TRUE, so a
  // failure names the case and does not print two very long transcripts.
  const std::string one = transcript(path, format, 1, searches);
  for (int threads : {2, 8})
    EXPECT_TRUE(transcript(path, format, threads, searches) == one) << threads << " threads differ on " << name;
}

TEST(BinaryReadAhead, DamagedFilesReadTheSameOnAnyThreads) {
  for (MSFileFormat format : {cms2, bms2}) {
    const bool compressed = format == cms2;
    MSObject obj = scans(600, 120, 1, 350);
    MSReader writer;
    const std::string path = tempPath(compressed ? "base.cms2" : "base.bms2");
    writer.writeFile(path.c_str(), format, obj);
    ASSERT_TRUE(writer.lastWriteOK());
    const Bytes base = readText(path);
    const std::vector<size_t> at = recordStarts(base, compressed);
    // The damages below index this list up to 599, so the walk must have found each record first.
    ASSERT_EQ(at.size(), 600u);
    // Changes a fresh copy, so damages do not add up. The record index counts from 0: 200 damages
    // scan 201.
    auto with = [&](void (*change)(Bytes&, size_t), size_t record) {
      Bytes b = base;
      change(b, at[record]);
      return b;
    };
    // Offsets count from the record's start: 0 scan number, 8 precursor m/z, 60 charge state
    // count, 68 peak count, 72 the first charge state. The cut 90 bytes into scan 600 falls inside
    // its EZ state, which spans bytes 84 to 104, as 600 is a multiple of 3.
    const struct {
      const char* name;
      Bytes content;
    } cases[] = {
        {"clean", base},
        {"negative peak count", with([](Bytes& b, size_t r) { putInt(b, r + 68, -1); }, 200)},
        {"scan number 0", with([](Bytes& b, size_t r) { putInt(b, r, 0); }, 420)},
        {"precursor m/z not a number", with([](Bytes& b, size_t r) { std::memset(&b[r + 8], 0xff, 8); }, 100)},
        {"charge out of range", with([](Bytes& b, size_t r) { putInt(b, r + 72, 900); }, 101)},
        {"states past the end", with([](Bytes& b, size_t r) { putInt(b, r + 60, 1 << 28); }, 550)},
        {"peak byte changed", with([](Bytes& b, size_t r) { b[r + 72 + 12 + 30] ^= 0x5a; }, 10)},
        {"cut in the last record", base.substr(0, at[599] + 90)},
        {"cut in the huge scan", base.substr(0, at[349] + 200000)},
        {"only the header", base.substr(0, at[0])},
        {"header cut", base.substr(0, 100)},
    };
    for (const auto& c : cases) expectSameOnThreads(c.content, format, std::string(c.name) + (compressed ? " cms2" : " bms2"));
    // A gzip file's stream has no file under it to read ahead from.
    const std::string gz = writeTemp(compressed ? "read.cms2.gz" : "read.bms2.gz", gzipText(cases[1].content));
    // Takes the file with the negative peak count, by its place in the table, so the stream is
    // tested on damage too.
    EXPECT_EQ(transcript(gz, format, 3), transcript(gz, format, 1));
  }
}

TEST(BinaryReadAhead, MutatedFilesReadTheSameOnThreeThreads) {
  MSObject obj = scans(40, 30, 2);
  MSReader writer;
  const std::string path = tempPath("small.cms2");
  writer.writeFile(path.c_str(), cms2, obj);
  const Bytes base = readText(path);
  std::mt19937 rng(5);
  for (int round = 0; round < 150; round++) {
    Bytes b = base;
    for (int k = 0, changes = 1 + static_cast<int>(rng() % 4); k < changes; k++) {
      const size_t header = static_cast<size_t>(kFirstScanOffset);
      const size_t where = header + rng() % (b.size() - header);
      if (rng() % 5 == 0)
        b.resize(where);
      else
        b[where] = static_cast<char>(rng());
    }
    const std::string file = writeTemp("mutated.cms2", b);
    // Both sides get the same searches flag, set on every third round. The first difference ends
    // the test, and the fixed seed lets its round be repeated.
    ASSERT_EQ(transcript(file, cms2, 3, round % 3 == 0), transcript(file, cms2, 1, round % 3 == 0)) << "round " << round;
  }
}

TEST(BinaryReadAhead, RealFilesReadTheSameOnAnyThreads) {
  for (const char* name : {"BSA1.cms1", "Ecoli_MS2_small.cms2", "small_raw.cms2"}) {
    const std::string path = std::string(PELORIN_REAL_DATA) + "/" + name;
    // The skip leaves the whole test, so one absent file also passes over the names after it.
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path;
    const MSFileFormat format = std::strstr(name, "cms1") != nullptr ? cms1 : cms2;
    const std::string one = transcript(path, format, 1);
    EXPECT_TRUE(transcript(path, format, 4) == one) << name;
  }
}

}  // namespace
