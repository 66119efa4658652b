// Reading a million features of another feature finder: a Dinosaur table and
// a featureXML written as FeatureFinderCentroided writes it (three mass
// traces a feature, each a four-point convex hull, with a few UserParams),
// the latter also through expat alone.
// Reported per file: the time, the features read, the file size and the peak
// memory of the process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "BenchMeasures.h"
#include "features/FeatureTableReader.h"
#include "features/FeatureXmlHandler.h"
#include "features/FeatureXmlReader.h"

namespace {

// The featureXML writer also relies on this count, for the list's count attribute and to know the
// last feature, after which it closes the document.
constexpr int kFeatures = 1000000;
constexpr double kProton = 1.00727649;

// Times are in minutes: the table takes them as they are, the featureXML times 60 as seconds. mz
// is that of the protonated ion.
struct Generated {
  double mz, rtStart, rtApex, rtEnd, intensity;
  int charge;
};

// Calls write once a feature with its index, so the writer itself adds a header at 0 and a footer
// at the last. The process id in the name keeps two runs at once from writing the same file.
template <typename Write>
std::string generate(const char* suffix, Write write) {
  std::string path = "/tmp/pelorin_featurefile_bench_" + std::to_string(getpid()) + suffix;
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
  // The fixed seed and the same order of draws give both files the same features, so their readers
  // can be compared.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> mass(600, 6000), rt(5, 120), width(0.1, 1.5), unit(0, 1);
  std::uniform_int_distribution<int> charge(1, 5);
  for (int i = 0; i < kFeatures; ++i) {
    Generated g;
    // Drawn first because the m/z depends on it: a neutral mass of 2000 at charge 2 becomes 2000 /
    // 2 + 1.00727649 = 1001.00727649.
    g.charge = charge(random);
    g.mz = mass(random) / g.charge + kProton;
    g.rtStart = rt(random);
    g.rtEnd = g.rtStart + width(random);
    // A fraction of the way from start to end, so the apex cannot fall outside the elution.
    g.rtApex = g.rtStart + (g.rtEnd - g.rtStart) * unit(random);
    g.intensity = 1e4 + 1e7 * unit(random);
    write(f, i, g);
  }
  fclose(f);
  return path;
}

std::string dinosaurTable() {
  return generate(".features.tsv", [](FILE* f, int i, const Generated& g) {
    if (i == 0)
      fputs("mz\tmostAbundantMz\tcharge\trtStart\trtApex\trtEnd\tfwhm\tnIsotopes\tnScans\taveragineCorr\tmass\t"
            "massCalib\tintensityApex\tintensitySum\n",
            f);
    // Undoes the step from mass to m/z in generate: (1001.00727649 - 1.00727649) * 2 is 2000
    // again.
    const double mass = (g.mz - kProton) * g.charge;
    fprintf(f, "%.6f\t%.6f\t%d\t%.4f\t%.4f\t%.4f\t%.4f\t%d\t%d\t%.4f\t%.6f\t%.6f\t%.1f\t%.1f\n", g.mz,
            g.mz + 1.00335 / g.charge, g.charge, g.rtStart, g.rtApex, g.rtEnd, (g.rtEnd - g.rtStart) / 3, 3,
            12 + i % 20, 0.9, mass, mass, g.intensity, g.intensity * 6);
  });
}

std::string featureXml() {
  return generate(".featureXML", [](FILE* f, int i, const Generated& g) {
    if (i == 0) fprintf(f, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<featureMap version=\"1.9\">\n"
                           "\t<featureList count=\"%d\">\n", kFeatures);
    // Dimension 0 is the retention time in seconds and dimension 1 the m/z: an apex at 10.5
    // minutes is written as 630.
    fprintf(f,
            "\t\t<feature id=\"f_%d\">\n\t\t\t<position dim=\"0\">%.12f</position>\n"
            "\t\t\t<position dim=\"1\">%.12f</position>\n\t\t\t<intensity>%e</intensity>\n"
            "\t\t\t<quality dim=\"0\">0.0</quality>\n\t\t\t<quality dim=\"1\">0.0</quality>\n"
            "\t\t\t<overallquality>0.8</overallquality>\n\t\t\t<charge>%d</charge>\n",
            i, g.rtApex * 60, g.mz, g.intensity, g.charge);
    for (int trace = 0; trace < 3; ++trace) {
      // Isotope traces lie 1.00335 / charge apart: at charge 2 the second is 0.501675 above the
      // first.
      const double mz = g.mz + trace * 1.00335 / g.charge;
      // The four points are the corners of a rectangle, from rtStart to rtEnd and 2e-4 to either
      // side of the trace's m/z.
      fprintf(f,
              "\t\t\t<convexhull nr=\"%d\">\n\t\t\t\t<pt x=\"%.12f\" y=\"%.12f\" />\n"
              "\t\t\t\t<pt x=\"%.12f\" y=\"%.12f\" />\n\t\t\t\t<pt x=\"%.12f\" y=\"%.12f\" />\n"
              "\t\t\t\t<pt x=\"%.12f\" y=\"%.12f\" />\n\t\t\t</convexhull>\n",
              trace, g.rtStart * 60, mz - 2e-4, g.rtEnd * 60, mz - 2e-4, g.rtEnd * 60, mz + 2e-4, g.rtStart * 60,
              mz + 2e-4);
    }
    // A third of the elution width, as in the table, but in seconds: minutes * 60 / 3 is minutes *
    // 20.
    fprintf(f,
            "\t\t\t<UserParam type=\"float\" name=\"score_fit\" value=\"0.64\"/>\n"
            "\t\t\t<UserParam type=\"float\" name=\"FWHM\" value=\"%.4f\"/>\n\t\t</feature>\n",
            (g.rtEnd - g.rtStart) * 20);
    if (i == kFeatures - 1) fputs("\t</featureList>\n</featureMap>\n", f);
  });
}

// Writes a file the first time it is asked for and hands out the same path afterwards. The
// benchmarks call it ahead of their timed loop, so the writing is not measured, and a filter that
// picks one format writes one file.
const std::string& file(bool xml) {
  static std::string paths[2];
  std::string& p = paths[xml ? 1 : 0];
  if (p.empty()) {
    p = xml ? featureXml() : dinosaurTable();
    // Registered after paths is constructed, so it runs before the strings are destroyed. With
    // both files made it runs twice; the second pass finds nothing left to remove.
    atexit([] {
      for (const std::string& s : paths)
        if (!s.empty()) remove(s.c_str());
    });
  }
  return p;
}

void BM_ReadFeatureTable(benchmark::State& state) {
  const std::string& path = file(false);
  size_t features = 0;
  for (auto _ : state) {
    // The result is a temporary, so freeing the features is timed along with reading them.
    features = readFeatureTable(path.c_str(), 60.0).size();
    benchmark::DoNotOptimize(features);
  }
  state.SetBytesProcessed(static_cast<int64_t>(fileBytes(path)) * state.iterations());
  state.counters["features"] = static_cast<double>(features);
  state.counters["file_MB"] = fileBytes(path) / 1e6;
  // A high-water mark of the whole process, not of this benchmark: whatever ran earlier counts
  // too. Pick one benchmark with the filter to get its own peak.
  state.counters["peak_MB"] = peakMegabytes();
}

void BM_ReadFeatureXml(benchmark::State& state) {
  const std::string& path = file(true);
  size_t features = 0;
  for (auto _ : state) {
    // The factor is 1.0 here against 60.0 for the table, as this file's times are already in
    // seconds.
    features = readFeatureXml(path.c_str(), 1.0).size();
    benchmark::DoNotOptimize(features);
  }
  state.SetBytesProcessed(static_cast<int64_t>(fileBytes(path)) * state.iterations());
  state.counters["features"] = static_cast<double>(features);
  state.counters["file_MB"] = fileBytes(path) / 1e6;
  state.counters["peak_MB"] = peakMegabytes();
}

// The same file through expat alone, the road of XML that is not plain.
void BM_ReadFeatureXmlWithExpat(benchmark::State& state) {
  const std::string& path = file(true);
  size_t features = 0;
  for (auto _ : state) {
    // New in each pass, so the count is that of one reading and not a sum over the passes.
    std::vector<realPep> read;
    FILE* f = fopen(path.c_str(), "rb");
    FeatureXmlHandler handler(path.c_str(), 1.0, read);
    readFeatureXmlWithExpat(f, handler);
    fclose(f);
    features = read.size();
    benchmark::DoNotOptimize(features);
  }
  state.SetBytesProcessed(static_cast<int64_t>(fileBytes(path)) * state.iterations());
  state.counters["features"] = static_cast<double>(features);
}

BENCHMARK(BM_ReadFeatureTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFeatureXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFeatureXmlWithExpat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
