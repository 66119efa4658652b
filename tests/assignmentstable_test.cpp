// The assignments table on a hand-made record: its header, the Neg row, one row
// per assigned feature, and the cells it leaves empty.
#include "AssignmentsTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

AssignedFeature featureOf(int charge, double monoMZ, float first, float last, float intensity) {
  AssignedFeature f;
  f.charge = charge;
  f.monoMZ = monoMZ;
  f.firstRTime = first;
  f.lastRTime = last;
  f.intensity = intensity;
  return f;
}

TEST(AssignmentsTable, RowsPerScanAndFeature) {
  RunRecord record;
  record.setDataFormat(ms2);
  Spectrum neg = scanOf(3, 20.5f, 700.25, {});
  record.addScan(neg, false);
  Spectrum pos = scanOf(12, 21.125f, 500.5017, {2, 3});
  record.addScan(pos, true);
  record.addFeature(featureOf(2, 500.0, 20.0f, 22.5f, 12345.6f));
  record.addFeature(featureOf(0, std::nan(""), 19.0f, 23.0f, 10.0f));  // charge 0: no m/z, no shift
  EXPECT_EQ(tableOf(record),
            "scan\trt_min\tprecursor_mz\tinstrument_charges\tset\tcharge\tmono_mz\tshift_ppm\tshift_isotopes\t"
            "feature_first_rt_min\tfeature_last_rt_min\tfeature_intensity\n"
            "3\t20.5000\t700.2500\t\tNeg\t\t\t\t\t\t\t\n"
            "12\t21.1250\t500.5017\t2,3\tPos\t2\t500.0000\t-1002.39\t-1\t20.0000\t22.5000\t12345.6\n"
            "12\t21.1250\t500.5017\t2,3\tPos\t0\t\t\t\t19.0000\t23.0000\t10.0\n");
}

// The unit follows setDataFormat: minutes for the ms2 family, seconds for the XML formats, in the
// scan's and the feature's columns alike.
TEST(AssignmentsTable, HeaderNamesTheDataFilesUnit) {
  struct Case {
    MSFileFormat format;
    const char* header;
  } cases[] = {
      {ms2, "scan\trt_min\t"}, {bms2, "scan\trt_min\t"}, {cms2, "scan\trt_min\t"},
      {mzXML, "scan\trt_sec\t"}, {mzData, "scan\trt_sec\t"}, {mzML, "scan\trt_sec\t"},
  };
  for (const Case& c : cases) {
    RunRecord record;
    record.setDataFormat(c.format);
    const std::string table = tableOf(record);
    EXPECT_EQ(table.rfind(c.header, 0), 0u) << table;
    // Skips the eight characters up to and including "rt_"; the three after them are the unit.
    const char* unit = c.header + 8;  // "min" or "sec"
    EXPECT_NE(table.find(std::string("feature_first_rt_") + std::string(unit, 3)), std::string::npos) << table;
    EXPECT_EQ(table.find('\n'), table.size() - 1);  // the header alone
  }
}

}  // namespace
