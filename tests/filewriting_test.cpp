/*
 * Checks what MSReader writes and appends: the exact text of the files, the formats it refuses,
 * the messages it prints and what lastWriteOK says afterwards. Collections are built from
 * withHeader and scan, whose fixed values appear in the files as kScan1 and kScan2, so whole files
 * can be compared as strings. Where no literal text is at hand, as for binary formats, an appended
 * file is compared with one written in a single call. One MSReader serves several calls within a
 * test, so lastWriteOK has to be read before the next write replaces its answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "MSReader.h"

namespace {

// True for whatever stat can reach, directories included. It can show that a refused call created
// nothing only if the path was removed beforehand.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A writable copy of a name, for the appendFile forms that take char*.
std::vector<char> name(const std::string& path) {
  // The + 1 takes the terminating zero along, so that data() can be passed as a C string: "a.ms2"
  // gives six characters.
  return std::vector<char>(path.c_str(), path.c_str() + path.size() + 1);
}

// Only the scan number and the precursor m/z depend on the argument: scan 1 has 501, scan 2 has
// 502. The number is set twice because an S line carries a first and a last scan number, and the
// flag picks which one is set.
Spectrum scan(int number) {
  Spectrum s;
  s.setFileType(MS2);
  s.setScanNumber(number, false);
  s.setScanNumber(number, true);
  s.setMZ(500 + number);
  s.addZState(2, 999.5);
  s.add(100.25, 12.0f);
  return s;
}

MSObject withHeader() {
  MSObject obj;
  // Each entry brings its own line end; the writer puts "H" and a tab in front of it in ms2 files.
  obj.addToHeader(std::string("CreationDate\ttoday\n"));
  obj.addToHeader(std::string("Extractor\tnone\n"));
  return obj;
}

// The exact text of scan(1) and scan(2) at default precision: four decimals for m/z and mass, and
// an intensity of 12.0 shortened to 12. A change in scan() has to be repeated here.
const char* kScan1 = "S\t1\t1\t501.0000\nZ\t2\t999.5000\n100.2500 12\n";
const char* kScan2 = "S\t2\t2\t502.0000\nZ\t2\t999.5000\n100.2500 12\n";

}  // namespace

TEST(FileWriting, EmptyCollectionGivesOnlyTheFileHeader) {
  MSObject obj = withHeader();
  MSReader w;
  std::string path = tempPath("empty.ms2");
  w.writeFile(path.c_str(), ms2, obj);
  EXPECT_TRUE(w.lastWriteOK());
  EXPECT_EQ(readText(path), "H\tCreationDate\ttoday\nH\tExtractor\tnone\n");

  path = tempPath("empty.mgf");
  w.writeFile(path.c_str(), mgf, obj);
  EXPECT_TRUE(w.lastWriteOK());
  // In mgf the collection's header lines are not written; these two fixed lines take their place.
  EXPECT_EQ(readText(path), "COM=Generated in the Velomar\nCHARGE=2+ and 3+\n");
}

TEST(FileWriting, WriteThenAppendEqualsOneWrite) {
  MSObject first = withHeader();
  Spectrum s = scan(1);
  first.add(s);
  MSObject second;
  s = scan(2);
  second.add(s);

  MSReader w;
  std::string path = tempPath("append.ms2");
  w.writeFile(path.c_str(), ms2, first);
  std::vector<char> n = name(path);
  w.appendFile(n.data(), second);
  EXPECT_TRUE(w.lastWriteOK());
  EXPECT_EQ(readText(path),
            std::string("H\tCreationDate\ttoday\nH\tExtractor\tnone\n") + kScan1 + kScan2);

  // The one-scan form and the textMode forms append the same text.
  w.appendFile(n.data(), s);
  w.appendFile(n.data(), true, s);
  w.appendFile(n.data(), true, second);
  EXPECT_TRUE(w.lastWriteOK());
  // s still holds scan 2, so kScan2 stands here four times: once from the first append and three
  // times from the calls just above.
  EXPECT_EQ(readText(path), std::string("H\tCreationDate\ttoday\nH\tExtractor\tnone\n") + kScan1 +
                                kScan2 + kScan2 + kScan2 + kScan2);
}

TEST(FileWriting, AppendCreatesAMissingTextFileWithoutHeader) {
  std::string path = tempPath("new.ms2");
  // A file left from an earlier run would be appended to, and the comparison with a single scan
  // would fail.
  std::remove(path.c_str());
  MSObject obj = withHeader();
  Spectrum s = scan(1);
  obj.add(s);
  MSReader w;
  std::vector<char> n = name(path);
  w.appendFile(n.data(), obj);
  EXPECT_TRUE(w.lastWriteOK());
  // obj has header lines, yet none are expected: appending writes scans only, even when it has to
  // create the file.
  EXPECT_EQ(readText(path), kScan1);

  // A name the caller accepted but that has no ending gets its scans in the format given.
  std::string bare = tempPath("ms2");
  std::remove(bare.c_str());
  w.appendFile(bare.c_str(), ms2, obj);
  EXPECT_TRUE(w.lastWriteOK());
  EXPECT_EQ(readText(bare), kScan1);
}

TEST(FileWriting, RefusedFormatsPrintTheirMessageAndWriteNothing) {
  struct Case {
    MSFileFormat format;
    const char* message;
  };
  // For psm nothing is printed, so lastWriteOK is the only sign that the call was refused.
  const Case cases[] = {
      {mzXML, "Cannot write mzXML or mzData formats. Nothing written.\n"},
      {mzData, "Cannot write mzXML or mzData formats. Nothing written.\n"},
      {msmat, "Unknown file format. Nothing written.\n"},
      {raw, "Unknown file format. Nothing written.\n"},
      {sqlite3, "Unknown file format. Nothing written.\n"},
      {unknownFormat, "Unknown file format. Nothing written.\n"},
      {psm, ""},
  };
  MSObject obj = withHeader();
  MSReader w;
  for (const Case& c : cases) {
    std::string path = tempPath("refused.out");
    std::remove(path.c_str());
    testing::internal::CaptureStdout();
    w.writeFile(path.c_str(), c.format, obj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.format;
    EXPECT_FALSE(exists(path)) << c.format;
    EXPECT_FALSE(w.lastWriteOK());
  }

  const char* appendMessage = "Cannot append file: unknown or unsupported file type.\n";
  Spectrum s = scan(1);
  struct AppendCase {
    const char* file;
    bool oneScan;
    std::string message;
  };
  // The two forms differ for psm: a collection gets the message, a single scan is refused
  // silently. A missing bms2 file cannot be created by appending, unlike a text file, because the
  // format of a binary file is read from the file itself; hence the extra line about opening it.
  const AppendCase appends[] = {
      {"x.psm", false, appendMessage},
      {"x.psm", true, ""},
      {"x.mzXML", false, appendMessage},
      {"x.raw", true,
       std::string("Thermo RAW files are only supported on Windows operating system with "
                   "Xcalibur installed.\n") + appendMessage},
      {"missing.bms2", false,
       std::string("Error! Cannot open file to check file format.\n") + appendMessage},
  };
  for (const AppendCase& c : appends) {
    std::string path = tempPath(c.file);
    std::remove(path.c_str());
    std::vector<char> n = name(path);
    testing::internal::CaptureStdout();
    if (c.oneScan) {
      w.appendFile(n.data(), s);
    } else {
      w.appendFile(n.data(), obj);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.file;
    EXPECT_FALSE(exists(path)) << c.file;
    EXPECT_FALSE(w.lastWriteOK());
  }
}

TEST(FileWriting, FailuresToWriteAreReportedAndRemembered) {
  MSObject obj = withHeader();
  Spectrum s = scan(1);
  for (int i = 0; i < 100; i++) obj.add(s);
  MSReader w;

  // The directory does not exist, so the open itself fails, for writing and for appending alike.
  const std::string missingDir = tempPath("no_such_dir/out.ms2");
  testing::internal::CaptureStdout();
  w.writeFile(missingDir.c_str(), ms2, obj);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error! Cannot write file " + missingDir + ".\n");
  EXPECT_FALSE(w.lastWriteOK());

  std::vector<char> n = name(missingDir);
  testing::internal::CaptureStdout();
  w.appendFile(n.data(), obj);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error! Cannot write file " + missingDir + ".\n");
  EXPECT_FALSE(w.lastWriteOK());

  // A good write afterwards clears the failure.
  std::string good = tempPath("good.ms2");
  // lastWriteOK speaks of the latest call only, so one failure does not mark the MSReader for
  // good.
  w.writeFile(good.c_str(), ms2, obj);
  EXPECT_TRUE(w.lastWriteOK());

  // A full disk: the open succeeds, the writes do not.
  if (access("/dev/full", W_OK) == 0) {
    testing::internal::CaptureStdout();
    w.writeFile("/dev/full", true, obj);
    // The device takes the open and refuses the bytes when they are flushed, so this message
    // appears only if the writer checks the stream after writing. The wording is the same as for a
    // failed open.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error! Cannot write file /dev/full.\n");
    EXPECT_FALSE(w.lastWriteOK());
    char full[] = "/dev/full";
    testing::internal::CaptureStdout();
    w.appendFile(full, true, obj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error! Cannot write file /dev/full.\n");
    EXPECT_FALSE(w.lastWriteOK());
  }

  // A null name does nothing and reports nothing written.
  w.writeFile(nullptr, ms2, obj);
  EXPECT_FALSE(w.lastWriteOK());
}

TEST(FileWriting, PrecisionsApplyToPeakLines) {
  MSObject obj;
  Spectrum s = scan(1);
  // clear() drops the peak and the charge state that scan() added, which is why the expected text
  // has no Z line. The file type and both scan numbers are set again after it.
  s.clear();
  s.setFileType(MS1);
  s.setScanNumber(1, false);
  s.setScanNumber(1, true);
  s.add(100.123456, 12.5f);
  s.add(200.5, 12.0f);
  obj.add(s);
  MSReader w;
  w.setPrecision(2, 2);
  std::string path = tempPath("precision.ms1");
  w.writeFile(path.c_str(), ms1, obj);
  // One trailing zero is dropped from an intensity: 12.50 becomes 12.5 and 12.00 becomes 12.0. The
  // m/z keeps all its decimals, as in 200.50.
  EXPECT_EQ(readText(path), "S\t1\t1\n100.12 12.5\n200.50 12.0\n");
  w.setPrecisionInt(1);
  w.setPrecisionMZ(1);
  w.writeFile(path.c_str(), ms1, obj);
  // With one decimal, 12.0 loses the zero and the point with it, giving 12. The file holds only
  // the new text, since writeFile replaces what was there.
  EXPECT_EQ(readText(path), "S\t1\t1\n100.1 12.5\n200.5 12\n");
}

// Appending finds the format again from the file (binary ones by their type
// word): write-then-append equals one write of all the scans.
TEST(FileWriting, AppendByContentMatchesOneWrite) {
  struct Case {
    MSFileFormat format;
    const char* ending;
  };
  // The ending .dat says nothing about the format, so appending to that file works only through
  // its content.
  const Case cases[] = {{bms2, ".bms2"}, {cms2, ".cms2"}, {bms1, ".dat"}, {mgf, ".mgf"}, {zs, ".zs"}};
  for (const Case& c : cases) {
    MSObject first = withHeader();
    MSObject second;
    MSObject both = withHeader();
    for (int i = 1; i <= 3; i++) {
      // Scan 1 goes into first, scans 2 and 3 into second and all three into both, so the append
      // has to add more than one scan.
      Spectrum s = scan(i);
      (i == 1 ? first : second).add(s);
      both.add(s);
    }
    std::string appended = tempPath(std::string("appended") + c.ending);
    std::string whole = tempPath(std::string("whole") + c.ending);
    MSReader w;
    w.writeFile(appended.c_str(), c.format, first);
    std::vector<char> n = name(appended);
    w.appendFile(n.data(), second);
    EXPECT_TRUE(w.lastWriteOK()) << c.ending;
    w.writeFile(whole.c_str(), c.format, both);
    EXPECT_EQ(readText(appended), readText(whole)) << c.ending;
    // Two empty files would be equal as well; this rules that out.
    EXPECT_FALSE(readText(whole).empty());
  }
}
