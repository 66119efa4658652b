// pelorin-features as a program: files in, a DV file out that pelorin reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "features/PersistPep.h"
#include "ModelSpectra.h"
#include "MSObject.h"
#include "MSReader.h"
#include "TestFiles.h"
#include "UnderSanitizer.h"

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs the program; returns its exit status, with its standard error in err.
int runFeatures(const std::string& args, std::string* err = nullptr) {
  const std::string errPath = tempPath("stderr.txt");
  const std::string command = quoted(PELORIN_FEATURES_BINARY) + " " + args + " >/dev/null 2>" + quoted(errPath);
  const int raw = std::system(command.c_str());
  if (err) *err = readText(errPath);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

const std::vector<PlantedDistribution> kPlanted = {
    {1234.6, 2, 4e5}, {2010.9, 3, 2e5}, {850.42, 1, 1e5}, {3300.7, 4, 3e5}, {4100.2, 5, 2e5}, {5022.8, 6, 2e5}};

// Six MS1 scans (numbers 1 to 6, 10 to 10.5 minutes) holding the planted
// distributions among noise, written as ms1 text; profile points when asked.
std::string writeModelRun(const std::string& name, bool profile) {
  std::mt19937 rng(17);
  MSObject run;
  for (int scan = 1; scan <= 6; ++scan) {
    std::vector<Peak_T> peaks;
    for (const PlantedDistribution& d : kPlanted) plant(peaks, d, rng);
    addNoise(peaks, 300, 300, 1500, 100, 2000, rng);
    sortByMz(peaks);
    if (profile) peaks = profileOf(peaks, 0.008, 0.002);
    Spectrum spec;
    spec.setScanNumber(scan);
    spec.setScanNumber(scan, true);
    spec.setRTime(static_cast<float>(10.0 + 0.1 * (scan - 1)));
    spec.setFileType(MS1);
    for (Peak_T& p : peaks) spec.add(p);
    run.add(spec);
  }
  const std::string path = tempPath(name);
  MSReader writer;
  writer.setPrecision(1, 5);
  writer.writeFile(path.c_str(), ms1, run);
  return path;
}

// An ms2 file of one-peak MS/MS scans at 10.25 minutes, one per (scan number,
// precursor m/z).
std::string writeMsmsRun(const std::string& name, const std::vector<std::pair<int, double>>& precursors) {
  MSObject msms;
  for (const auto& [scan, mz] : precursors) {
    Spectrum spec;
    spec.setScanNumber(scan);
    spec.setScanNumber(scan, true);
    spec.setRTime(10.25f);
    spec.setMZ(mz);
    spec.setFileType(MS2);
    spec.add(200.0, 10.0f);
    msms.add(spec);
  }
  const std::string path = tempPath(name);
  MSReader writer;
  writer.writeFile(path.c_str(), ms2, msms);
  return path;
}

void expectPlantedInEveryScan(const std::string& dv) {
  cPersistPep store;
  store.readDV(dv.c_str());
  ASSERT_EQ(store.getScans().size(), 6u);
  for (const sScan& scan : store.getScans()) {
    for (const PlantedDistribution& d : kPlanted) {
      bool found = false;
      for (const sPep& p : scan.peptides)
        found = found || (p.charge == d.charge && std::fabs(p.monoMass - d.monoMass) < d.monoMass * 10e-6);
      EXPECT_TRUE(found) << "scan " << scan.scanNumber << ": " << d.monoMass << " at charge " << d.charge;
    }
  }
}

TEST(FeatureRun, WritesTheSameDvFileWhateverTheThreadsAndPelorinMatchesWithIt) {
  const std::string data = writeModelRun("run.ms1", false);
  const std::string one = tempPath("one.dv");
  const std::string four = tempPath("four.dv");
  ASSERT_EQ(runFeatures("--threads 1 " + quoted(data) + " " + quoted(one)), 0);
  ASSERT_EQ(runFeatures("--threads 4 " + quoted(data) + " " + quoted(four)), 0);
  EXPECT_EQ(readText(one), readText(four));
  EXPECT_EQ(readText(one).substr(0, 12), "S\t1\t10.0000\t");
  expectPlantedInEveryScan(one);

  // An MS/MS scan at the charge 3 distribution's monoisotopic m/z, and one at
  // nothing: pelorin gives the first the charge and mass, the second stays as it was.
  const std::string ms2Path = writeMsmsRun("msms.ms2", {{100, monoMzOf(kPlanted[1])}, {101, 1111.11}});
  const std::string pos = tempPath("pos.ms2");
  const std::string neg = tempPath("neg.ms2");
  const std::string command = quoted(PELORIN_BINARY) + " " + quoted(one) + " " + quoted(ms2Path) + " " +
                              quoted(pos) + " " + quoted(neg) + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string matched = readText(pos);
  EXPECT_NE(matched.find("S\t100\t"), std::string::npos) << matched;
  EXPECT_NE(matched.find("Z\t3\t"), std::string::npos) << matched;
  EXPECT_EQ(matched.find("S\t101\t"), std::string::npos) << matched;
  EXPECT_NE(readText(neg).find("S\t101\t"), std::string::npos);
}

TEST(FeatureRun, ProfileScansAreCentroidedFirst) {
  const std::string data = writeModelRun("profile.ms1", true);
  const std::string dv = tempPath("profile.dv");
  for (const char* mode : {"", "--peaks profile "}) {
    ASSERT_EQ(runFeatures(std::string(mode) + quoted(data) + " " + quoted(dv)), 0) << mode;
    expectPlantedInEveryScan(dv);
  }
  // Forced to centroid mode, the points are taken as they are; the run still completes.
  ASSERT_EQ(runFeatures("--peaks centroid " + quoted(data) + " " + quoted(dv)), 0);
  cPersistPep store;
  store.readDV(dv.c_str());
  ASSERT_EQ(store.getScans().size(), 6u);
}

TEST(FeatureRun, BadInputAndCommandLines) {
  const std::string ms2Path = writeMsmsRun("only.ms2", {{5, 300.0}});
  const std::string out = tempPath("out.dv");
  const std::string unknown = writeTemp("notes.txt", "just some text\n");
  const std::string fifo = tempPath("pipe.mzXML");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string data = writeModelRun("ok.ms1", false);

  struct Case {
    std::string args;
    int status;
    const char* message;  // in standard error
  };
  const Case cases[] = {
      {quoted(ms2Path) + " " + quoted(out), 0, "holds no MS1 scans"},
      {quoted(unknown) + " " + quoted(out), 1, "not a data file"},
      {quoted("/nonexistent/run.ms1") + " " + quoted(out), 1, "cannot open data file"},
      {quoted(::testing::TempDir()) + " " + quoted(out), 1, "is a folder"},
      {quoted(fifo) + " " + quoted(out), 1, "is not a regular file"},
      {quoted(data) + " /nonexistent/out.dv", 1, "cannot write"},
      {quoted(data), 2, "Two file names"},
      {"--ppm 0 " + quoted(data) + " " + quoted(out), 2, "Bad value for --ppm"},
      {"--charges 3-2 " + quoted(data) + " " + quoted(out), 2, "Bad value for --charges"},
      {"--threads " + quoted(data) + " " + quoted(out), 2, "Bad value for --threads"},
      {"--min-correlation 1.5 " + quoted(data) + " " + quoted(out), 2, "Bad value"},
      {"--peaks maybe " + quoted(data) + " " + quoted(out), 2, "Bad value for --peaks"},
      {"--colour red " + quoted(data) + " " + quoted(out), 2, "Unknown option --colour"},
  };
  for (const Case& c : cases) {
    std::remove(out.c_str());
    std::string err;
    EXPECT_EQ(runFeatures(c.args, &err), c.status) << c.args;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.args << "\n" << err;
  }
  // The run without MS1 scans leaves an empty DV file, which pelorin reads as no scans.
  writeText(out, "stale");
  ASSERT_EQ(runFeatures(quoted(ms2Path) + " " + quoted(out)), 0);
  EXPECT_EQ(readText(out), "");
  EXPECT_EQ(runFeatures("--help"), 0);
}

// The real BSA run, from three files of the same scans: each gives a DV file of
// every MS1 scan with distributions in them, the same ones.
TEST(FeatureRun, RealRunGivesTheSameDistributionsFromEachFileOfIt) {
  const std::string dir = PELORIN_REAL_DATA;
  const std::string mzxml = dir + "/BSA1.msconvert.idx32.mzXML";
  if (readText(mzxml).empty()) GTEST_SKIP() << "no real data";
  // Each distribution as its scan's place in the file, charge and mass to 0.01 Da.
  auto distributions = [](const std::string& dv) {
    cPersistPep store;
    store.readDV(dv.c_str());
    std::set<std::tuple<size_t, int, long>> keys;
    for (size_t i = 0; i < store.getScans().size(); ++i)
      for (const sPep& p : store.getScans()[i].peptides) keys.insert({i, p.charge, std::lround(p.monoMass * 100)});
    return keys;
  };
  const std::string reference = tempPath("mzxml.dv");
  ASSERT_EQ(runFeatures(quoted(mzxml) + " " + quoted(reference)), 0);
  cPersistPep store;
  store.readDV(reference.c_str());
  ASSERT_EQ(store.getScans().size(), 564u);
  const auto expected = distributions(reference);
  EXPECT_GT(expected.size(), 564u * 20);
  // Written by other conversions, the files' numbers differ in the last digits
  // (32-bit m/z here, 64-bit there): all but a few near a threshold stay the same.
  for (const char* other : {"/BSA1.cms1", "/BSA1.mzML"}) {
    const std::string dv = tempPath("other.dv");
    ASSERT_EQ(runFeatures(quoted(dir + other) + " " + quoted(dv)), 0) << other;
    const auto found = distributions(dv);
    size_t shared = 0;
    for (const auto& key : expected) shared += found.count(key);
    EXPECT_GE(static_cast<double>(shared), 0.99 * static_cast<double>(expected.size())) << other;
    EXPECT_GE(static_cast<double>(shared), 0.99 * static_cast<double>(found.size())) << other;
  }
}

}  // namespace

