#include "features/FeatureSource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "match/Matcher.h"
#include "MSObject.h"
#include "MzmlFixture.h"
#include "run/MatchRun.h"
#include "TestFiles.h"

namespace {

const std::string kFeatures = std::string(PELORIN_TEST_DATA) + "/features/";
const std::string kCutMzXml = std::string(PELORIN_TEST_DATA) + "/../cli/features_featurexml/BSA1.cut.mzXML";

TEST(FeatureSource, FilesAreRecognisedByContent) {
  const std::string dinosaurHeader =
      "mz\tmostAbundantMz\tcharge\trtStart\trtApex\trtEnd\tfwhm\tnIsotopes\tnScans\taveragineCorr\tmass\tmassCalib\t"
      "intensityApex\tintensitySum\n";
  struct Case {
    const char* name;
    std::string content;
    FeatureFileKind kind;
  } cases[] = {
      {"DV file", "S\t1\t0.5\trun\nP\t1000.0\t2\t100\t501.5\t501.0-503.0\t0\tnone\t0.9\n", FeatureFileKind::Dv},
      {"empty file", "", FeatureFileKind::Dv},
      {"featureXML", "<?xml version=\"1.0\"?>\n<featureMap version=\"1.9\">\n", FeatureFileKind::FeatureXml},
      {"featureXML with a byte-order mark", "\xEF\xBB\xBF\n<featureMap>", FeatureFileKind::FeatureXml},
      {"other XML", "<?xml version=\"1.0\"?>\n<mzXML>\n", FeatureFileKind::Dv},
      {"Dinosaur table", dinosaurHeader, FeatureFileKind::FeatureTable},
      {"CR LF table header", "mz\tcharge\trtStart\trtEnd\tintensity\r\n", FeatureFileKind::FeatureTable},
      // A needed column missing: still a table, so that the reader can say which.
      {"table lacking columns", "mz\tcharge\n", FeatureFileKind::FeatureTable},
      {"one column name only", "mz\tsomething\n", FeatureFileKind::Dv},
      {"names in the second line", "x\ty\nmz\tcharge\n", FeatureFileKind::Dv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recogniseFeatureFile(writeTemp("f", c.content).c_str()), c.kind);
  }
  // What is not a regular file is left to the DV reader, untouched: a pipe
  // would lose what was looked at, and must not be waited on.
  EXPECT_EQ(recogniseFeatureFile(tempPath("missing").c_str()), FeatureFileKind::Dv);
  EXPECT_EQ(recogniseFeatureFile(::testing::TempDir().c_str()), FeatureFileKind::Dv);
  const std::string fifo = tempPath("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(recogniseFeatureFile(fifo.c_str()), FeatureFileKind::Dv);
}

// A spectrum file that can hold MS1 scans is told by its content, whatever
// the reader's name rules make of it; a DV file under a spectrum file's name,
// and spectrum files without MS1 scans, stay with the DV reader as before.
TEST(FeatureSource, SpectrumFilesAreRecognisedByContent) {
  FixtureSpectrum ms1Scan;
  ms1Scan.id = "scan=1";
  ms1Scan.rt = 60;
  ms1Scan.mz = {500.0, 500.5};
  ms1Scan.intensity = {100, 50};
  const std::string mzml = makeMzml({ms1Scan});
  const std::string dv = "S\t1\t0.5\trun\nP\t1000.0\t2\t100\t501.5\t501.0-503.0\t0\tnone\t0.9\n";
  const std::string ms1Text = "H\tCreationDate\tnow\nS\t1\t1\nI\tRTime\t1.5\n500.0 100\n";
  const std::string mzxml = "<?xml version=\"1.0\"?>\n<!-- written by hand -->\n<mzXML xmlns=\"x\">\n<msRun>\n";
  std::string bms1Path = tempPath("run.bms1");
  {
    MSObject run;
    Spectrum spec;
    spec.setScanNumber(1);
    spec.setScanNumber(1, true);
    spec.setRTime(1.5f);
    spec.setFileType(MS1);
    spec.add(500.0, 100.0f);
    run.add(spec);
    MSReader writer;
    writer.writeFile(bms1Path.c_str(), bms1, run);
  }
  struct Case {
    const char* name;
    std::string content;
    FeatureFileKind kind;
  } cases[] = {
      {"run.mzML", mzml, FeatureFileKind::SpectrumFile},
      {"run.mzML.gz", gzipText(mzml), FeatureFileKind::SpectrumFile},
      {"mzml-without-ending", mzml, FeatureFileKind::SpectrumFile},
      {"run.mzXML", mzxml, FeatureFileKind::SpectrumFile},
      {"run.mzData", "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\">\n", FeatureFileKind::SpectrumFile},
      {"run.ms1", ms1Text, FeatureFileKind::SpectrumFile},
      {"run.ms1.gz", gzipText(ms1Text), FeatureFileKind::SpectrumFile},
      {"dv.ms1", dv, FeatureFileKind::Dv},
      {"dv.mzXML", dv, FeatureFileKind::Dv},
      {"dv.mzML.gz", gzipText(dv), FeatureFileKind::Dv},
      {"run.ms2", "H\tCreationDate\tnow\nS\t1\t1\t500.0\n500.0 100\n", FeatureFileKind::Dv},
      {"mzxml-without-ending", mzxml, FeatureFileKind::Dv},  // not a file the reader takes
      {"run.raw", mzxml, FeatureFileKind::Dv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recogniseFeatureFile(writeTemp(c.name, c.content).c_str()), c.kind);
  }
  EXPECT_EQ(recogniseFeatureFile(bms1Path.c_str()), FeatureFileKind::SpectrumFile);
}

// The other unit is taken only when it makes the spans fit.
TEST(FeatureSource, DvTimesInTheOtherUnit) {
  const struct {
    const char* name;
    TimeSpan dv, data;
    double factor;
  } cases[] = {
      {"same unit", {10, 50, true}, {11, 52, true}, 1},
      {"minutes against seconds", {25.02, 41.66, true}, {1504, 2499, true}, 60},
      {"seconds against minutes", {1504, 2499, true}, {25.02, 41.66, true}, 1 / 60.0},
      {"both from 0", {0.1, 90, true}, {5, 5400, true}, 60},
      {"part of the run in minutes", {25, 35, true}, {1500, 2500, true}, 60},
      {"one minute of an hour, same unit", {30, 31, true}, {0, 60, true}, 1},
      {"ten times", {10, 100, true}, {100, 1000, true}, 1},
      {"one DV scan", {12, 12, true}, {600, 900, true}, 1},
      {"no DV scans", {0, 0, false}, {600, 900, true}, 1},
      {"no MS/MS scan", {10, 15, true}, {0, 0, false}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(dvTimeFactor(c.dv, c.data), c.factor);
  }
}

TEST(FeatureSource, SecondsFormats) {
  for (MSFileFormat f : {mzXML, mzData, mzML}) EXPECT_TRUE(timesInSeconds(f)) << f;
  for (MSFileFormat f : {ms1, ms2, bms2, cms2, raw, unknownFormat}) EXPECT_FALSE(timesInSeconds(f)) << f;
}

std::string load(cPersistPep& store, const std::string& features, const std::string& data) {
  testing::internal::CaptureStdout();
  loadFeatures(store, features.c_str(), data.c_str(), 1);
  return testing::internal::GetCapturedStdout();
}

// The same four features as a DV file, a Dinosaur table, a Biosaur2 table and
// a featureXML (in seconds) give the same store and the same Pos and Neg files
// on an ms2 data file (minutes).
TEST(FeatureSource, EveryFeatureSourceGivesTheMatchesOfItsDvFile) {
  setMatcherDefaults();
  const std::string data = kFeatures + "run.ms2";
  std::string dvPos, dvNeg;
  std::vector<std::string> files;
  for (const char* name : {"run.dv", "run.dinosaur.tsv", "run.biosaur2.tsv", "run.featureXML"}) {
    files.push_back(kFeatures + name);
  }
  // gzip-compressed, each reads as the file inside it.
  for (size_t i = 0; i < 4; i++) files.push_back(writeTemp(std::to_string(i) + ".gz", gzipText(readText(files[i]))));
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    cPersistPep store;
    EXPECT_EQ(load(store, name, data),
              "Persistent PIDs: 4\nAfter removing contaminants: 3\nFrom range 600 to 8000: 2\n");
    ASSERT_EQ(store.getRejects().size(), 2u);
    EXPECT_FLOAT_EQ(store.getRejects()[0].lastRTime, 40.0f);  // the contaminant, 35 minutes long
    EXPECT_NEAR(store.getRejects()[1].monoMass, 500.0, 1e-9);

    const std::string pos = tempPath("pos.ms2"), neg = tempPath("neg.ms2");
    testing::internal::CaptureStdout();
    EXPECT_EQ(matchMS2(store, data.c_str(), pos.c_str(), neg.c_str()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("3 scans had no visible parental distribution.\n2 scans had a single"), std::string::npos);
    if (dvPos.empty()) {
      dvPos = readText(pos);
      dvNeg = readText(neg);
      EXPECT_NE(dvPos.find("I\tEZ\t2\t1001.0073\t11.0000\t15000.0\nZ\t2\t1001.0073\n"), std::string::npos);
      EXPECT_NE(dvPos.find("I\tEZ\t3\t2101.0073\t21.0000\t20000.0\nZ\t3\t2101.0073\n"), std::string::npos);
    } else {
      EXPECT_EQ(readText(pos), dvPos);
      EXPECT_EQ(readText(neg), dvNeg);
    }
  }
}

// A gzip feature file cut short: the features before the cut, and one message
// about the compressed data.
TEST(FeatureSource, CutGzipFeatureFilesSayItOnce) {
  setMatcherDefaults();
  for (const char* name : {"run.dv", "run.dinosaur.tsv", "run.featureXML"}) {
    SCOPED_TRACE(name);
    const std::string gz = gzipText(readText(kFeatures + name));
    const std::string path = writeTemp(std::string(name) + ".gz", gz.substr(0, gz.size() - 5));
    cPersistPep store;
    const std::string out = load(store, path, kFeatures + "run.ms2");
    const std::string said = "Error! The compressed data of " + path + " are cut off at byte";
    EXPECT_EQ(out.find(said), 0u) << out;
    EXPECT_EQ(out.find(said, 1), std::string::npos) << out;
    EXPECT_NE(out.find("From range 600 to 8000: 2\n"), std::string::npos) << out;
  }
}

// The store's contaminant length is in the data file's unit (the run turns
// -c minutes into it first): table minutes become seconds before the
// contaminant filter sees them.
TEST(FeatureSource, TimesFollowTheDataFile) {
  cPersistPep store;
  load(store, kFeatures + "run.dinosaur.tsv", kCutMzXml);
  ASSERT_EQ(store.size(), 0);  // 120 s and more is above the default 30
  store.setCONTAM(200);
  EXPECT_EQ(load(store, kFeatures + "run.dinosaur.tsv", kCutMzXml),
            "Persistent PIDs: 4\nAfter removing contaminants: 3\nFrom range 600 to 8000: 2\n");
  EXPECT_FLOAT_EQ(store.at(0).firstRTime, 600.0f);
  EXPECT_FLOAT_EQ(store.at(0).bestRTime, 660.0f);
  EXPECT_FLOAT_EQ(store.at(0).lastRTime, 720.0f);

  // A data file that cannot be opened is reported by the match run, not here;
  // a pipe is not opened at all (its writer would see it closed, its first
  // bytes would be lost).
  store.setCONTAM(30);
  const std::string fifo = tempPath("data.mzXML");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& data : {tempPath("missing.data"), fifo}) {
    EXPECT_EQ(load(store, kFeatures + "run.featureXML", data),
              "Persistent PIDs: 4\nAfter removing contaminants: 3\nFrom range 600 to 8000: 2\n");
    EXPECT_FLOAT_EQ(store.at(0).firstRTime, 10.0f);
  }
}

}  // namespace
