// Text scan files read with threads decode scans ahead; a caller must see what
// it sees on one thread: every field of every scan, the return values, the
// messages in their place, the progress after each read, the header, and the
// searches by number that follow sequential reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "MSReader.h"
#include "TestFiles.h"

namespace {

void put(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put(std::string& out, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out += text;
}

// Every field a read fills, numbers in hexadecimal so that no bit is lost.
void describe(std::string& out, Spectrum& s, bool found, int percent) {
  char filter[257];
  s.getRawFilter(filter, 256);
  put(out, "found %d pct %d scan %d %d type %d id %d filter %s mz %a z %d rt %a lvl %d act %d iit %a bpi %a", found,
      percent, s.getScanNumber(false), s.getScanNumber(true), static_cast<int>(s.getFileType()), s.getScanID(), filter,
      s.getMZ(), s.getCharge(), s.getRTime(), s.getMsLevel(), static_cast<int>(s.getActivationMethod()),
      s.getIonInjectionTime(), s.getBPI());
  put(out, " ca %a cb %a tic %a bpm %a iw %a\n", s.getConversionA(), s.getConversionB(), s.getTIC(), s.getBPM(),
      s.getIsolationWidth());
  for (int i = 0; i < s.sizeZ(); i++) put(out, "Z %d %a\n", s.atZ(i).charge, s.atZ(i).mPlusH);
  for (int i = 0; i < s.sizeEZ(); i++)
    put(out, "EZ %d %a %a %a\n", s.atEZ(i).charge, s.atEZ(i).mPlusH, s.atEZ(i).precursorRTime, s.atEZ(i).precursorArea);
  for (int i = 0; i < s.size(); i++) put(out, "%a %a\n", s.at(i).mz, s.at(i).intensity);
}

struct Reading {
  int threads = 1;
  MSFileFormat format = ms2;
  bool threadsAfterOpening = false;  // setThreads after the first reads
  bool searches = true;              // searches on the open file after the sequential reads
};

// All a caller can see of one reading of path: each call's record and progress,
// with the messages it printed before it.
std::string transcript(const std::string& path, const Reading& how) {
  MSReader r;
  if (!how.threadsAfterOpening) r.setThreads(how.threads);
  r.holdMessages(true);
  Spectrum s;
  s.setScanID(77);  // a read leaves the scan ID and filter alone
  char kept[] = "kept";
  s.setRawFilter(kept);
  std::string out;
  std::string said;
  auto record = [&](bool found) {
    ReaderMessages messages = r.takeMessages();
    testing::internal::CaptureStdout();
    messages.say();
    out += testing::internal::GetCapturedStdout();
    describe(out, s, found, r.getPercent());
  };
  bool found = r.readFile(path.c_str(), how.format, s);
  record(found);
  int numbers[3] = {0, 0, 0};  // the first, one in the middle and the last scan read
  for (int calls = 1; s.getScanNumber(false) > 0 && calls < 100000; calls++) {
    if (how.threadsAfterOpening && calls == 2) r.setThreads(how.threads);
    if (numbers[0] == 0) numbers[0] = s.getScanNumber(false);
    if (calls % 7 == 3) numbers[1] = s.getScanNumber(false);
    numbers[2] = s.getScanNumber(false);
    // A change of the format asked for changes the type the records get.
    found = r.readFile(nullptr, calls % 50 == 20 ? ms1 : how.format, s);
    record(found);
  }
  out += "header\n";
  const MSHeader& header = *r.getHeader();
  for (const auto& line : header.lines) out += line;
  if (!how.searches) return out;
  // Searches on the open file, each followed by a few sequential reads.
  for (int wanted : {numbers[1], numbers[0], numbers[2], 999999}) {
    if (wanted == 0) continue;
    put(out, "search %d\n", wanted);
    found = r.readFile(nullptr, how.format, s, wanted);
    record(found);
    for (int i = 0; i < 3; i++) {
      found = r.readFile(nullptr, how.format, s);
      record(found);
    }
  }
  return out;
}

void expectSameOnThreads(const std::string& path, const char* name, Reading how = Reading()) {
  SCOPED_TRACE(name);
  how.threads = 1;
  const std::string one = transcript(path, how);
  for (int threads : {2, 3, 8}) {
    how.threads = threads;
    const std::string many = transcript(path, how);
    EXPECT_TRUE(many == one) << threads << " threads differ from one on " << name << " (lengths " << many.size()
                             << ", " << one.size() << ")";
  }
}

// An ms2 text of scans with the usual lines; precise numbers and wide ones.
std::string scansText(int scans, int peaks, unsigned seed, const char* lineEnd = "\n") {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> mz(150, 2000);
  std::string text = std::string("H\tCreationDate\tnow") + lineEnd + "H\tExtractor\ttest" + lineEnd;
  for (int s = 1; s <= scans; s++) {
    put(text, "S\t%d\t%d\t%.5f%s", s, s, mz(rng), lineEnd);
    put(text, "I\tRTime\t%.4f%sI\tEZ\t2\t%.3f\t1.5\t300%s", s * 0.01, lineEnd, mz(rng), lineEnd);
    put(text, "Z\t2\t%.4f%sZ\t3\t%.4f%s", mz(rng), lineEnd, mz(rng), lineEnd);
    const int n = peaks + static_cast<int>(rng() % 5);
    for (int p = 0; p < n; p++) {
      if (p % 97 == 50) {
        put(text, "%.12g\t%.9g%s", mz(rng), mz(rng) * 1e3, lineEnd);  // beyond the plain road
      } else {
        put(text, "%.4f %.1f%s", mz(rng), mz(rng) * 10, lineEnd);
      }
    }
  }
  return text;
}

// Inserts text before the S line of scan number (1-based) in an ms2 of scansText.
std::string beforeScan(std::string text, int scan, const std::string& insert) {
  const std::string key = "S\t" + std::to_string(scan) + "\t";
  size_t at = text.find("\n" + key);
  return at == std::string::npos ? text : text.insert(at + 1, insert);
}

// Replaces the S line of a scan.
std::string replaceScanLine(std::string text, int scan, const std::string& line) {
  const std::string key = "\nS\t" + std::to_string(scan) + "\t";
  size_t at = text.find(key);
  if (at == std::string::npos) return text;
  size_t end = text.find('\n', at + 1);
  return text.replace(at + 1, end - at - 1, line);
}

TEST(TextReadAhead, DamagedAndOddFilesReadTheSameOnAnyThreads) {
  const std::string base = scansText(120, 40, 1);
  // Numbers that read as finite values: the reader's limits could cut them.
  const std::string longNumber = "0." + std::string(70 * 1024, '0') + "1 5\n";
  const std::string overlongNumber = "0." + std::string((1 << 20) + 100, '0') + "1 5\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"clean", base},
      {"damaged S line", replaceScanLine(base, 40, "S\t40\t40\tnan")},
      {"two damaged S lines in a row", replaceScanLine(replaceScanLine(base, 60, "S\t60\t60\tinf"), 61, "S\t61\t61\tnan")},
      {"non-finite peak", beforeScan(base, 30, "1e400 5\n100 nan\n")},
      {"non-finite item and charge", beforeScan(base, 31, "I\tRTime\tinf\nZ\t200\t5\nI\tEZ\t-1\t999\t1\t1\n")},
      {"cut last peak line", base + "S\t121\t121\t500\n100 1\n200"},
      {"cut last S line", base + "S\t121\t12"},
      {"last line of no kind without a line feed", base + "  x"},
      {"H lines late", beforeScan(beforeScan(base, 2, "H\tlate one\n"), 80, "H\tlater\n")},
      {"seventeen H lines", [&] {
         std::string t;
         for (int i = 0; i < 17; i++) t += "H\tline " + std::to_string(i) + "\n";
         return t + base.substr(base.find("S\t"));
       }()},
      {"number over 64 KB", beforeScan(base, 50, longNumber)},
      {"number over 1 MB", beforeScan(base, 50, overlongNumber)},
      {"numbers over 1 MB early and late", beforeScan(beforeScan(base, 2, overlongNumber), 100, overlongNumber)},
      {"number over 3 MB", beforeScan(base, 50, "0." + std::string(3 << 20, '0') + "1 5\n")},
      {"non-finite number over 1 MB", beforeScan(base, 50, "1" + std::string((1 << 20) + 100, '0') + " 5\n")},
      {"overlong I line with an S piece", beforeScan(base, 70, "I\t" + std::string(253, 'x') + "S\t9\t9\t1.0\n1 1\n")},
      {"CRLF", scansText(120, 40, 2, "\r\n")},
      {"blank lines and blanks before lines", [&] {
         std::string t = base;
         for (size_t at = 0; (at = t.find("\nS\t", at + 3)) != std::string::npos && at < t.size() / 2;)
           t.insert(at + 1, "\n  \n");
         return beforeScan(t, 90, " S\t1000\t1000\t5\n");
       }()},
      {"S inside a line", beforeScan(base, 20, "100 1 S\t5\t5\t5\n")},
      {"only a header", "H\tCreationDate\tnow\nH\tExtractor\ttest\n"},
      {"empty", ""},
      {"no header", base.substr(base.find("S\t"))},
      {"no line feed at all", "S\t1\t1\t500"},
      {"one scan", "S\t1\t1\t500\n100 1\n"},
  };
  for (const auto& c : cases) {
    const std::string path = writeTemp("odd.ms2", c.text);
    expectSameOnThreads(path, c.name);
  }
}

// Several blocks: the block's cut before its last scan line, and the formats.
TEST(TextReadAhead, LargeFilesAndEveryTextFormat) {
  std::string big = scansText(800, 200, 3);
  big = replaceScanLine(big, 600, "S\t600\t600\tnan");
  big = beforeScan(big, 300, "0." + std::string((1 << 20) + 100, '0') + "1 5\n");
  big += "S\t801\t801\t500\n100 1\n20";  // a cut last line
  const std::string path = writeTemp("big.ms2", big);
  Reading how;
  expectSameOnThreads(path, "big ms2", how);
  how.threadsAfterOpening = true;
  expectSameOnThreads(path, "big ms2, threads set after opening", how);
  how.threadsAfterOpening = false;
  expectSameOnThreads(writeTemp("big.ms2.gz", gzipText(big)), "big ms2, gzipped", how);
  for (MSFileFormat format : {ms1, zs, uzs}) {
    how.format = format;
    expectSameOnThreads(path, "big read as another format", how);
  }
}

// Random damage anywhere: bytes changed, line feeds and S lines put in, bytes cut.
TEST(TextReadAhead, MutatedFilesReadTheSameOnThreeThreads) {
  const std::string base = scansText(30, 12, 4);
  std::mt19937 rng(17);
  const char bytes[] = "S\n\r 0.9eI-Z\tH";
  for (int round = 0; round < 300; round++) {
    std::string text = base;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < changes; k++) {
      size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = bytes[rng() % (sizeof bytes - 1)]; break;
        case 1: text.insert(at, "\nS\t" + std::to_string(rng() % 40) + "\t"); break;
        case 2: text.erase(at, rng() % 30); break;
        default: text.resize(at); break;
      }
      if (text.empty()) break;
    }
    const std::string path = writeTemp("mutated.ms2", text);
    Reading how;
    how.searches = round % 3 == 0;
    const std::string one = transcript(path, how);
    how.threads = 3;
    ASSERT_EQ(transcript(path, how), one) << "round " << round;
  }
}

TEST(TextReadAhead, RealFilesReadTheSameOnAnyThreads) {
  expectSameOnThreads(std::string(PELORIN_TEST_DATA) + "/text/two_scans.ms2", "two_scans.ms2");
  for (const char* name : {"test.ms1", "test.ms2", "small_raw.ms2", "Ecoli_MS2_small.ms2", "MS2File_test_spectra.ms2"}) {
    const std::string path = std::string(PELORIN_REAL_DATA) + "/" + name;
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path;
    expectSameOnThreads(path, name);
  }
}

}  // namespace
