// velomar-convert as a user runs it: refusals, conversions between the kinds,
// and a round trip through cms2 that changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "MSReader.h"
#include "TestFiles.h"

namespace {

// The path goes unquoted into shell command lines, so the test data directory must hold no spaces
// or shell characters.
const std::string kData = PELORIN_TEST_DATA;

struct Outcome {
  // The exit code, or -1 when the command did not end by exiting.
  int status;
  std::string err;
};

// Runs the converter through the shell with args pasted in as they are, so the shell splits them
// at spaces. Standard output is dropped and standard error goes to a file that is read back once
// the command has ended; the redirection empties that file at the start of a run, so no text from
// an earlier run is left in it.
Outcome convert(const std::string& args) {
  std::string err = tempPath("stderr.txt");
  std::string command = std::string(VELOMAR_CONVERT_BINARY) + " " + args + " > /dev/null 2> " + err;
  int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(err)};
}

// The scan numbers and peak counts of a whole file, as the library reads it.
std::string scansOf(const std::string& path, std::vector<MSSpectrumType> levels = {MS1, MS2, MS3}) {
  MSReader r;
  r.setFilter(levels);
  Spectrum s;
  std::string seen;
  // The first read names the file, the later ones pass null to go on in it. Scan number 0 marks
  // the end, so a file without a scan of the chosen levels gives an empty string. Each scan adds
  // number:peaks and a space, as in "2:2 4:4 6:6 ".
  for (r.readFile(path.c_str(), s); s.getScanNumber() > 0; r.readFile(nullptr, s))
    seen += std::to_string(s.getScanNumber()) + ":" + std::to_string(s.size()) + " ";
  return seen;
}

}  // namespace

// Status 2 goes with a request refused for its arguments, status 1 with an input that cannot be
// opened or read.
TEST(VelomarConvert, RefusesWhatItCannotDo) {
  const std::string ms2 = kData + "/text/two_scans.ms2";
  const std::string out = tempPath("out.ms2");
  // With the level left out, --ms-level takes the input path as its value. The message then goes
  // on with that path, and the expected "not /" holds only while the test data path is absolute.
  const struct {
    std::string args;
    int status;
    const char* message;  // the start of standard error
  } cases[] = {
      {"", 2, "velomar-convert: give one input and one output file\n"},
      {ms2, 2, "velomar-convert: give one input and one output file\n"},
      {"--ms-level 4 " + ms2 + " " + out, 2, "velomar-convert: the MS level must be 1, 2 or 3, not 4\n"},
      {"--ms-level " + ms2 + " " + out, 2, "velomar-convert: the MS level must be 1, 2 or 3, not /"},
      {"--ms-level", 2, "velomar-convert: --ms-level needs a level\n"},
      {"--compression best " + ms2 + " " + out, 2, "velomar-convert: --compression takes fast or standard, not best\n"},
      {ms2 + " " + tempPath("out.mzXML"), 2, "velomar-convert: cannot write "},
      {ms2 + " " + tempPath("out.zs"), 2, "velomar-convert: cannot write "},
      {ms2 + " " + ms2, 2, "velomar-convert: "},
      {tempPath("absent.ms2") + " " + out, 1, "velomar-convert: cannot open "},
      {kData + "/xml/make_fixtures.py " + out, 1, "velomar-convert: cannot read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = convert(c.args);
    EXPECT_EQ(o.status, c.status);
    // A search backwards from position 0 can match only at the very start, so this tests for a
    // prefix; the paths that follow in the message stay unchecked.
    EXPECT_EQ(o.err.rfind(c.message, 0), 0u) << o.err;
  }
  EXPECT_EQ(convert("--help").status, 0);
}

// The output's extension picks the format and the default level: of six scans, ms2 keeps the even
// ones and cms1 the odd ones. An explicit --ms-level wins over the extension, so a bms2 file can
// hold MS1 scans. When no scan has the wanted level the run still succeeds and the output has
// none.
TEST(VelomarConvert, ConvertsBetweenTheKinds) {
  const std::string xml = kData + "/xml/six.mzXML";
  const struct {
    std::string args;
    std::string out;
    std::string scans;  // of the output
  } cases[] = {
      {xml, "six.ms2", "2:2 4:4 6:6 "},
      {xml, "six.cms1", "1:1 3:3 5:5 "},
      {"--ms-level 1 " + xml, "six-ms1.bms2", "1:1 3:3 5:5 "},
      {kData + "/xml/six.mzData", "six.bms2", "2:2 4:4 6:6 "},
      {kData + "/text/two_scans.ms2", "two.ms1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args + " " + c.out);
    std::string out = tempPath(c.out);
    Outcome o = convert(c.args + " " + out);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("written to " + out + "\n"), std::string::npos) << o.err;
    EXPECT_EQ(scansOf(out), c.scans);
  }
  // MGF is written only: its blocks are counted.
  std::string mgf = tempPath("six.mgf");
  ASSERT_EQ(convert(xml + " " + mgf).status, 0);
  std::string text = readText(mgf);
  size_t blocks = 0;
  // Searching on from at + 1 steps past the match just counted; from at itself the loop would find
  // it forever.
  for (size_t at = text.find("BEGIN IONS"); at != std::string::npos; at = text.find("BEGIN IONS", at + 1)) blocks++;
  EXPECT_EQ(blocks, 3u);
}

TEST(VelomarConvert, FastCompressionWritesTheSameValues) {
  std::string text = "H\tCreationDate\ttest\n";
  for (int i = 1; i <= 5; i++) {
    text += "S\t" + std::to_string(i) + "\t" + std::to_string(i) + "\t500.0\nZ\t2\t999.0\n";
    // The whole part of the m/z grows with p, so the peaks are in ascending order, while the
    // decimals and intensities vary: p = 3 gives "103.1 93.5".
    for (int p = 0; p < 400; p++) text += std::to_string(100 + p) + "." + std::to_string(p * 7 % 10) + " " + std::to_string(p * 31 % 977) + ".5\n";
  }
  const std::string ms2 = writeTemp("long.ms2", text);
  const std::string standard = tempPath("standard.cms2"), fast = tempPath("fast.cms2");
  const std::string fromStandard = tempPath("standard.ms2"), fromFast = tempPath("fast.ms2");
  ASSERT_EQ(convert(ms2 + " " + standard).status, 0);
  ASSERT_EQ(convert("--compression fast " + ms2 + " " + fast).status, 0);
  ASSERT_EQ(convert("--compression fast --ms-level 2 " + ms2 + " " + tempPath("both.cms2")).status, 0);
  // Differing bytes show that the option took effect; if it were ignored, the comparison of values
  // below would pass all the same.
  EXPECT_NE(readText(fast), readText(standard));
  ASSERT_EQ(convert(standard + " " + fromStandard).status, 0);
  ASSERT_EQ(convert(fast + " " + fromFast).status, 0);
  EXPECT_EQ(readText(fromFast), readText(fromStandard));
  EXPECT_EQ(scansOf(fast), "1:400 2:400 3:400 4:400 5:400 ");
}

// The reference is a direct ms2 to ms2 conversion, not the input itself, so differences in how the
// writer lays out its text do not count.
TEST(VelomarConvert, RoundTripThroughCompressedChangesNothing) {
  const std::string ms2 = kData + "/text/two_scans.ms2";
  const std::string direct = tempPath("direct.ms2");
  const std::string packed = tempPath("packed.cms2");
  const std::string back = tempPath("back.ms2");
  ASSERT_EQ(convert(ms2 + " " + direct).status, 0);
  ASSERT_EQ(convert(ms2 + " " + packed).status, 0);
  ASSERT_EQ(convert(packed + " " + back).status, 0);
  EXPECT_EQ(readText(back), readText(direct));
  EXPECT_NE(readText(direct).find("H\tCreationDate\t2026-12-21\n"), std::string::npos);
}

// mzML is read (as every format the library reads) and written with every level
// by default; --ms-level picks one.
TEST(VelomarConvert, ReadsAndWritesMzml) {
  const std::string all = tempPath("six.mzML"), ms2 = tempPath("six.ms2"), ms1 = tempPath("ms1.mzML");
  ASSERT_EQ(convert(kData + "/xml/six.mzXML " + all).status, 0);
  EXPECT_EQ(scansOf(all), "1:1 2:2 3:3 4:4 5:5 6:6 ");
  Outcome o = convert(all + " " + ms2);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(scansOf(ms2), "2:2 4:4 6:6 ");
  ASSERT_EQ(convert("--mzml-zlib --ms-level 1 " + all + " " + ms1).status, 0);
  EXPECT_EQ(scansOf(ms1), "1:1 3:3 5:5 ");
  EXPECT_NE(readText(ms1).find("zlib compression"), std::string::npos);
  const std::string real = std::string(PELORIN_REAL_DATA) + "/Ecoli_MS2_small.mzML";
  // The fixture checks above have run by now, so only the part on real data is skipped.
  if (readText(real).empty()) GTEST_SKIP() << "no " << real;
  o = convert(real + " " + ms2);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("139 of 139 scans (MS level 2)"), std::string::npos) << o.err;
}

