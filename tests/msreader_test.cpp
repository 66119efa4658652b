#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "MSReader.h"

namespace {

std::string word(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
  return s;
}

const char* kRawMessage =
    "Thermo RAW files are only supported on Windows operating system with Xcalibur installed.\n";

}  // namespace

TEST(MSReader, FormatFromNameEnding) {
  struct Case {
    const char* name;
    MSFileFormat format;
  };
  const Case cases[] = {
      {"a.ms1", ms1},         {"a.MS1", ms1},         {"a.ms2", ms2},         {"a.MS2", ms2},
      {"a.zs", zs},           {"a.ZS", zs},           {"a.uzs", uzs},         {"a.UZS", uzs},
      {"a.msmat", msmat},     {"a.MSMAT", msmat},     {"a.mzXML", mzXML},     {"a.mzxml", mzXML},
      {"a.MZXML", mzXML},     {"a.mzData", mzData},   {"a.mzdata", mzData},   {"a.MZDATA", mzData},
      {"a.mgf", mgf},         {"a.MGF", mgf},         {"a.sqlite3", sqlite3}, {"a.SQlite3", sqlite3},
      {"a.SQLite3", sqlite3}, {"a.psm", psm},         {"a.PSM", psm},         {".ms2", ms2},
      {"x.tar.ms2", ms2},
  };
  MSReader r;
  for (const Case& c : cases) EXPECT_EQ(r.checkFileFormat(c.name), c.format) << c.name;
}

TEST(MSReader, FormatFromContent) {
  MSReader r;
  struct Case {
    std::string name;
    std::string content;
    MSFileFormat format;
  };
  const Case cases[] = {
      {"t1.dat", word(1) + word(3), bms1},     {"t2.bms2", word(3) + word(3), bms2},
      {"t3.dat", word(2) + word(3), cms1},     {"t4", word(4) + word(2), cms2},
      {"t5.dat", word(5) + word(3), unknownFormat},
      {"t6.dat", word(0), unknownFormat},      {"t7.dat", std::string("\3\0", 2), unknownFormat},
      {"t8.dat", "", unknownFormat},           {"t9.Ms2", "S\t1\t1\n", unknownFormat},
      // The name decides first: content does not matter then.
      {"t10.ms2", word(3) + word(3), ms2},
  };
  for (const Case& c : cases) {
    std::string path = tempPath(c.name);
    writeText(path, c.content);
    EXPECT_EQ(r.checkFileFormat(path.c_str()), c.format) << c.name;
  }

  testing::internal::CaptureStdout();
  EXPECT_EQ(r.checkFileFormat(tempPath("absent.dat").c_str()), unknownFormat);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error! Cannot open file to check file format.\n");

  testing::internal::CaptureStdout();
  EXPECT_EQ(r.checkFileFormat("run.raw"), unknownFormat);
  EXPECT_EQ(r.checkFileFormat("run.RAW"), unknownFormat);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kRawMessage) + kRawMessage);
}

TEST(MSReader, StateWithoutInput) {
  MSReader r;
  Spectrum s;
  EXPECT_FALSE(r.readFile(nullptr, s));
  EXPECT_EQ(r.getLastScan(), -1);
  EXPECT_EQ(r.getPercent(), -1);
  EXPECT_EQ(r.getFileType(), Unspecified);
  EXPECT_STREQ(r.getHeader()->lines[0], "");
  EXPECT_FALSE(r.findSpectrum(0));

  // A file that cannot be opened: false, empty record and header, no input.
  s.setScanNumber(5, false);
  EXPECT_FALSE(r.readFile(tempPath("absent.ms2").c_str(), s));
  EXPECT_EQ(s.getScanNumber(false), 0);
  EXPECT_EQ(r.getPercent(), -1);
}

TEST(MSReader, UnreadableFormatsLeaveTheRecordAlone) {
  MSReader r;
  Spectrum s;
  s.setScanNumber(42, false);
  for (MSFileFormat f : {mgf, msmat, raw, sqlite3, psm, unknownFormat}) {
    EXPECT_FALSE(r.readFile("x.any", f, s)) << f;
    EXPECT_EQ(s.getScanNumber(false), 42);
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(r.readFile("run.raw", s));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kRawMessage);
  EXPECT_EQ(s.getScanNumber(false), 42);
}

