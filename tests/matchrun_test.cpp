/*
 * Runs matchMS2 from end to end on small text files in a temporary folder and compares the exit
 * status, the printed output and the Pos and Neg files with texts built here. scanText supplies
 * both input and expected scans, while summary and progressToHundred supply the expected printout.
 * The fixture gives each test its own folder and store, and run() captures what one call prints.
 * The last test makes no run and calls checkOutputNames, which refuses an output name that is an
 * input or the other output.
 */
#include "run/MatchRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/RunFileChecks.h"
#include "match/Matcher.h"
#include "TestFeatures.h"
#include "TestFiles.h"

namespace {

// stat follows symbolic links, so a link whose target is missing counts as not existing.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The attribute lets the compiler check the arguments against the format string. It stands on a
// declaration of its own because GCC does not take it in this place on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  // A text longer than 511 characters is cut off, not written past the buffer.
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

const char* const kHeader = "H\tCreationDate\t12/31/2009\nH\tExtractor\tExtrova\n";
const char* const kOutputHeader = "H\tCreationDate\t12/31/2009\nH\tExtractor\tExtrova\nH\tFileGenerator\tPelorin v1.25\n";

// One scan as the text writer writes it, so that an unmatched scan leaves the
// Neg file byte for byte as it came in. A matched scan leaves with the
// feature's EZ and Z lines in place of its own Z line.
std::string scanText(int number, double mz, bool asMatched) {
  // Numbers are printed with fixed decimals because the files are compared byte for byte. For mz
  // 700 the unmatched Z line reads 1398.9927, which is 2 * 700 less one proton mass. The matched
  // values are constants: a mass of 1000 plus a proton gives 1001.0073.
  std::string s = format("S\t%d\t%d\t%.4f\nI\tRTime\t11.0000\n", number, number, mz);
  if (asMatched) s += "I\tEZ\t2\t1001.0073\t11.0000\t15000.0\nZ\t2\t1001.0073\n";
  else s += format("Z\t2\t%.4f\n", 2 * mz - kProtonMass);
  return s + format("%.4f 10\n", mz / 2);
}

std::string progressToHundred() {
  std::string s = "0";
  // Each number is preceded by as many backspaces as the previous one had digits: one before 10,
  // because 9 stood there, and two before 11 and before 100.
  for (int p = 1; p <= 100; p++) s += (p - 1 <= 9 ? "\b" : "\b\b") + std::to_string(p);
  return s;
}

std::string summary(int none, int single, int multi, int states, const std::string& blocks,
                    const std::vector<int>& charges) {
  // charges needs ten entries: slot 0 is the unknown charge, and slots 1 to 9 are the charges of
  // the same number. blocks holds ready-made lines of scans read, Neg count and Pos count. single
  // is printed twice, in the second line and in the last.
  std::string s = format("%d scans had no visible parental distribution.\n"
                         "%d scans had a single parental distribution.\n"
                         "%d scans had multiple possible parental distributions.\n\nScan:\tNeg\tPos\n",
                         none, single, multi);
  s += blocks + format("\nUnknown charge: %d\n", charges[0]);
  for (int z = 1; z <= 9; z++) s += format("+%d: %d\n", z, charges[static_cast<size_t>(z)]);
  return s + format("%d singles and %d doubles total.\n", single, states);
}

class MatchRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ppmTolerance = 10.0;
    rtTolerance = 0.5;
    bMatchPrecursorOnly = false;
    // mkdtemp writes the name it chose into pattern, so this has to be an array and not a pointer
    // to a literal. dir is set only once the folder exists; on failure it stays empty and the
    // removal in TearDown names no folder.
    char pattern[] = "/tmp/pelorin-matchrun-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::system(("rm -rf '" + dir + "'").c_str());
    ppmTolerance = 10.0;
    rtTolerance = 0.5;
    bMatchPrecursorOnly = false;
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  int run(const std::string& data, const std::string& pos, const std::string& neg) {
    // Only what this call prints ends up in out, and each call replaces the text of the one
    // before.
    testing::internal::CaptureStdout();
    int status = matchMS2(store, data.c_str(), pos.c_str(), neg.c_str());
    out = testing::internal::GetCapturedStdout();
    return status;
  }
  std::string summaryPart() const {
    // Two earlier steps also print Done!, so the search starts at the matching step; 6 is the
    // length of that word with its newline. If either text is missing the result is empty, because
    // a find that starts at npos finds nothing.
    size_t at = out.find("Done!\n", out.find("Matching MS/MS..."));
    return at == std::string::npos ? "" : out.substr(at + 6);
  }

  std::string dir;
  cPersistPep store;
  std::string out;
};

