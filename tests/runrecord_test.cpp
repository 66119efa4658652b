// The record of a match run: what it keeps per scan, and that its counts are
// the ones the run prints.
#include "record/RunRecord.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "cli/CommandLine.h"
#include "match/Matcher.h"
#include "run/MatchRun.h"
#include "TestFeatures.h"
#include "TestFiles.h"

namespace {

std::string ms2Scan(int number, double mz, const char* zLines) {
  char s[256];
  std::snprintf(s, sizeof s, "S\t%d\t%d\t%.4f\nI\tRTime\t11.0000\n%s%.4f 10\n", number, number, mz, zLines, mz / 2);
  return s;
}

struct RecordedRun {
  std::string printedSummary;
  RunRecord record;
};

RecordedRun runRecorded(cPersistPep& store, const std::string& data) {
  const std::string dataFile = writeTemp("run.ms2", data), pos = tempPath("pos.ms2"), neg = tempPath("neg.ms2");
  RecordedRun r;
  testing::internal::CaptureStdout();
  const int status = matchMS2(store, dataFile.c_str(), pos.c_str(), neg.c_str(), nullptr, RunOptions(), &r.record);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  const size_t at = out.find("Done!\n", out.find("Matching MS/MS..."));
  if (at != std::string::npos) r.printedSummary = out.substr(at + 6);
  return r;
}

class RunRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { setMatcherDefaults(); }
  void TearDown() override { setMatcherDefaults(); }
};

TEST_F(RunRecordTest, CountsEqualThePrintedSummary) {
  struct Case {
    const char* name;
    bool exact;
    int scans;
  } cases[] = {
      // Multiple matches, charges 0, -3 and 12 (slot 0 and no slot), one Neg scan.
      {"odd charges and a double", true, 5},
      // Block lines: a full block, a partial one, and a Pos batch of 501.
      {"2001 scans", false, 2001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bMatchPrecursorOnly = c.exact;
    cPersistPep store;
    std::string data = "H\tCreationDate\ttoday\n";
    if (c.exact) {
      store.add(runFeature(12, 7000.0, 600.0));
      store.add(runFeature(-3, 1500.0, 650.0));
      store.add(runFeature(0, 1200.0, 680.0));
      store.add(runFeature(2, 1438.0, 720.0));
      store.add(runFeature(3, 2157.0, 720.001));
      const double mzs[] = {600.0, 650.0, 680.0, 720.0, 900.0};
      for (int i = 0; i < c.scans; i++) data += ms2Scan(i + 1, mzs[i], "Z\t2\t1000.0\n");
    } else {
      store.add(runFeature());
      for (int i = 0; i < c.scans; i++) data += ms2Scan(i + 1, i % 3 ? 501.5 : 800.0, "Z\t2\t1000.0\n");
    }
    const RecordedRun run = runRecorded(store, data);
    ASSERT_FALSE(run.printedSummary.empty());
    EXPECT_EQ(summaryText(countRecord(run.record)), run.printedSummary);
    EXPECT_EQ(run.record.size(), static_cast<size_t>(c.scans));
  }
}

TEST_F(RunRecordTest, KeepsTheInstrumentsChargesAndEachAssignedFeature) {
  cPersistPep store;
  store.add(runFeature(2, 1000.0, 501.5));
  std::string data = ms2Scan(7, 501.5, "Z\t2\t1002.0\nZ\t3\t1503.0\n") + ms2Scan(9, 900.0, "");
  const RecordedRun run = runRecorded(store, data);
  ASSERT_EQ(run.record.size(), 2u);
  EXPECT_EQ(run.record.getDataFormat(), ms2);

  const RecordedScan& matched = run.record.scan(0);
  EXPECT_EQ(matched.scanNumber, 7);
  EXPECT_FLOAT_EQ(matched.rTime, 11.0f);
  EXPECT_DOUBLE_EQ(matched.precursorMZ, 501.5);
  EXPECT_TRUE(matched.pos);
  // The data file's charges, not the ones the match gave the scan.
  ASSERT_EQ(run.record.chargeCount(0), 2u);
  EXPECT_EQ(run.record.charge(0, 0), 2);
  EXPECT_EQ(run.record.charge(0, 1), 3);
  // Found by both searches, collapsed to one feature.
  ASSERT_EQ(run.record.featureCount(0), 1u);
  const AssignedFeature& f = run.record.feature(0, 0);
  EXPECT_EQ(f.charge, 2);
  EXPECT_DOUBLE_EQ(f.monoMZ, (1000.0 + 2 * kProtonMass) / 2);
  EXPECT_FLOAT_EQ(f.firstRTime, 10.0f);
  EXPECT_FLOAT_EQ(f.lastRTime, 12.0f);
  EXPECT_FLOAT_EQ(f.intensity, 15000.0f);

  EXPECT_FALSE(run.record.scan(1).pos);
  EXPECT_EQ(run.record.chargeCount(1), 0u);
  EXPECT_EQ(run.record.featureCount(1), 0u);
}

TEST(PrecursorShift, PpmAndIsotopeSteps) {
  struct Case {
    int charge;
    double monoMZ, instrumentMZ;
    bool known;
    double ppm;
    long long steps;
  } cases[] = {
      {2, 500.0, 500.0, true, 0.0, 0},
      {2, 500.0, 500.5017, true, -1002.39, -1},  // the second isotope peak at charge 2
      {3, 600.0, 600.6689, true, -1113.59, -2},  // the third at charge 3
      {1, 800.0, 799.9960, true, 5.0, 0},        // a few ppm above: no step
      {2, 500.0, 500.25, true, -499.75, 0},      // just under half a step rounds to none
      {0, std::nan(""), 500.0, false, 0, 0},     // no charge, no m/z
      {2, 500.0, 0.0, false, 0, 0},              // no precursor m/z
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instrumentMZ);
    AssignedFeature f;
    f.charge = c.charge;
    f.monoMZ = c.monoMZ;
    const PrecursorShift s = precursorShift(c.instrumentMZ, f);
    EXPECT_EQ(s.known, c.known);
    if (!c.known) continue;
    EXPECT_NEAR(s.ppm, c.ppm, 0.01);
    EXPECT_EQ(s.isotopeSteps, c.steps);
  }
}

}  // namespace
