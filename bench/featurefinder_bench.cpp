// pelorin-features on generated MS1 scans of 5,000 peaks: 300 model isotope
// distributions of charges 1 to 6 over 400 to 1600 m/z, filled up with noise.
//   bench_featurefinder --benchmark_filter=ScanSearch    one scan at a time, one core: scans/s per core
//   bench_featurefinder --benchmark_filter=WholeRun      a cms1 file of 10,000 such scans (set
//                                                        PELORIN_FEATURES_BENCH_SCANS to change), read,
//                                                        searched and written as a DV file on 1 and 4 threads
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../tests/ModelSpectra.h"
#include "Centroiding.h"
#include "FeatureRun.h"
#include "MSObject.h"
#include "MSReader.h"

namespace {

constexpr int kPeaksPerScan = 5000;
constexpr int kDistributionsPerScan = 300;
// Longer runs cycle through these scans, so 10,000 scans need only 64 to be generated and held in
// memory.
constexpr int kDistinctScans = 64;

// The same seed gives the same scan, so results can be compared between runs of the benchmark.
std::vector<Peak_T> generatedScan(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Peak_T> peaks;
  for (const PlantedDistribution& d : randomDistributions(kDistributionsPerScan, 1, 6, 400, 1600, rng, 10))
    plant(peaks, d, rng);
  // Noise fills what the planted peaks leave: 3,200 planted peaks call for 1,800 more. If they
  // already exceed the target, the count is held at 0 and the scan stays larger.
  const int noise = kPeaksPerScan - static_cast<int>(peaks.size());
  addNoise(peaks, noise > 0 ? noise : 0, 300, 1800, 100, 5000, rng);
  // Distributions overlap and noise comes last, so the peaks are not in m/z order until sorted.
  sortByMz(peaks);
  return peaks;
}

// Built on the first call with seeds 1000 to 1063, then shared by the benchmarks and the run file.
const std::vector<std::vector<Peak_T>>& scans() {
  static const std::vector<std::vector<Peak_T>> made = [] {
    std::vector<std::vector<Peak_T>> s;
    for (int i = 0; i < kDistinctScans; ++i) s.push_back(generatedScan(1000u + static_cast<unsigned>(i)));
    return s;
  }();
  return made;
}

void ScanSearch(benchmark::State& state) {
  FeatureOptions options;
  IsotopeModelCache models;
  std::vector<Peak_T> peaks;
  // The model cache fills on the first scans of a run; this measures the rest.
  peaks = scans()[0];
  scanDistributions(peaks, options, models);
  size_t i = 0;
  long found = 0;
  for (auto _ : state) {
    // The index wraps, so iteration 64 returns to scan 0. Copying the scan into peaks is part of
    // the measured time.
    peaks = scans()[i++ % scans().size()];
    found += static_cast<long>(scanDistributions(peaks, options, models).size());
  }
  // One iteration handles one scan, so items per second reads as scans per second.
  state.SetItemsProcessed(state.iterations());
  state.counters["distributions/scan"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(ScanSearch)->Unit(benchmark::kMillisecond);

// The profile recognition alone, which every scan in auto mode pays.
void ProfileCheck(benchmark::State& state) {
  size_t i = 0;
  // Scans are read in place, without the copy ScanSearch makes; DoNotOptimize keeps the otherwise
  // unused result from being dropped.
  for (auto _ : state) benchmark::DoNotOptimize(looksLikeProfile(scans()[i++ % scans().size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ProfileCheck)->Unit(benchmark::kMicrosecond);

int runScans() {
  const char* text = std::getenv("PELORIN_FEATURES_BENCH_SCANS");
  const int n = text ? std::atoi(text) : 10000;
  // atoi gives 0 for text that is not a number, so such a value, like zero or a negative one,
  // falls back to 10,000.
  return n > 0 ? n : 10000;
}

// Writes the run file once, on first use, and returns its path to every later caller.
const std::string& runFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/pelorin_features_bench_" + std::to_string(getpid()) + ".cms1";
    MSReader writer;
    MSObject batch;
    bool first = true;
    const int n = runScans();
    for (int s = 0; s < n; ++s) {
      Spectrum spec;
      spec.setScanNumber(s + 1);
      spec.setScanNumber(s + 1, true);
      spec.setRTime(static_cast<float>(s * 0.012));
      for (const Peak_T& p : scans()[static_cast<size_t>(s) % scans().size()]) spec.add(p.mz, p.intensity);
      batch.add(spec);
      // The second condition flushes the last, partial batch: 1,200 scans go out as 500, 500 and
      // 200.
      if (batch.size() == 500 || s + 1 == n) {
        // The first batch creates the file and later ones extend it.
        if (first) writer.writeFile(p.c_str(), cms1, batch);
        else writer.appendFile(p.c_str(), cms1, batch);
        first = false;
        // Without this, the scans already written would be written again with the next batch.
        batch.clear();
      }
    }
    return p;
  }();
  return path;
}

void WholeRun(benchmark::State& state) {
  // Fetched before the loop, so generating the file is not timed.
  const std::string& data = runFile();
  FeatureOptions options;
  options.dataFile = data;
  options.threads = static_cast<int>(state.range(0));
  FeatureRunCounts counts;
  for (auto _ : state) {
    // Output goes to the null device, which leaves disk writing out of the time.
    FILE* out = std::fopen("/dev/null", "wb");
    runFeatureSearch(options, out, counts);
    std::fclose(out);
  }
  state.SetItemsProcessed(state.iterations() * counts.ms1Scans);
  state.counters["scans"] = static_cast<double>(counts.ms1Scans);
}
// Wall time is what shows the gain from four threads; CPU time would not fall as work is shared
// out.
BENCHMARK(WholeRun)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the run file can be deleted after the benchmarks.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The path is rebuilt because calling runFile here would generate the file when a filter had
  // skipped WholeRun. It must match the name used there.
  if (FILE* f = std::fopen(("/tmp/pelorin_features_bench_" + std::to_string(getpid()) + ".cms1").c_str(), "rb")) {
    std::fclose(f);
    std::remove(("/tmp/pelorin_features_bench_" + std::to_string(getpid()) + ".cms1").c_str());
  }
  return 0;
}