// A block line follows each 1000 scans, and one more closes the run with what is left, even when
// that is nothing: 1200 scans end with 150 and 50, 2000 scans with 0 and 0.
TEST_F(MatchRunTest, BlockLinesBatchesAndProgressOverLargeRuns) {
  struct Case {
    const char* name;
    int scans;
    bool (*matched)(int index);
    int matchedCount;
    const char* blocks;
  } cases[] = {
      {"1200 scans, every fourth matched", 1200, [](int i) { return i % 4 == 0; }, 300,
       "1000\t750\t250\n1200\t150\t50\n"},
      // 501 matched scans: one Pos batch is appended inside the loop, then an empty one.
      {"2000 scans, first 501 matched", 2000, [](int i) { return i < 501; }, 501,
       "1000\t499\t501\n2000\t1000\t0\n2000\t0\t0\n"},
      {"2000 scans, 500 matched", 2000, [](int i) { return i % 4 == 1; }, 500,
       "1000\t750\t250\n2000\t750\t250\n2000\t0\t0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = cPersistPep();
    store.add(runFeature());
    std::string data = kHeader, pos = kOutputHeader, neg = kOutputHeader;
    for (int i = 0; i < c.scans; i++) {
      const bool m = c.matched(i);
      // 501.5 is the precursor expected to match the one feature in the store; the others run from
      // 700.00 to 700.99, far away from it.
      const double mz = m ? 501.5 : 700.0 + 0.01 * (i % 100);
      // Input scans are all in the unmatched form; the expected text goes to one of the two files,
      // in input order.
      data += scanText(i + 1, mz, false);
      (m ? pos : neg) += scanText(i + 1, mz, m);
    }
    writeText(path("run.ms2"), data);
    ASSERT_EQ(run(path("run.ms2"), path("pos.ms2"), path("neg.ms2")), 0);

    // An unmatched scan counts as unknown charge, a matched one under charge 2.
    std::vector<int> charges(10);
    charges[0] = c.scans - c.matchedCount;
    charges[2] = c.matchedCount;
    // The whole printout is compared, so a stray or missing character in the progress counter
    // fails too.
    EXPECT_EQ(out, "Sorting Dorvane results...Done!\nBuilding lookup table...Done!\nMatching MS/MS..." +
                       progressToHundred() + "Done!\n" +
                       summary(c.scans - c.matchedCount, c.matchedCount, 0, 0, c.blocks, charges));
    EXPECT_EQ(readText(path("pos.ms2")), pos);
    EXPECT_EQ(readText(path("neg.ms2")), neg);
  }
}

TEST_F(MatchRunTest, CountsMultipleMatchesAndChargesOutsideTheSlots) {
  // Only basePeak and time decide here, so each m/z can be paired with a feature of any charge.
  // The scan at 720.0 meets both 720.0 and 720.001, which is 1.4 ppm away.
  bMatchPrecursorOnly = true;
  // Positions in basePeak order: a charge 12, a charge -3, a charge 0, then two
  // features of one scan that do not collapse (different charges).
  store.add(runFeature(12, 7000.0, 600.0));
  store.add(runFeature(-3, 1500.0, 650.0));
  store.add(runFeature(0, 1200.0, 680.0));
  store.add(runFeature(2, 1438.0, 720.0));
  store.add(runFeature(3, 2157.0, 720.001));
  std::string data = kHeader;
  const double mzs[] = {600.0, 650.0, 680.0, 720.0, 900.0};
  for (int i = 0; i < 5; i++) data += scanText(i + 1, mzs[i], false);
  writeText(path("run.ms2"), data);
  ASSERT_EQ(run(path("run.ms2"), path("pos.ms2"), path("neg.ms2")), 0);
  // Slot 0: the unmatched scan and the charge-0 candidate; 12 and -3 in no slot.
  EXPECT_EQ(summaryPart(), summary(1, 3, 1, 2, "5\t1\t4\n", {2, 0, 1, 1, 0, 0, 0, 0, 0, 0}));
  const std::string pos = readText(path("pos.ms2"));
  // The mass on a Z line is monoMass plus one proton whatever the charge: 7000 gives 7001.0073 for
  // charge 12.
  EXPECT_NE(pos.find("Z\t12\t7001.0073\n"), std::string::npos);
  EXPECT_NE(pos.find("Z\t-3\t1501.0073\n"), std::string::npos);
  EXPECT_NE(pos.find("I\tEZ\t2\t1439.0073\t11.0000\t15000.0\nI\tEZ\t3\t2158.0073\t11.0000\t15000.0\n"
                     "Z\t2\t1439.0073\nZ\t3\t2158.0073\n"),
            std::string::npos);
}

// Finding no match is a normal end, with or without a feature in the store: status 0, a Pos file
// that holds only the header, and a Neg file with the scans unchanged.
TEST_F(MatchRunTest, RunsWithoutMatchesPutEveryScanInNeg) {
  struct Case {
    const char* name;
    bool withFeature;
    bool withData;
    std::string blocks;
    int scans;
  } cases[] = {
      {"empty store", false, true, "3\t3\t0\n", 3},
      {"no scan near the feature", true, true, "3\t3\t0\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = cPersistPep();
    if (c.withFeature) store.add(runFeature());
    std::string data = kHeader, neg = kOutputHeader;
    for (int i = 0; i < 3; i++) {
      data += scanText(i + 1, 800.0 + i, false);
      neg += scanText(i + 1, 800.0 + i, false);
    }
    std::remove(path("run.ms2").c_str());
    if (c.withData) writeText(path("run.ms2"), data);
    ASSERT_EQ(run(path("run.ms2"), path("pos.ms2"), path("neg.ms2")), 0);
    EXPECT_EQ(summaryPart(), summary(c.scans, 0, 0, 0, c.blocks, {c.scans, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const std::string generatorOnly = "H\tFileGenerator\tPelorin v1.25\n";
    EXPECT_EQ(readText(path("pos.ms2")), c.withData ? kOutputHeader : generatorOnly);
    EXPECT_EQ(readText(path("neg.ms2")), c.withData ? neg : generatorOnly);
  }
}

// A run that reads no MS/MS scan says so on standard error, with the reason
// the file gives, and ends with kExitUnreadableInput before any output is made.
TEST_F(MatchRunTest, EmptyRunsSayWhyOnStandardError) {
  store.add(runFeature());
  ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
  writeText(path("one.ms2"), "x");
  writeText(path("one"), "x");
  writeText(path("junk"), std::string("\x7f\x45junk\x01\x02 no spectra here\n", 24));
  writeText(path("empty.ms2"), "");
  // The second scan has a valid number, yet it is not reached, because the 0 in front of it ends
  // the reading.
  writeText(path("zero.ms2"), "S\t0\t0\t500.0000\n100.0 5\nS\t1\t1\t600.0000\n100.0 5\n");
  // A file with one scan, but of level 1, so there is no MS/MS scan to read.
  writeText(path("ms1only.mzXML"),
            "<?xml version=\"1.0\"?>\n<mzXML><msRun>\n<scan num=\"1\" msLevel=\"1\" peaksCount=\"0\"/>\n"
            "</msRun></mzXML>\n");
  writeText(path("run.ms2"), std::string(kHeader) + scanText(1, 800.0, false));
  const struct {
    const char* name;
    const char* reason;  // empty: scans were read, no message
  } cases[] = {
      {"missing.ms2", "it cannot be opened (No such file or directory)"},
      {"missing", "it cannot be opened (No such file or directory)"},
      {"folder", "it is a folder"},
      {"empty.ms2", "it is empty"},
      {"one.ms2", "it holds no MS/MS scan that could be read"},
      {"one", "it holds no MS/MS scan that could be read"},
      {"junk", "it holds no MS/MS scan that could be read"},
      {"ms1only.mzXML", "it holds no MS/MS scan that could be read"},
      {"zero.ms2", "its first MS/MS scan has the scan number 0, and reading ends at a scan number of 0 or less"},
      {"run.ms2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // Files left by the case before would make the checks on existing and missing output
    // meaningless.
    std::remove(path("pos.ms2").c_str());
    std::remove(path("neg.ms2").c_str());
    const int status = run(path(c.name), path("pos.ms2"), path("neg.ms2"));
    std::string err = testing::internal::GetCapturedStderr();
    if (c.reason[0] == '\0') {
      EXPECT_EQ(status, kExitRan);
      EXPECT_TRUE(exists(path("pos.ms2")) && exists(path("neg.ms2")));
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(status, kExitUnreadableInput);
      EXPECT_FALSE(exists(path("pos.ms2")) || exists(path("neg.ms2")));
      EXPECT_NE(err.find("Error: no MS/MS scan was read from " + path(c.name) + ": " + c.reason), std::string::npos)
          << err;
      EXPECT_EQ(err.back(), '\n');
    }
  }
}

TEST_F(MatchRunTest, NamesTheOutputCheckAcceptsReceiveEveryScan) {
  store.add(runFeature());
  std::string data = kHeader;
  for (int i = 0; i < 4; i++) data += scanText(i + 1, i % 2 ? 501.5 : 800.0, false);
  writeText(path("run.ms2"), data);
  // The working folder belongs to the whole process, so it is saved here and restored before the
  // status is checked. An assertion that failed in between would leave later tests in a folder
  // that TearDown removes.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const int status = run("run.ms2", "ms2", "out.ms2.");
  ASSERT_EQ(chdir(here), 0);
  ASSERT_EQ(status, 0);
  // Odd values of i hold 501.5, and as scan numbers start at 1 these are scans 2 and 4.
  EXPECT_EQ(readText(path("ms2")), kOutputHeader + scanText(2, 501.5, true) + scanText(4, 501.5, true));
  EXPECT_EQ(readText(path("out.ms2.")), kOutputHeader + scanText(1, 800.0, false) + scanText(3, 800.0, false));
  EXPECT_EQ(out.find("Cannot append"), std::string::npos);
}

TEST_F(MatchRunTest, UnwritableOutputStopsWithoutSummary) {
  store.add(runFeature());
  std::string data = kHeader;
  // All three scans match, so none is bound for the Neg file; the case with a missing Neg folder
  // must fail all the same.
  for (int i = 0; i < 3; i++) data += scanText(i + 1, 501.5, false);
  writeText(path("run.ms2"), data);
  struct Case {
    std::string pos, neg, named;
  } cases[] = {
      {path("missing/pos.ms2"), path("neg.ms2"), "Pos file " + path("missing/pos.ms2")},
      {path("pos.ms2"), path("missing/neg.ms2"), "Neg file " + path("missing/neg.ms2")},
      // A device that takes no byte: the file opens and every write fails.
      {path("full.ms2"), path("neg.ms2"), "Pos file " + path("full.ms2")},
  };
  // The device does not exist on every system, and without it the third case is passed over.
  const bool haveFull = exists("/dev/full") && symlink("/dev/full", path("full.ms2").c_str()) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    if (c.pos == path("full.ms2") && !haveFull) continue;
    EXPECT_EQ(run(path("run.ms2"), c.pos, c.neg), kExitOutputFailed);
    EXPECT_NE(out.find("Stopped: the " + c.named + " could not be written.\n"), std::string::npos) << out;
    // Counts printed after a failed write would describe files that do not hold those scans.
    EXPECT_EQ(out.find("scans had"), std::string::npos);
  }
}

TEST_F(MatchRunTest, OutputNamesThatAreAnInputOrEachOtherAreRefused) {
  writeText(path("run.ms2"), kHeader);
  writeText(path("peps.dv"), "");
  // A hard link has another path but the same inode, and a symbolic link has to be followed to its
  // target, so comparing the names as text would find neither.
  ASSERT_EQ(link(path("run.ms2").c_str(), path("hardlink.ms2").c_str()), 0);
  ASSERT_EQ(symlink(path("peps.dv").c_str(), path("dvlink.ms2").c_str()), 0);
  // The cases keep only the pointer from dv.c_str(), so dv has to live as long as they do.
  const std::string data = path("run.ms2"), dv = path("peps.dv"), pos = path("pos.ms2"), neg = path("neg.ms2");
  struct Case {
    std::string pos, neg;
    const char* dv;
    const char* message;  // empty when accepted
  } cases[] = {
      {pos, neg, dv.c_str(), ""},
      {pos, neg, nullptr, ""},
      {data, neg, dv.c_str(), "(pos set) %s is the same file as the data file"},
      {pos, dir + "/./run.ms2", dv.c_str(), "(neg set) %s is the same file as the data file"},
      {path("hardlink.ms2"), neg, dv.c_str(), "(pos set) %s is the same file as the data file"},
      {pos, path("dvlink.ms2"), dv.c_str(), "(neg set) %s is the same file as the DV file"},
      {pos, pos, dv.c_str(), "(pos set) %s is the same file as the Neg file"},
      // Neither exists yet: the same folder and name still make one file.
      {pos, dir + "/../" + dir.substr(dir.rfind('/') + 1) + "/pos.ms2", dv.c_str(),
       "(pos set) %s is the same file as the Neg file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos + " " + c.neg);
    std::string message;
    const ExitStatus status = checkOutputNames(data.c_str(), c.pos.c_str(), c.neg.c_str(), c.dv, message);
    if (*c.message == 0) {
      EXPECT_EQ(status, kExitRan);
      continue;
    }
    EXPECT_EQ(status, kExitOutputRefused);
    // The message names the output at fault; when Pos and Neg are the same file, it is reported
    // under Pos.
    const std::string& named = std::string(c.message).find("neg set") != std::string::npos ? c.neg : c.pos;
    EXPECT_NE(message.find(format(c.message, named.c_str())), std::string::npos) << message;
  }
  // Checking the names must not create the file.
  EXPECT_FALSE(exists(pos));
}

}  // namespace
