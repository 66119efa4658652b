#include "features/FeatureTableReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/Matcher.h"
#include "TestFiles.h"

namespace {

const std::string kFeatures = std::string(PELORIN_TEST_DATA) + "/features/";

// The printed text replaces what out held before, so one string can serve several reads. The times
// of the table are multiplied by timeScale: 60.0 turns 10 minutes into 600 seconds.
std::vector<realPep> readTable(const std::string& path, double timeScale, std::string& out) {
  // GoogleTest allows one capture of standard output at a time, so the capture is closed again
  // below before the caller runs an assertion or starts another read.
  testing::internal::CaptureStdout();
  std::vector<realPep> features = readFeatureTable(path.c_str(), timeScale);
  out = testing::internal::GetCapturedStdout();
  return features;
}

TEST(FeatureTableReader, DinosaurAndBiosaur2ColumnsAreFoundByName) {
  std::string out;
  // Dinosaur: mostAbundantMz gives the base peak; times stay in minutes.
  std::vector<realPep> d = readTable(kFeatures + "run.dinosaur.tsv", 1.0, out);
  EXPECT_EQ(out, "");
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].charge, 2);
  EXPECT_NEAR(d[0].monoMass, 1000.0, 1e-9);
  EXPECT_DOUBLE_EQ(d[0].basePeak, 501.5);
  EXPECT_FLOAT_EQ(d[0].firstRTime, 10.0f);
  EXPECT_FLOAT_EQ(d[0].bestRTime, 11.0f);
  EXPECT_FLOAT_EQ(d[0].lastRTime, 12.0f);
  EXPECT_FLOAT_EQ(d[0].bestIntensity, 7000.0f);
  EXPECT_FLOAT_EQ(d[0].summedIntensity, 15000.0f);
  EXPECT_EQ(d[0].numScans, 3);
  EXPECT_NEAR(d[1].monoMass, 2100.0, 1e-9);
  EXPECT_EQ(d[1].charge, 3);

  // Biosaur2: other order, more columns, no mostAbundantMz; minutes to seconds.
  std::vector<realPep> b = readTable(kFeatures + "run.biosaur2.tsv", 60.0, out);
  EXPECT_EQ(out, "");
  ASSERT_EQ(b.size(), 4u);
  EXPECT_NEAR(b[0].monoMass, 1000.0, 1e-9);
  // With no column for the most abundant peak, the base peak falls back to the feature's m/z:
  // 1000.0 / 2 plus a proton of 1.00727649 gives 501.00727649.
  EXPECT_DOUBLE_EQ(b[0].basePeak, 501.00727649);
  EXPECT_FLOAT_EQ(b[0].firstRTime, 600.0f);
  EXPECT_FLOAT_EQ(b[0].bestRTime, 660.0f);
  EXPECT_FLOAT_EQ(b[0].lastRTime, 720.0f);
  EXPECT_FLOAT_EQ(b[0].bestIntensity, 7000.0f);
  EXPECT_FLOAT_EQ(b[0].summedIntensity, 15000.0f);
}