TEST(MSReader, ProgressAndEndOfInput) {
  std::string empty = tempPath("empty.ms2");
  writeText(empty, "");
  MSReader r;
  Spectrum s;
  EXPECT_TRUE(r.readFile(empty.c_str(), s));
  EXPECT_EQ(s.getScanNumber(false), 0);
  EXPECT_EQ(r.getPercent(), 100);

  std::string two = tempPath("two.ms2");
  writeText(two, "S\t1\t1\t100.0\n1 1\nS\t2\t2\t200.0\n2 2\n");
  EXPECT_TRUE(r.readFile(two.c_str(), s));
  EXPECT_EQ(r.getPercent(), 50);  // 17 of 34 bytes
  r.readFile(nullptr, s);
  EXPECT_EQ(s.getScanNumber(false), 2);
  EXPECT_EQ(r.getPercent(), 100);

  // closeFile forgets the input.
  r.closeFile();
  EXPECT_FALSE(r.readFile(nullptr, s));
  EXPECT_EQ(r.getPercent(), -1);
}

TEST(MSReader, NamedFormatServesOneReadOnly) {
  // The format named for a file whose name and content say nothing is used for
  // the first read; the sequential reads follow what the file itself says.
  std::string path = tempPath("scans.txt");
  writeText(path, "S\t1\t1\t100.0\n1 1\nS\t2\t2\t200.0\n2 2\n");
  MSReader r;
  Spectrum s;
  EXPECT_TRUE(r.readFile(path.c_str(), ms2, s));
  EXPECT_EQ(s.getScanNumber(false), 1);
  EXPECT_FALSE(r.readFile(nullptr, s));
}

TEST(MSReader, FindSpectrumMoves) {
  std::string path = tempPath("moves.ms2");
  writeText(path, std::string(1000, 'x'));
  MSReader r;
  Spectrum s;
  r.readFile(path.c_str(), s);
  EXPECT_TRUE(r.findSpectrum(0));    // offset 500, step 250
  EXPECT_TRUE(r.findSpectrum(1));    // 750, 125
  EXPECT_TRUE(r.findSpectrum(-1));   // 625, 62
  EXPECT_EQ(r.getPercent(), 62);
  for (int i = 0; i < 5; i++) r.findSpectrum(-1);
  EXPECT_FALSE(r.findSpectrum(-1));  // the step has run out
}

TEST(MSReader, FilterForms) {
  MSReader r;
  std::vector<MSSpectrumType> three = {MS1, MS2, MS3};
  r.setFilter(three);
  r.setFilter(MS2);
  EXPECT_EQ(r.getFilter(), std::vector<MSSpectrumType>({MS2}));
  r.setFilter(MS1);
  std::vector<MSSpectrumType> two = {MS3, ZS};
  r.setFilter(two);
  EXPECT_EQ(r.getFilter(), std::vector<MSSpectrumType>({MS1, MS3, ZS}));
}

namespace {

// Everything a sequential read of a whole file shows: per scan its number,
// peaks, charge states and the progress after it, then the header lines.
std::string readWhole(MSReader& r, const std::string& path) {
  std::string seen;
  Spectrum s;
  bool ok = r.readFile(path.c_str(), s);
  for (; ok && s.getScanNumber() > 0; ok = r.readFile(nullptr, s)) {
    seen += "scan " + std::to_string(s.getScanNumber()) + " peaks " + std::to_string(s.size()) + " z " +
            std::to_string(s.sizeZ()) + " type " + std::to_string(s.getFileType()) + " progress " +
            std::to_string(r.getPercent()) + "\n";
  }
  seen += "end progress " + std::to_string(r.getPercent()) + " last " + std::to_string(r.getLastScan()) + "\n";
  for (const auto& line : r.getHeader()->lines) seen += std::string("H ") + line + "|";
  return seen;
}

}  // namespace

