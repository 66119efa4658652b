// readDV and findPeps (and the whole DV phase on threads) on a generated DV
// file of a long run: 10,000 MS1 scans with 200 peptides each, about 60% of
// them from features that persist over 3 to 30 scans (now and then missing
// from a scan) and the rest noise seen once. peak_MB is the process's peak so
// far: run one benchmark at a time (--benchmark_filter) for its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchMeasures.h"
#include "features/PersistPep.h"

namespace {

constexpr int kScans = 10000;
constexpr int kPeptidesPerScan = 200;
constexpr int kFeaturePeptides = 120;  // at any scan, on average

struct Feature {
  double mass;
  int charge;
  int lastScan;
  float height;
};

std::string generate() {
  std::string path = "/tmp/pelorin_persistence_bench_" + std::to_string(getpid()) + ".dv";
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> mass(600, 6000), unit(0, 1), jitter(-2e-6, 2e-6);
  std::uniform_int_distribution<int> charge(1, 5), length(3, 30);
  std::vector<Feature> active;
  const double proton = 1.00727649;
  for (int s = 0; s < kScans; ++s) {
    fprintf(f, "S\t%d\t%.4f\trun_01\n", 1 + 4 * s, 0.5 + s * 0.018);
    // Keep about kFeaturePeptides features eluting.
    active.erase(std::remove_if(active.begin(), active.end(), [s](const Feature& x) { return x.lastScan < s; }),
                 active.end());
    while (active.size() < static_cast<size_t>(kFeaturePeptides))
      active.push_back({mass(random), charge(random), s + length(random) - 1, static_cast<float>(1e4 + 1e6 * unit(random))});
    int written = 0;
    for (const Feature& x : active) {
      if (unit(random) < 0.05) continue;  // a missed sighting
      const double m = x.mass * (1 + jitter(random));
      const double mz = (m + x.charge * proton) / x.charge;
      fprintf(f, "P\t%.4f\t%d\t%.1f\t%.4f\t%.4f-%.4f\t%.4f\t_\t%.4f\n", m, x.charge,
              static_cast<double>(x.height) * (0.5 + unit(random)), mz, mz - 0.3, mz + 3.0 / x.charge, 0.0,
              0.8 + 0.2 * unit(random));
      ++written;
    }
    for (; written < kPeptidesPerScan; ++written) {
      const int z = charge(random);
      const double m = mass(random);
      const double mz = (m + z * proton) / z;
      fprintf(f, "P\t%.4f\t%d\t%.1f\t%.4f\t%.4f-%.4f\t%.4f\t_\t%.4f\n", m, z, 1e3 + 5e4 * unit(random), mz, mz - 0.3,
              mz + 3.0 / z, 0.0, 0.5 + 0.4 * unit(random));
    }
  }
  fclose(f);
  return path;
}

const std::string& dvFile() {
  static const std::string path = [] {
    std::string p = generate();
    static std::string removeAtExit;
    removeAtExit = p;
    atexit([] { remove(removeAtExit.c_str()); });
    return p;
  }();
  return path;
}

double fileMegabytes() { return fileBytes(dvFile()); }

size_t peptideCount(const cPersistPep& store) {
  size_t n = 0;
  for (const sScan& s : store.getScans()) n += s.peptides.size();
  return n;
}

// Silences the three count lines of every iteration.
struct QuietStdout {
  QuietStdout() {
    fflush(stdout);
    saved = dup(1);
    FILE* null = fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    fclose(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
  int saved;
};

void BM_ReadDV(benchmark::State& state) {
  const double bytes = fileMegabytes();
  size_t peptides = 0;
  for (auto _ : state) {
    cPersistPep store;
    store.readDV(dvFile().c_str());
    peptides = peptideCount(store);
    benchmark::DoNotOptimize(peptides);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["peptides"] = static_cast<double>(peptides);
  state.counters["file_MB"] = bytes / 1e6;
  state.counters["peak_MB"] = peakMegabytes();
}

void BM_FindPeps(benchmark::State& state) {
  int features = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cPersistPep store;
    store.setGAP(static_cast<int>(state.range(0)));
    store.readDV(dvFile().c_str());
    state.ResumeTiming();
    {
      QuietStdout quiet;
      store.findPeps("");
    }
    features = store.size();
  }
  state.counters["features"] = features;
  state.counters["peak_MB"] = peakMegabytes();
}

void BM_ReadDVAndFindPeps(benchmark::State& state) {
  int features = 0;
  for (auto _ : state) {
    cPersistPep store;
    store.readDV(dvFile().c_str());
    {
      QuietStdout quiet;
      store.findPeps("");
    }
    features = store.size();
  }
  state.counters["features"] = features;
  state.counters["peak_MB"] = peakMegabytes();
}

// The whole DV phase of a run, reading, search and the sort by base peak, on
// state.range(0) threads.
void BM_DvPhaseOnThreads(benchmark::State& state) {
  int features = 0;
  for (auto _ : state) {
    cPersistPep store;
    store.setThreads(static_cast<int>(state.range(0)));
    store.readDV(dvFile().c_str());
    {
      QuietStdout quiet;
      store.findPeps("");
    }
    store.sortBasePeak();
    features = store.size();
  }
  state.counters["features"] = features;
  state.counters["peak_MB"] = peakMegabytes();
}

BENCHMARK(BM_ReadDV)->Unit(benchmark::kMillisecond);
// Gap 2 is the default; with gap 0 no run ever ends before the last scan.
BENCHMARK(BM_FindPeps)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDVAndFindPeps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DvPhaseOnThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