// Each table holds one row and lacks columns that are filled from those present. The apex time
// becomes the midpoint, (10 + 12) / 2 = 11 or (10 + 13) / 2 = 11.5; a single intensity serves as
// both best and summed value; a mass of 1000.0 at charge 2 gives the m/z 501.00727649.
TEST(FeatureTableReader, SmallestTablesAndTheirFallbacks) {
  struct Case {
    const char* name;
    const char* text;
    double monoMass, basePeak, best, summed;
    float bestRTime;
  } cases[] = {
      // No apex column: the best retention time lies midway.
      {"one intensity", "mz\tcharge\trtStart\trtEnd\tintensity\n501.00727649\t2\t10\t12\t800\n", 1000.0, 501.00727649,
       800, 800, 11.0f},
      // A mass column instead of the m/z; CR LF line ends; names in any case.
      {"mass only", "MASS\tCharge\tRTSTART\trtend\tIntensitySum\r\n1000.0\t2\t10\t13\t900\r\n", 1000.0,
       501.00727649, 900, 900, 11.5f},
      {"apex only", "mz\tcharge\trtStart\trtApex\trtEnd\tintensityApex\n501.00727649\t2\t10\t10.5\t12\t70\n", 1000.0,
       501.00727649, 70, 70, 10.5f},
      {"byte-order mark", "\xEF\xBB\xBFmz\tcharge\trtStart\trtEnd\tintensity\n501.00727649\t2\t10\t12\t800\n", 1000.0,
       501.00727649, 800, 800, 11.0f},
      // Blanks around values, a '+', a real charge with no fraction, a blank last line.
      {"loose numbers", "mz\tcharge\trtStart\trtEnd\tintensity\n 501.00727649 \t2.0\t+10\t12\t8e2\n\n", 1000.0,
       501.00727649, 800, 800, 11.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::vector<realPep> f = readTable(writeTemp("t.tsv", c.text), 1.0, out);
    EXPECT_EQ(out, "");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NEAR(f[0].monoMass, c.monoMass, 1e-9);
    EXPECT_NEAR(f[0].basePeak, c.basePeak, 1e-9);
    EXPECT_FLOAT_EQ(f[0].bestIntensity, static_cast<float>(c.best));
    EXPECT_FLOAT_EQ(f[0].summedIntensity, static_cast<float>(c.summed));
    EXPECT_FLOAT_EQ(f[0].bestRTime, c.bestRTime);
    EXPECT_EQ(f[0].charge, 2);
  }
}

TEST(FeatureTableReader, UnusableRowsAreNamedAndSkipped) {
  const std::string header = "mz\tcharge\trtStart\trtApex\trtEnd\tintensityApex\n";
  const std::string good = "501.00727649\t2\t10\t11\t12\t700\n";
  // One message is expected per row, for one fault: the row of four fields lacks intensityApex as
  // well, yet only rtEnd is named. 1e39 and -4e38 lie beyond the largest float, about 3.4e38, and
  // 1e308 at charge 3 beyond the largest double, about 1.8e308.
  struct Case {
    const char* row;
    const char* message;  // after "<file>: line 3: "
  } cases[] = {
      {"abc\t2\t10\t11\t12\t700", "column mz: not a number (\"abc\")"},
      {"501.0\t2\t10\t11\t12\t700x", "column intensityApex: not a number (\"700x\")"},
      {"501.0\t0\t10\t11\t12\t700", "column charge: 0 or below (\"0\")"},
      {"501.0\t-2\t10\t11\t12\t700", "column charge: 0 or below (\"-2\")"},
      {"501.0\t2.5\t10\t11\t12\t700", "column charge: not a whole number (\"2.5\")"},
      {"501.0\t2\t10\t11\t12\tNaN", "column intensityApex: NaN (\"NaN\")"},
      {"501.0\t2\t10\tinf\t12\t700", "column rtApex: not finite (\"inf\")"},
      {"501.0\t2\t10\t11\t9\t700", "column rtEnd: before rtStart (9 < 10)"},
      {"501.0\t2\t\t11\t12\t700", "column rtStart: empty"},
      {"501.0\t2\t10\t11", "column rtEnd: missing (the row has 4 fields)"},
      {"501.0\t2\t1e999\t11\t12\t700", "column rtStart: out of range (\"1e999\")"},
      // What the store cannot hold is refused as NaN is: charges as in DV files,
      // intensities and times beyond single precision.
      {"70.0\t101\t10\t11\t12\t700", "column charge: above 100 (\"101\")"},
      {"501.0\t2\t10\t11\t12\t1e39", "column intensityApex: beyond single precision (\"1e39\")"},
      {"501.0\t2\t10\t-4e38\t12\t700", "column rtApex: beyond single precision (\"-4e38\")"},
      {"1e308\t3\t10\t11\t12\t700", "column mz: a mass beyond double precision at charge 3 (\"1e308\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const std::string path = writeTemp("bad.tsv", header + good + c.row + "\n" + good);
    std::string out;
    std::vector<realPep> f = readTable(path, 1.0, out);
    EXPECT_EQ(f.size(), 2u);
    EXPECT_EQ(out, path + ": line 3: " + c.message + "; row skipped.\n");
  }
}

// Times are held to single precision once they are in the data file's unit.
TEST(FeatureTableReader, TimesBeyondSinglePrecisionOnlyOnceScaled) {
  // 1e37 fits a float but 1e37 x 60 = 6e38 does not, so the same row is kept at scale 1.0 and
  // refused at 60.0. Its charge of 100 is the highest accepted.
  const std::string path =
      writeTemp("scaled.tsv", "mz\tcharge\trtStart\trtEnd\tintensity\n501.0\t100\t10\t1e37\t700\n");
  std::string out;
  EXPECT_EQ(readTable(path, 1.0, out).size(), 1u);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(readTable(path, 60.0, out).empty());
  // Only the start is compared, because a table whose one row is skipped also gets the closing
  // line about no usable feature. The message quotes 1e37 as written, not the scaled time.
  EXPECT_EQ(out.find(path + ": line 2: column rtEnd: beyond single precision (\"1e37\"); row skipped.\n"), 0u) << out;
}

// A gzip-compressed table reads as the table inside it.
TEST(FeatureTableReader, GzipTables) {
  const std::string plain = readText(kFeatures + "run.dinosaur.tsv");
  std::string out;
  std::vector<realPep> expected = readTable(kFeatures + "run.dinosaur.tsv", 1.0, out);
  std::vector<realPep> got = readTable(writeTemp("run.tsv.gz", gzipText(plain)), 1.0, out);
  EXPECT_EQ(out, "");
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].monoMass, expected[i].monoMass);
    EXPECT_EQ(got[i].lastRTime, expected[i].lastRTime);
  }
  // Cut short: the rows before the cut, and the message about the compressed data.
  const std::string gz = gzipText(plain);
  // A gzip file ends in eight bytes, the CRC-32 and then the length. Dropping the last four leaves
  // the compressed rows whole, so every row is still expected along with the message.
  const std::string cut = writeTemp("cut.tsv.gz", gz.substr(0, gz.size() - 4));
  EXPECT_EQ(readTable(cut, 1.0, out).size(), expected.size());
  EXPECT_EQ(out.find("Error! The compressed data of " + cut + " are cut off at byte"), 0u) << out;
}

