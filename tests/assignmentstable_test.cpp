// The assignments table on a hand-made record: its header, the Neg row, one row
// per assigned feature, and the cells it leaves empty.
#include "record/AssignmentsTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "MzmlFixture.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

std::string tableOf(const RunRecord& record) {
  const std::string path = tempPath("table.tsv");
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(writeAssignmentsTable(f, record));
  // Closing comes before reading: until then rows may still sit in the stream's buffer.
  std::fclose(f);
  return readText(path);
}

Spectrum scanOf(int number, float rTime, double mz, std::initializer_list<int> charges) {
  Spectrum s;
  s.setScanNumber(number);
  s.setRTime(rTime);
  s.setMZ(mz);
  // A rough M+H, 500.5017 * 2 = 1001.0034, without the proton correction; the expected rows show
  // the charges, not this mass.
  for (int z : charges) s.addZState(z, mz * z);
  return s;
}

AssignedFeature featureOf(int charge, double monoMZ, float first, float last, float intensity, int id = -1) {
  AssignedFeature f;
  f.featureId = id;
  f.charge = charge;
  f.monoMZ = monoMZ;
  f.featureMonoMZ = monoMZ;
  f.firstRTime = first;
  f.lastRTime = last;
  f.intensity = intensity;
  return f;
}

const char* const kHeader =
    "run\tscan\tnative_id\trt_sec\tprecursor_mz\tinstrument_charges\tset\tcharge\tmono_mz\tfeature_id\t"
    "isotope_steps\tshift_ppm\tfeature_error_ppm\tfeature_start_sec\tfeature_end_sec\tfeature_intensity\n";

TEST(AssignmentsTable, RowsPerScanAndFeature) {
  RunRecord record;
  record.setDataFormat(ms2);
  record.setRunName("run7");
  Spectrum neg = scanOf(3, 20.5f, 700.25, {});
  record.addScan(neg, false);
  Spectrum pos = scanOf(12, 21.125f, 500.5017, {2, 3});
  pos.setNativeId("scan=12\tmerged");  // a tab in an id stays inside its cell
  record.addScan(pos, true);
  record.addFeature(featureOf(2, 500.0, 20.0f, 22.5f, 12345.6f, 4));
  record.addFeature(featureOf(0, std::nan(""), 19.0f, 23.0f, 10.0f));  // charge 0: no m/z, no shift
  // Minutes of an ms2 file are given in seconds.
  EXPECT_EQ(tableOf(record), std::string(kHeader) +
                                 "run7\t3\t\t1230.0000\t700.2500\t\tNeg\t\t\t\t\t\t\t\t\t\n"
                                 "run7\t12\tscan=12 merged\t1267.5000\t500.5017\t2,3\tPos\t2\t500.0000\t4\t-1\t-1002.39\t"
                                 "0.05\t1200.0000\t1350.0000\t12345.6\n"
                                 "run7\t12\tscan=12 merged\t1267.5000\t500.5017\t2,3\tPos\t0\t\t\t\t\t\t1140.0000\t"
                                 "1380.0000\t10.0\n");
}

TEST(AssignmentsTable, TheColumnsAreTheSameForEveryInput) {
  for (MSFileFormat format : {ms2, bms2, cms2, mzXML, mzData, mzML}) {
    RunRecord record;
    record.setDataFormat(format);
    Spectrum scan = scanOf(1, 90.0f, 500.0, {2});
    record.addScan(scan, false);
    const std::string table = tableOf(record);
    EXPECT_EQ(table.rfind(kHeader, 0), 0u) << table;
    const bool seconds = format == mzXML || format == mzData || format == mzML;
    EXPECT_NE(table.find(seconds ? "\t90.0000\t" : "\t5400.0000\t"), std::string::npos) << table;
  }
}

