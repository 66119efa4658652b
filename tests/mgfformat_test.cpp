/*
 * Checks the MGF text that MSReader writes in its two forms: one block per charge state when the
 * high-resolution switch is on, and one block per scan, built from the precursor m/z, when it is
 * off. The format tests write scans to a temporary file through one helper, read the text back and
 * compare it whole or by fragments. A small parser reduces MGF text to parameter names and peak
 * counts, so that the writer's output can be compared with a file from another program. The last
 * test goes through matchMS2 instead, from an MS2 text file to its matched and unmatched outputs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "match/Matcher.h"
#include "MSReader.h"
#include "run/MatchRun.h"
#include "TestFeatures.h"
#include "TestFiles.h"

namespace {

// Writes the scans as one MGF file with the given form and returns its text.
std::string writeMgf(std::vector<Spectrum> scans, bool highRes, int mzPrecision = 4, const std::string& runName = "") {
  std::string path = tempPath("out.mgf");
  MSObject obj;
  for (Spectrum& s : scans) obj.add(s);
  MSReader writer;
  // This switch picks the form: true gives a block per charge state, false a block per scan.
  writer.setHighResMGF(highRes);
  writer.setPrecisionMZ(mzPrecision);
  writer.setMgfRunName(runName);
  writer.writeFile(path.c_str(), mgf, obj);
  std::string text = readText(path);
  std::remove(path.c_str());
  return text;
}

// The values are chosen to show formatting: both scan numbers are set because the title prints the
// two (1500.1500), the m/z has more digits than the six that are written, and 35.5 minutes must
// come out as 2130 seconds.
Spectrum scan1500(std::vector<std::pair<int, double>> charges) {
  Spectrum s;
  s.setScanNumber(1500, false);
  s.setScanNumber(1500, true);
  s.setMZ(445.123456789);
  s.setRTime(35.5f);
  for (auto& c : charges) s.addZState(c.first, c.second);
  s.add(100.5, 20.0f);
  s.add(200.25, 0.4f);
  s.add(300.125, 123.5f);
  return s;
}

// Peaks at the default four m/z decimals. The intensity 0.4 is written as 0 and its peak stays in
// the list, while 123.5 keeps its decimal.
const char* kPeakLines =
    "100.5000 20\n"
    "200.2500 0\n"
    "300.1250 123.5\n";

// PEPMASS here is the mass stored with the charge state (889.5, 1334.25), not the scan's m/z of
// 445.123. The number after the charge in the title counts the blocks of the scan from 0.
TEST(MgfFormat, MultipleChargeFormWritesOneBlockPerChargeState) {
  std::string text = writeMgf({scan1500({{2, 889.5}, {3, 1334.25}})}, true);
  EXPECT_EQ(text, std::string("COM=Generated in the Velomar\n"
                              "BEGIN IONS\nPEPMASS=889.500000\nCHARGE=2+\n"
                              "TITLE=test.1500.1500.2 0 35.5000\nRTINSECONDS=2130.0000\n") +
                      kPeakLines +
                      "END IONS\n"
                      "BEGIN IONS\nPEPMASS=1334.250000\nCHARGE=3+\n"
                      "TITLE=test.1500.1500.3 1 35.5000\nRTINSECONDS=2130.0000\n" +
                      kPeakLines + "END IONS\n");
}

TEST(MgfFormat, MultipleChargeFormSkipsAScanWithoutChargeStates) {
  EXPECT_EQ(writeMgf({scan1500({})}, true), "COM=Generated in the Velomar\n");
}

// The expected lines carry their own newline, so an empty chargeLine means that the block has no
// CHARGE line at all.
struct SingleCase {
  const char* name;
  std::vector<std::pair<int, double>> charges;
  const char* chargeLine;
  const char* title;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SingleCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }

class MgfSingleForm : public testing::TestWithParam<SingleCase> {};

// The block carries the scan's own charge states; the file-wide line holds only
// for a scan without any.
TEST_P(MgfSingleForm, OneBlockFromThePrecursorWithTheScansOwnCharges) {
  const SingleCase& c = GetParam();
  std::string text = writeMgf({scan1500(c.charges)}, false);
  EXPECT_EQ(text, std::string("COM=Generated in the Velomar\nCHARGE=2+ and 3+\n"
                              "BEGIN IONS\nPEPMASS=445.123457\n") +
                      c.chargeLine + c.title + "RTINSECONDS=2130.0000\n" + kPeakLines + "END IONS\n");
}

// The title takes the charge of the first stored state and CHARGE keeps the stored order: {3, 2}
// gives 3 in the title and "3+ and 2+". With {0, 2} the title still shows 0, while CHARGE lists
// only 2+.
INSTANTIATE_TEST_SUITE_P(
    Cases, MgfSingleForm,
    testing::Values(
        SingleCase{"ChargeOne", {{1, 445.1}}, "CHARGE=1+\n", "TITLE=test.1500.1500.1 0 35.5000\n"},
        SingleCase{"ChargeTwo", {{2, 889.5}}, "CHARGE=2+\n", "TITLE=test.1500.1500.2 0 35.5000\n"},
        SingleCase{"ChargeFour", {{4, 1777.5}}, "CHARGE=4+\n", "TITLE=test.1500.1500.4 0 35.5000\n"},
        SingleCase{"ThreeThenTwo", {{3, 1334.25}, {2, 889.5}}, "CHARGE=3+ and 2+\n",
                   "TITLE=test.1500.1500.3 0 35.5000\n"},
        SingleCase{"ThreeStates", {{2, 889.5}, {3, 1334.25}, {4, 1777.5}}, "CHARGE=2+, 3+ and 4+\n",
                   "TITLE=test.1500.1500.2 0 35.5000\n"},
        // A charge of 0 is no charge state a search engine can use.
        SingleCase{"UnknownAndTwo", {{0, 445.1}, {2, 889.5}}, "CHARGE=2+\n", "TITLE=test.1500.1500.0 0 35.5000\n"},
        SingleCase{"NoChargeState", {}, "", "TITLE=test.1500.1500.0 0 35.5000\n"}),
    [](const testing::TestParamInfo<SingleCase>& info) { return std::string(info.param.name); });

// A run name begins every title and adds SCANS after RTINSECONDS, in both forms;
// a scan without a retention time has SCANS right after its title.
TEST(MgfFormat, RunNameBeginsTitlesAndAddsScans) {
  const std::string pos = writeMgf({scan1500({{2, 889.5}, {3, 1334.25}})}, true, 4, "liver-1");
  EXPECT_NE(pos.find("CHARGE=2+\nTITLE=liver-1.1500.1500.2 0 35.5000\nRTINSECONDS=2130.0000\nSCANS=1500\n100.5000"),
            std::string::npos)
      << pos;
  EXPECT_NE(pos.find("CHARGE=3+\nTITLE=liver-1.1500.1500.3 1 35.5000\nRTINSECONDS=2130.0000\nSCANS=1500\n"),
            std::string::npos)
      << pos;
  // A time of 0 counts as no retention time: the title still prints 0.0000, but RTINSECONDS is
  // left out.
  Spectrum untimed = scan1500({});
  untimed.setRTime(0);
  const std::string neg = writeMgf({untimed}, false, 4, "liver-1");
  EXPECT_NE(neg.find("PEPMASS=445.123457\nTITLE=liver-1.1500.1500.0 0 0.0000\nSCANS=1500\n100.5000"),
            std::string::npos)
      << neg;
  EXPECT_EQ(writeMgf({scan1500({{2, 889.5}})}, false).find("SCANS="), std::string::npos);
}

// The precision of 2 reaches only the peak m/z, so 100.5 becomes 100.50. The precursor keeps six
// decimals, and 0.123456 is rounded to 0.1235 in the title.
TEST(MgfFormat, PrecursorAlwaysHasSixDecimalsAndTimeFour) {
  Spectrum s = scan1500({{2, 889.5}});
  s.setRTime(0.123456f);
  std::string text = writeMgf({s}, false, 2);
  EXPECT_NE(text.find("PEPMASS=445.123457\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TITLE=test.1500.1500.2 0 0.1235\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n100.50 20\n"), std::string::npos) << text;
}

// The ion blocks of an MGF file: parameters and peak counts, checking the
// structure every reader of the format relies on.
struct IonBlock {
  // Names in file order with repeats kept, since the comparison below depends on their positions.
  std::vector<std::string> keys;
  int peaks = 0;
};

// Stops at the first structural error, returning false with the reason in why. Blocks are
// appended, so the caller passes an empty vector; lines outside a block, such as COM, are ignored.
bool parseBlocks(const std::string& text, std::vector<IonBlock>& blocks, std::string& why) {
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  auto fail = [&](const std::string& what) {
    why = what;
    return false;
  };
  while (std::getline(in, line)) {
    // getline leaves the carriage return of a CRLF file, which would keep "BEGIN IONS" from
    // matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "BEGIN IONS") {
      if (inside) return fail("nested BEGIN IONS");
      inside = true;
      blocks.emplace_back();
    } else if (line == "END IONS") {
      if (!inside) return fail("END IONS without BEGIN IONS");
      inside = false;
    } else if (inside && !line.empty()) {
      size_t eq = line.find('=');
      // A parameter needs a name before '=' and must not start with a digit: "CHARGE=2+" yields
      // CHARGE, while "100.5000 20" goes on to the peak branch.
      if (eq != std::string::npos && eq > 0 && !std::isdigit(static_cast<unsigned char>(line[0]))) {
        blocks.back().keys.push_back(line.substr(0, eq));
      } else {
        char* end = nullptr;
        // Only the leading number is tested; if strtod consumes nothing, the line is neither
        // parameter nor peak.
        std::strtod(line.c_str(), &end);
        if (end == line.c_str()) return fail("bad line in block: " + line);
        blocks.back().peaks++;
      }
    }
  }
  if (inside) return fail("block not closed");
  return true;
}

TEST(MgfFormat, OutputParsesAsTheIonBlocksOfAnotherProgramsFile) {
  std::string cms2 = std::string(PELORIN_REAL_DATA) + "/Ecoli_MS2_small.cms2";
  std::string theirs = std::string(PELORIN_REAL_DATA) + "/Ecoli_MS2_small.mgf";
  if (access(cms2.c_str(), R_OK) != 0 || access(theirs.c_str(), R_OK) != 0)
    GTEST_SKIP() << "no real data";
  std::vector<Spectrum> scans;
  MSReader reader;
  Spectrum s;
  // The first call names the file; passing nullptr afterwards continues in the open one.
  for (bool ok = reader.readFile(cms2.c_str(), s); ok; ok = reader.readFile(nullptr, s))
    scans.push_back(s);
  ASSERT_EQ(scans.size(), 139u);

  std::vector<IonBlock> ours, other;
  std::string why;
  ASSERT_TRUE(parseBlocks(writeMgf(scans, false), ours, why)) << why;
  ASSERT_TRUE(parseBlocks(readText(theirs), other, why)) << why;
  // Must be fatal, because the loop indexes both vectors with the same i.
  ASSERT_EQ(ours.size(), other.size());
  for (size_t i = 0; i < ours.size(); i++) {
    EXPECT_EQ(ours[i].peaks, other[i].peaks) << "block " << i;
    const std::vector<std::string>& keys = ours[i].keys;
    EXPECT_EQ(keys.front(), "PEPMASS");
    // RTINSECONDS comes right after TITLE, never before it.
    ASSERT_GE(keys.size(), 3u);
    // Counted from the end because CHARGE, when present, stands between PEPMASS and TITLE.
    EXPECT_EQ(keys[keys.size() - 2], "TITLE");
    EXPECT_EQ(keys.back(), "RTINSECONDS");
  }
  // One block per charge state: each of these scans has one.
  std::vector<IonBlock> perCharge;
  ASSERT_TRUE(parseBlocks(writeMgf(scans, true), perCharge, why)) << why;
  EXPECT_EQ(perCharge.size(), 139u);
}

TEST(MgfFormat, MatchRunWritesPosAsMgfBlocksOfTheFeatureMzAndNegAsText) {
  std::string data = tempPath("run.ms2"), pos = tempPath("pos.mgf"), neg = tempPath("neg.ms2");
  // The temporary stream closes at the end of this statement, so the data is on disk before
  // matchMS2 opens it.
  std::ofstream(data) << "H\tExtractor\tHand\n"
                         "S\t1\t1\t501.5000\nI\tRTime\t11.0000\nZ\t2\t1002.0000\n"
                         "300.1000 12\n400.2500 7.5\n"
                         "S\t2\t2\t802.0000\nI\tRTime\t11.0000\n410.2000 55.3\n";
  cPersistPep store;
  store.add(runFeature());
  // These settings are globals, not arguments of matchMS2, so they have to be set before the call.
  ppmTolerance = 10.0;
  rtTolerance = 0.5;
  bMatchPrecursorOnly = false;
  testing::internal::CaptureStdout();
  int status = matchMS2(store, data.c_str(), pos.c_str(), neg.c_str());
  // Capture ends before the status is asserted, so a failure there does not leave stdout
  // redirected.
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  // The Pos writer gives one block per charge state, so its header has no CHARGE line.
  EXPECT_EQ(readText(pos),
            "COM=Generated in the Velomar\n"
            "BEGIN IONS\nPEPMASS=501.007276\nCHARGE=2+\nTITLE=test.1.1.2 0 11.0000\nRTINSECONDS=660.0000\n"
            "300.1000 12\n400.2500 7.5\nEND IONS\n");
  EXPECT_EQ(readText(neg),
            "H\tExtractor\tHand\nH\tFileGenerator\tPelorin v1.25\n"
            "S\t2\t2\t802.0000\nI\tRTime\t11.0000\n410.2000 55.3\n");
  for (const std::string& p : {data, pos, neg}) std::remove(p.c_str());
}

}  // namespace