// Opening a file replaces the input before it, whatever the kinds: nothing of
// the ms2 file (its stream, progress or header lines) survives into the mzXML
// read, nor of the mzXML index into the cms2 read.
TEST(MSReader, EachFileReadsAsWithAFreshReader) {
  const std::string data = PELORIN_TEST_DATA;
  const std::string cms2 = tempPath("two.cms2");
  {
    MSReader source;
    MSObject scans;
    Spectrum s;
    for (source.readFile((data + "/text/two_scans.ms2").c_str(), s); s.getScanNumber() > 0;
         source.readFile(nullptr, s))
      scans.add(s);
    scans.setHeader(*source.getHeader());
    MSReader writer;
    writer.writeFile(cms2.c_str(), ::cms2, scans);
    ASSERT_TRUE(writer.lastWriteOK());
  }
  const std::vector<std::string> files = {data + "/text/two_scans.ms2", data + "/xml/six.mzXML", cms2,
                                          data + "/xml/six.mzData", data + "/text/two_scans.ms2"};
  MSReader reused;
  std::vector<MSSpectrumType> all = {MS1, MS2, MS3};
  reused.setFilter(all);
  for (const std::string& path : files) {
    MSReader fresh;
    fresh.setFilter(all);
    std::string expected = readWhole(fresh, path);
    EXPECT_EQ(readWhole(reused, path), expected) << path;
  }
}

namespace {


// Scan number, peak count and the first peak of every scan a reader delivers.
std::vector<std::string> scansOf(const std::string& path) {
  MSReader r;
  std::vector<MSSpectrumType> levels{MS1, MS2, MS3};
  r.setFilter(levels);
  Spectrum s;
  std::vector<std::string> scans;
  for (bool more = r.readFile(path.c_str(), s); more && s.getScanNumber() > 0; more = r.readFile(nullptr, s)) {
    std::string scan = std::to_string(s.getScanNumber()) + " " + std::to_string(s.size());
    if (s.size() > 0) scan += " " + std::to_string(s[0].mz) + " " + std::to_string(s[0].intensity);
    scans.push_back(scan);
  }
  EXPECT_EQ(r.getPercent(), 100) << path;
  return scans;
}

// Scans 2, 4, ..., 40; everything a scan holds names its number: RTime and BPI
// items, an EZ item, two Z lines and peaks at number * 10 + k.
std::string evenScans() {
  std::string text = "H\tCreationDate\ttoday\n";
  for (int n = 2; n <= 40; n += 2) {
    std::string num = std::to_string(n);
    text += "S\t" + num + "\t" + num + "\t" + num + "00.5000\n";
    text += "I\tRTime\t" + num + ".0\nI\tBPI\t" + num + "\nI\tEZ\t" + num + "\t" + num + ".5\t1\t1\n";
    text += "Z\t" + num + "\t" + num + "0.5\nZ\t" + num + "\t" + num + "1.5\n";
    for (int k = 0; k < 1 + n % 5; k++) text += std::to_string(n * 10 + k) + ".25 " + num + "\n";
  }
  return text;
}

// What a record found for `wanted` holds of any other scan; empty when clean.
std::string foreignItems(Spectrum& s, int wanted) {
  std::string bad;
  if (s.getRTime() != static_cast<float>(wanted)) bad += " RTime";
  if (s.getBPI() != static_cast<float>(wanted)) bad += " BPI";
  if (s.sizeZ() != 2 || s.sizeEZ() != 1) bad += " state count";
  for (int i = 0; i < s.sizeZ(); i++)
    if (s.atZ(i).charge != wanted) bad += " Z";
  for (int i = 0; i < s.sizeEZ(); i++)
    if (s.atEZ(i).charge != wanted) bad += " EZ";
  if (s.size() != 1 + wanted % 5) bad += " peak count";
  for (int i = 0; i < s.size(); i++)
    if (static_cast<int>(s.at(i).mz) / 10 != wanted) bad += " peak";
  return bad;
}

}  // namespace

