// Runs whose first name is not a DV file of the data file's unit: a spectrum
// file whose features are found in the run itself, and DV files whose times
// are in the other unit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ModelSpectra.h"
#include "MzmlFixture.h"
#include "TestFiles.h"

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct RunResult {
  std::string out, pos, neg;
};

// pelorin with the arguments and the two output names; out is standard output.
RunResult runPelorin(const std::string& args, const std::string& pos, const std::string& neg) {
  const std::string outPath = tempPath("onestep.stdout");
  const std::string command = quoted(PELORIN_BINARY) + " " + args + " " + quoted(pos) + " " + quoted(neg) + " >" +
                              quoted(outPath) + " 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return {readText(outPath), readText(pos), readText(neg)};
}

void makeDv(const std::string& data, const std::string& dv) {
  const std::string command = quoted(PELORIN_FEATURES_BINARY) + " " + quoted(data) + " " + quoted(dv) + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

const std::vector<PlantedDistribution> kPlanted = {
    {1234.6, 2, 4e5}, {2010.9, 3, 2e5}, {850.42, 1, 1e5}, {3300.7, 4, 3e5}, {1800.3, 2, 2e5}, {2422.8, 3, 2e5}};

// Ten MS1 scans, 6 s apart from 600 s, holding the planted distributions
// (each in a stretch of scans of its own) among noise; after each, MS/MS scans
// on a planted distribution's first or second peak, without a charge or with
// a wrong one, and one on noise.
std::string modelRunMzml() {
  std::mt19937 rng(23);
  std::vector<FixtureSpectrum> spectra;
  int number = 0;
  for (int cycle = 0; cycle < 10; ++cycle) {
    FixtureSpectrum ms1;
    ms1.id = "scan=" + std::to_string(++number);
    ms1.rt = 600 + 6 * cycle;
    std::vector<Peak_T> peaks;
    for (size_t d = 0; d < kPlanted.size(); ++d)
      if (static_cast<int>(d) <= cycle + 1 && cycle < static_cast<int>(d) + 6) plant(peaks, kPlanted[d], rng);
    addNoise(peaks, 200, 300, 1500, 100, 2000, rng);
    sortByMz(peaks);
    for (const Peak_T& p : peaks) {
      ms1.mz.push_back(p.mz);
      ms1.intensity.push_back(p.intensity);
    }
    spectra.push_back(ms1);
    for (int k = 0; k < 3; ++k) {
      const PlantedDistribution& d = kPlanted[static_cast<size_t>(cycle + k) % kPlanted.size()];
      FixtureSpectrum ms2;
      ms2.id = "scan=" + std::to_string(++number);
      ms2.level = 2;
      ms2.rt = ms1.rt + 1 + k;
      const double mz = k == 2 ? 733.3 : monoMzOf(d) + (k == 1 ? kAveragineSpacing / d.charge : 0);
      char ion[256];
      std::snprintf(ion, sizeof ion,
                    "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"%.5f\"/>", mz);
      ms2.selectedIon = ion;
      if (k == 1)
        ms2.selectedIon += "<cvParam cvRef=\"MS\" accession=\"MS:1000041\" name=\"charge state\" value=\"" +
                           std::to_string(d.charge + 1) + "\"/>";
      ms2.mz = {200.1, 300.2, 400.3};
      ms2.intensity = {10, 20, 30};
      spectra.push_back(ms2);
    }
  }
  return makeMzml(spectra);
}

// The run on the data file itself gives what pelorin-features and then
// pelorin on its DV file give: the same files and the same standard output,
// on one thread and on several, with flags and in every output format.
TEST(OneStep, GivesTheBytesOfTheTwoStepRun) {
  const std::string data = writeTemp("model run.mzML", modelRunMzml());
  const std::string dv = tempPath("model run.dv");
  makeDv(data, dv);
  const struct {
    const char* flags;
    const char* ending;
  } cases[] = {{"", "mgf"}, {"-t 0.05 -r 8 -s 3", "ms2"}, {"--hires -c 1", "cms2"}, {"-e -p 5", "mgf"}};
  for (const auto& c : cases) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(c.flags) + " threads " + std::to_string(threads));
      const std::string options = std::string(c.flags) + " --threads " + std::to_string(threads) + " ";
      const std::string pos = tempPath(std::string("pos.") + c.ending), neg = tempPath("neg.ms2");
      const RunResult twoStep = runPelorin(options + quoted(dv) + " " + quoted(data), pos, neg);
      // Without a choice the one-step run chooses --hires from the data and says so.
      const std::string choice = std::strstr(c.flags, "--hires") == nullptr ? "--no-hires " : "";
      const RunResult oneStep = runPelorin(options + choice + quoted(data) + " " + quoted(data), pos, neg);
      EXPECT_EQ(oneStep.out, twoStep.out);
      EXPECT_EQ(oneStep.pos, twoStep.pos);
      EXPECT_EQ(oneStep.neg, twoStep.neg);
      if (*c.flags == '\0') {
        EXPECT_NE(oneStep.out.find("Persistent PIDs: 6\n"), std::string::npos) << oneStep.out;
        EXPECT_NE(oneStep.pos.find("BEGIN IONS"), std::string::npos);
      }
    }
  }
}