// The mass accuracy is taken against the feature's own isotope peak nearest to
// the precursor, whatever m/z the scan was given.
TEST(AssignmentsTable, FeatureErrorAgainstTheNearestIsotopePeak) {
  struct Case {
    double precursor;
    int charge;
    double featureMono;
    bool known;
    double ppm;
    long long isotope;
  } cases[] = {
      {500.0050, 2, 500.0, true, 10.0, 0},        // on the monoisotopic peak, 10 ppm high
      {500.5017, 2, 500.0, true, 0.05, 1},        // the second peak
      {501.0034, 2, 500.0, true, 0.10, 2},        // the third
      {499.9950, 2, 500.0, true, -10.0, 0},       // below the first peak: against it
      {400.0, 3, 399.665, true, 1.375, 1},        // 399.665 + 0.33445
      {500.0, 0, 500.0, false, 0, 0},             // no charge
      {0.0, 2, 500.0, false, 0, 0},               // no precursor
      {500.0, 2, std::nan(""), false, 0, 0},      // no feature m/z
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.precursor);
    const FeatureError e = featureError(c.precursor, featureOf(c.charge, c.featureMono, 0, 0, 0));
    EXPECT_EQ(e.known, c.known);
    if (!c.known) continue;
    EXPECT_NEAR(e.ppm, c.ppm, 0.01);
    EXPECT_EQ(e.isotope, c.isotope);
  }
}

TEST(AssignmentsTable, RunNameFromTheDataFile) {
  const struct {
    const char* given;
    const char* data;
    const char* name;
  } cases[] = {
      {"", "data/BSA1.mzML.gz", "BSA1"}, {"", "run.ms2", "run"},     {"", "/x/a.b.mzXML", "a.b"},
      {"", "noending", "noending"},       {"", ".hidden", ".hidden"}, {"given", "run.ms2", "given"},
  };
  for (const auto& c : cases) EXPECT_EQ(runNameOf(c.given, c.data), c.name) << c.data;
}

// The same scans as an ms2 and as an mzML run, with the same feature table:
// the two tables have the same columns and rows, so they stack.
TEST(AssignmentsTable, Ms2AndMzmlRunsOfTheSameScansStack) {
  std::vector<FixtureSpectrum> spectra = threeSpectra();
  spectra[2].rt = 63.0;  // 1.05 minutes, exact in an ms2 file's four decimals
  writeText(tempPath("run.mzML"), makeMzml(spectra));
  writeText(tempPath("run.ms2"),
            "S\t6\t6\t500.0000\nI\tRTime\t1.0250\nZ\t2\t999.0000\n150.2500 10\n250.7500 20\n"
            "S\t8\t8\t600.2500\nI\tRTime\t1.0500\nZ\t2\t1199.4927\nZ\t3\t1798.7355\n300.5000 7.5\n");
  // Table times are minutes, turned into the data file's unit.
  writeText(tempPath("run.features.tsv"), "mz\tcharge\trtStart\trtEnd\tintensityApex\n500.0\t2\t1.0\t1.1\t1000\n");
  std::string tables[2];
  const char* const data[2] = {"run.ms2", "run.mzML"};
  for (int i = 0; i < 2; i++) {
    const Result r = runPelorin({"--assignments", tempPath("table.tsv"), tempPath("run.features.tsv"),
                                 tempPath(data[i]), tempPath("pos.ms2"), tempPath("neg.ms2")});
    ASSERT_EQ(r.status, 0) << r.out;
    tables[i] = readText(tempPath("table.tsv"));
  }
  EXPECT_EQ(tables[0].rfind(kHeader, 0), 0u) << tables[0];
  // The same but for the mzML file's own ids.
  const std::string ids[] = {"controllerType=0 controllerNumber=1 scan=6", "controllerType=0 controllerNumber=1 scan=8"};
  std::string withoutIds = tables[1];
  for (const std::string& id : ids) {
    const size_t at = withoutIds.find("\t" + id + "\t");
    ASSERT_NE(at, std::string::npos) << tables[1];
    withoutIds.erase(at + 1, id.size());
  }
  EXPECT_EQ(tables[0], withoutIds);
  EXPECT_NE(tables[0].find("_run\t6\t\t61.5000\t500.0000\t2\tPos\t2\t500.0000\t0\t"), std::string::npos) << tables[0];
  EXPECT_NE(tables[0].find("_run\t8\t\t63.0000\t600.2500\t2,3\tNeg\t"), std::string::npos) << tables[0];
  for (const char* name : {"run.mzML", "run.ms2", "run.features.tsv", "table.tsv", "pos.ms2", "neg.ms2"})
    std::remove(tempPath(name).c_str());
}

}  // namespace