// A gzip data file reads as the file inside it, known by the name inside it or
// (for the binary formats) by the inflated content.
TEST(MSReader, GzipDataFiles) {
  const std::string examples = std::string(PELORIN_TEST_DATA) + "/../../examples/";
  const std::string xml = std::string(PELORIN_TEST_DATA) + "/xml/";
  struct Case {
    std::string source;
    const char* gzipName;
    MSFileFormat format;
  };
  const Case cases[] = {
      {examples + "example.ms2", "run.ms2.gz", ms2},
      {examples + "example.cms2", "run.cms2.gz", cms2},
      {examples + "example.cms2", "run.gz", cms2},
      {xml + "six.mzXML", "run.mzXML.gz", mzXML},
      {xml + "six-noindex.mzXML", "run.mzxml.GZ", mzXML},
      {xml + "six.mzData", "run.mzData.gz", mzData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gzipName);
    std::string plain = readText(c.source);
    ASSERT_FALSE(plain.empty());
    std::string path = writeTemp(c.gzipName, gzipText(plain));
    MSReader r;
    EXPECT_EQ(r.checkFileFormat(path.c_str()), c.format);
    std::vector<std::string> expected = scansOf(c.source);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(scansOf(path), expected);

    // By number: the last scan, then one before it, as the plain file answers.
    int last = std::stoi(expected.back());
    int earlier = std::stoi(expected[expected.size() / 2]);
    std::vector<std::string> answers[2];
    for (int gz = 0; gz < 2; ++gz) {
      MSReader byNumber;
      std::vector<MSSpectrumType> levels{MS1, MS2, MS3};
      byNumber.setFilter(levels);
      Spectrum s;
      bool found = byNumber.readFile((gz != 0 ? path : c.source).c_str(), s, last);
      answers[gz].push_back(std::to_string(found) + " " + std::to_string(s.getScanNumber()));
      found = byNumber.readFile(nullptr, s, earlier);
      answers[gz].push_back(std::to_string(found) + " " + std::to_string(s.getScanNumber()));
    }
    EXPECT_EQ(answers[0][0], "1 " + std::to_string(last));
    EXPECT_EQ(answers[1], answers[0]);
  }
}

// Every number from 1 past the end, by a fresh reader and (binary files) by one
// reader that goes on searching in the open file: a found scan holds only its own
// items, states and peaks, and a number between scans or past the end finds
// nothing. (A text file's bisection starts when the file is opened, so a second
// search in the same open text file is not one of the cases.)
TEST(MSReader, SearchByEveryScanNumberKeepsNoItemsOfPassedScans) {
  const std::string text = tempPath("even.ms2");
  writeText(text, evenScans());
  const std::string bms2 = tempPath("even.bms2");
  const std::string cms2 = tempPath("even.cms2");
  {
    MSReader r;
    MSObject all;
    Spectrum s;
    for (r.readFile(text.c_str(), s); s.getScanNumber() > 0; r.readFile(nullptr, s)) all.add(s);
    ASSERT_EQ(all.size(), 20);
    r.writeFile(bms2.c_str(), ::bms2, all);
    r.writeFile(cms2.c_str(), ::cms2, all);
  }
  for (const std::string& path : {text, bms2, cms2}) {
    MSReader reused;
    Spectrum s;
    ASSERT_TRUE(reused.readFile(path.c_str(), s, 40)) << path;
    for (int wanted = 1; wanted <= 43; wanted++) {
      for (int pass = 0; pass < (path == text ? 1 : 2); pass++) {
        SCOPED_TRACE(path + " scan " + std::to_string(wanted) + (pass == 0 ? " fresh" : " reused"));
        MSReader fresh;
        bool found = pass == 0 ? fresh.readFile(path.c_str(), s, wanted) : reused.readFile(nullptr, s, wanted);
        if (wanted % 2 == 0 && wanted <= 40) {
          ASSERT_TRUE(found);
          EXPECT_EQ(s.getScanNumber(), wanted);
          EXPECT_EQ(foreignItems(s, wanted), "");
        } else {
          EXPECT_FALSE(found);
          EXPECT_EQ(s.getScanNumber(), 0);
          EXPECT_EQ(s.size() + s.sizeZ() + s.sizeEZ(), 0);
          EXPECT_EQ(s.getRTime(), 0);
        }
      }
    }
  }
}