// The same on a real run, when the real data files are there.
TEST(OneStep, RealRunGivesTheBytesOfTheTwoStepRun) {
  const std::string data = std::string(PELORIN_REAL_DATA) + "/BSA1.mzML";
  struct stat info;
  if (stat(data.c_str(), &info) != 0) GTEST_SKIP() << "no real data";
  const std::string dv = tempPath("BSA1.dv");
  makeDv(data, dv);
  const std::string pos = tempPath("bsa1.pos.mgf"), neg = tempPath("bsa1.neg.mgf");
  const RunResult twoStep = runPelorin("--threads 2 " + quoted(dv) + " " + quoted(data), pos, neg);
  const RunResult oneStep = runPelorin("--threads 4 --no-hires " + quoted(data) + " " + quoted(data), pos, neg);
  EXPECT_EQ(oneStep.out, twoStep.out);
  EXPECT_EQ(oneStep.pos, twoStep.pos);
  EXPECT_EQ(oneStep.neg, twoStep.neg);
  // The defaults are minutes: most MS/MS scans get a feature.
  EXPECT_NE(oneStep.out.find("147 scans had no visible parental distribution."), std::string::npos) << oneStep.out;
}

// Twenty MS1 scans of ten distributions each, their peaks within mzNoisePpm of
// the averagine spacing, and one MS/MS scan on a distribution after each.
std::string resolutionRunMzml(double mzNoisePpm) {
  std::mt19937 rng(29);
  const std::vector<PlantedDistribution> planted = randomDistributions(10, 1, 3, 400, 1400, rng);
  std::vector<FixtureSpectrum> spectra;
  int number = 0;
  for (int cycle = 0; cycle < 20; ++cycle) {
    FixtureSpectrum ms1;
    ms1.id = "scan=" + std::to_string(++number);
    ms1.rt = 600 + 3 * cycle;
    std::vector<Peak_T> peaks;
    for (const PlantedDistribution& d : planted) plant(peaks, d, rng, 0.05, mzNoisePpm);
    sortByMz(peaks);
    for (const Peak_T& p : peaks) {
      ms1.mz.push_back(p.mz);
      ms1.intensity.push_back(p.intensity);
    }
    spectra.push_back(ms1);
    FixtureSpectrum ms2;
    ms2.id = "scan=" + std::to_string(++number);
    ms2.level = 2;
    ms2.rt = ms1.rt + 1;
    char ion[160];
    std::snprintf(ion, sizeof ion,
                  "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"%.5f\"/>",
                  monoMzOf(planted[static_cast<size_t>(cycle) % planted.size()]));
    ms2.selectedIon = ion;
    ms2.mz = {200.1, 300.2, 400.3};
    ms2.intensity = {10, 20, 30};
    spectra.push_back(ms2);
  }
  return makeMzml(spectra);
}

// A one-step run given neither --hires nor --no-hires turns --hires on where the
// isotope peaks sit within a ppm or two of the spacing, and says which it chose
// and why; given either, it says nothing and does as told.
TEST(OneStep, ChoosesHiresFromTheIsotopeSpacing) {
  const struct {
    double noisePpm;
    const char* said;
  } cases[] = {{1.0, "high resolution: --hires is on (--no-hires turns it off).\n"},
               {9.5, "not high resolution: --hires is off (--hires turns it on).\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noisePpm);
    const std::string data = writeTemp("resolution.mzML", resolutionRunMzml(c.noisePpm));
    const std::string pos = tempPath("resolution.pos.ms2"), neg = tempPath("resolution.neg.ms2");
    const RunResult chosen = runPelorin(quoted(data) + " " + quoted(data), pos, neg);
    EXPECT_NE(chosen.out.find("Isotope spacing in the MS1 scans of " + data + ": median error "), std::string::npos)
        << chosen.out;
    EXPECT_NE(chosen.out.find(c.said), std::string::npos) << chosen.out;
    const bool on = c.noisePpm < 2;
    const RunResult told = runPelorin(std::string(on ? "--hires " : "--no-hires ") + quoted(data) + " " + quoted(data),
                                      pos, neg);
    EXPECT_EQ(told.out.find("Isotope spacing"), std::string::npos);
    EXPECT_EQ(told.pos, chosen.pos);
    EXPECT_EQ(told.neg, chosen.neg);
  }
}

// The DV file of the cli fixture (minutes) with its times times 60.
std::string dvTimesTimes60(const std::string& dv) {
  std::istringstream lines(dv);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    int scan = 0;
    double rt = 0;
    char token[64];
    if (std::sscanf(line.c_str(), "S\t%d\t%lf\t%63s", &scan, &rt, token) == 3)
      line = "S\t" + std::to_string(scan) + "\t" + std::to_string(rt * 60) + "\t" + token;
    out += line + "\n";
  }
  return out;
}