// Missing columns are separated by semicolons in the message, while the three intensity columns,
// of which one is enough, are joined into a single entry.
TEST(FeatureTableReader, TablesWithoutUsableFeatures) {
  struct Case {
    const char* text;
    const char* message;  // after "<file>: "
  } cases[] = {
      {"mz\tcharge\tintensity\n501.0\t2\t700\n", "line 1: no column rtStart; rtEnd; the table gives no feature.\n"},
      {"mass\tnScans\trtStart\trtEnd\n1000\t3\t10\t12\n",
       "line 1: no column charge; intensityApex, intensitySum or intensity; the table gives no feature.\n"},
      {"mz\tcharge\trtStart\trtEnd\tintensity\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = writeTemp("none.tsv", c.text);
    std::string out;
    EXPECT_TRUE(readTable(path, 1.0, out).empty());
    // An empty message stands for a header without complaint: the file name and colon are then
    // left out too, and only the closing line is expected.
    EXPECT_EQ(out, (c.message[0] != '\0' ? path + ": " + c.message : "") + "No usable feature in " + path + ".\n");
  }
}

TEST(FeatureTableReader, AFloodOfBadRowsIsCutShort) {
  std::string text = "mz\tcharge\trtStart\trtEnd\tintensity\n";
  for (int i = 0; i < 25; i++) text += "x\t2\t10\t12\t700\n";
  const std::string path = writeTemp("flood.tsv", text);
  std::string out;
  EXPECT_TRUE(readTable(path, 1.0, out).empty());
  const std::string row = ": column mz: not a number (\"x\"); row skipped.\n";
  EXPECT_EQ(out.find(path + ": line 2" + row), 0u);
  EXPECT_NE(out.find(path + ": line 21" + row), std::string::npos);
  EXPECT_EQ(out.find(path + ": line 22" + row), std::string::npos);
  EXPECT_NE(out.find(path + ": 5 more skipped without a message (25 skipped in all).\nNo usable feature in " + path),
            std::string::npos);
}

}  // namespace