namespace {

// mzXML gives seconds: ms2 outputs carry minutes, MGF blocks the seconds; an ms2
// input (minutes) keeps its times and gives MGF the value x 60.
TEST(VelomarConvert, RetentionTimesKeepTheirUnit) {
  const std::string xml = kData + "/xml/six.mzXML";
  const std::string ms2 = tempPath("six.ms2"), mgf = tempPath("six.mgf"), again = tempPath("again.mgf");
  ASSERT_EQ(convert(xml + " " + ms2).status, 0);
  ASSERT_EQ(convert(xml + " " + mgf).status, 0);
  // This second MGF starts from minutes already rounded to 4 decimals, so its seconds differ
  // slightly from those converted straight from mzXML.
  ASSERT_EQ(convert(ms2 + " " + again).status, 0);
  EXPECT_NE(readText(ms2).find("S\t2\t2\t"), std::string::npos);
  EXPECT_NE(readText(ms2).find("I\tRTime\t2.0083\n"), std::string::npos) << readText(ms2);  // 120.5 s
  // 3723.5 / 60 = 62.05833, written with 4 decimals.
  EXPECT_NE(readText(ms2).find("I\tRTime\t62.0583\n"), std::string::npos);                 // 1 h 2 min 3.5 s
  EXPECT_NE(readText(mgf).find("RTINSECONDS=120.5000\n"), std::string::npos) << readText(mgf);
  EXPECT_NE(readText(mgf).find("RTINSECONDS=3723.5000\n"), std::string::npos);
  // From the ms2 file's 4 decimals of minutes: 2.0083 x 60.
  EXPECT_NE(readText(again).find("RTINSECONDS=120.4980\n"), std::string::npos) << readText(again);
}

}  // namespace