// MS/MS scans of the features of that DV file, at minutes as given, as mzML
// (seconds) and as ms2 (minutes).
struct UnitFixture {
  std::string mzml, ms2;
};
UnitFixture unitFixture() {
  const struct {
    double rt, mz;
  } explained[] = {{10.5, 501.509}, {11.0, 601.0073}, {12.25, 501.3418}, {31.0, 800.0073}};
  // Then many scans no feature explains, so that the last one lies far from the
  // first in the file; it sets the end of the span.
  std::vector<std::pair<double, double>> scans;
  for (const auto& sc : explained) scans.push_back({sc.rt, sc.mz});
  for (int k = 0; k < 400; ++k) scans.push_back({32 + k * 0.045, 700.0});
  scans.push_back({50.0, 700.0});
  std::vector<FixtureSpectrum> spectra;
  UnitFixture f;
  int number = 0;
  for (const auto& [rt, mz] : scans) {
    const struct {
      double rt, mz;
    } sc{rt, mz};
    FixtureSpectrum s;
    s.id = "scan=" + std::to_string(++number);
    s.level = 2;
    s.rt = sc.rt * 60;
    char text[256];
    std::snprintf(text, sizeof text,
                  "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"%.4f\"/>", sc.mz);
    s.selectedIon = text;
    s.mz = {200.5, 300.25};
    s.intensity = {12, 7.5};
    spectra.push_back(s);
    std::snprintf(text, sizeof text, "S\t%d\t%d\t%.4f\nI\tRTime\t%.4f\n200.5000 12\n300.2500 7.5\n", number, number,
                  sc.mz, sc.rt);
    f.ms2 += text;
  }
  f.mzml = makeMzml(spectra);
  return f;
}

// The report names what the first name was read as, and gives -t and -c in
// minutes with the seconds they stand for in a run in seconds.
TEST(OneStep, ReportNamesTheFeatureSource) {
  const std::string data = writeTemp("report run.mzML", modelRunMzml());
  const std::string minutesDv = writeTemp(
      "report.dv", readText(std::string(PELORIN_TEST_DATA) + "/../cli/basic/peps.dv"));
  const std::string secondsData = writeTemp("report seconds.mzML", unitFixture().mzml);
  const std::string report = tempPath("report.html");
  const struct {
    std::string first, data, source;
  } cases[] = {
      {data, data, "spectrum file: isotope distributions found in its MS1 scans"},
      {minutesDv, secondsData, "DV file; its times read as minutes and converted to seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    runPelorin("-t 0.25 --report " + quoted(report) + " " + quoted(c.first) + " " + quoted(c.data),
               tempPath("r.pos.mgf"), tempPath("r.neg.mgf"));
    const std::string page = readText(report);
    EXPECT_NE(page.find(c.source), std::string::npos);
    EXPECT_NE(page.find(">0.25 min (15 s)<"), std::string::npos);
    EXPECT_NE(page.find(">30 min (1800 s)<"), std::string::npos);
  }
}

// A DV file in minutes against data in seconds, and one in seconds against
// data in minutes: one line says so, naming both files and both spans, and
// the run matches as with the DV file in the data file's unit.
TEST(OneStep, DvFileInTheOtherUnitIsToldAndConverted) {
  const std::string minutesDv = readText(std::string(PELORIN_TEST_DATA) + "/../cli/basic/peps.dv");
  const std::string minutes = writeTemp("minutes.dv", minutesDv);
  const std::string seconds = writeTemp("seconds.dv", dvTimesTimes60(minutesDv));
  const UnitFixture fixture = unitFixture();
  const std::string mzml = writeTemp("run.mzML", fixture.mzml), ms2 = writeTemp("run.ms2", fixture.ms2);
  const std::string pos = tempPath("unit.pos.ms2"), neg = tempPath("unit.neg.ms2");
  const struct {
    std::string dv, fitting, data, line;
  } cases[] = {
      {minutes, seconds, mzml,
       "DV file " + minutes + " has retention times 10 to 32, the data file " + mzml +
           " 630 to 3000 (seconds): the DV file's times are read as minutes and converted to seconds.\n"},
      {seconds, minutes, ms2,
       "DV file " + seconds + " has retention times 600 to 1920, the data file " + ms2 +
           " 10.5 to 50 (minutes): the DV file's times are read as seconds and converted to minutes.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    for (const char* flags : {"", "-t 1 -c 5 "}) {
      const RunResult converted = runPelorin(flags + quoted(c.dv) + " " + quoted(c.data), pos, neg);
      const RunResult fitting = runPelorin(flags + quoted(c.fitting) + " " + quoted(c.data), pos, neg);
      const size_t at = converted.out.find(c.line);
      ASSERT_NE(at, std::string::npos) << converted.out;
      EXPECT_EQ(converted.out.substr(0, at) + converted.out.substr(at + c.line.size()), fitting.out);
      EXPECT_EQ(fitting.out.find("converted"), std::string::npos);
      EXPECT_EQ(converted.pos, fitting.pos);
      EXPECT_EQ(converted.neg, fitting.neg);
      EXPECT_NE(converted.pos.find("\nS\t"), std::string::npos);
    }
  }
}

}  // namespace