namespace {

// Too little memory ends a run with a message and a status, never a signal:
// here threads are refused (the run goes on with fewer), there a scan's
// distributions find no room (status 4).
TEST(FeatureRun, TooLittleMemoryEndsWithAMessage) {
#if defined(PELORIN_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
#else
  struct Case {
    std::string data;
    const char* threads;
    int limit;
  };
  std::vector<Case> cases = {{writeModelRun("limited.ms1", false), "8", 20000}};
  const std::string real = std::string(PELORIN_REAL_DATA) + "/BSA1.msconvert.idx32.mzXML";
  if (!readText(real).empty()) cases.push_back({real, "2", 30000});
  const std::string out = tempPath("limited.dv");
  const std::string errPath = tempPath("limited.err");
  for (const Case& c : cases) {
    const std::string command = "ulimit -v " + std::to_string(c.limit) + "; " + quoted(PELORIN_FEATURES_BINARY) +
                                " --threads " + c.threads + " " + quoted(c.data) + " " + quoted(out) +
                                " >/dev/null 2>" + quoted(errPath);
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << c.data;
    const int status = WEXITSTATUS(raw);
    EXPECT_TRUE(status == 0 || status == 4) << c.data << ": " << status;
    if (status != 0) {
      EXPECT_NE(readText(errPath).find("pelorin-features: out of memory"), std::string::npos) << c.data;
    }
  }
#endif
}

}  // namespace
