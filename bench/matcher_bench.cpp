// The wide search through the window index against a walk over every feature,
// on a run of 60,000 MS/MS scans and 100,000 persistent features.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "match/IsotopeMatcher.h"
#include "match/Matcher.h"
#include "run/MatchRun.h"

namespace {

constexpr int kFeatures = 100000;
constexpr int kScans = 60000;

struct Scan {
  double mz;
  float rt;
};

struct Run {
  cPersistPep store;
  std::vector<Scan> scans;
};

// Features over a run of the given minutes (two hours unless said), charges 1 to
// 5 weighted towards 2 and 3, each eluting for up to two minutes; precursors
// spread over 350 to 1800 m/z.
Run makeRun(int featureCount, double minutes = 120.0) {
  {
    Run out;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mass(600.0, 6000.0), time(0.0, minutes), width(0.1, 2.0),
        precursor(350.0, 1800.0), intensity(1e4, 1e7);
    const int charges[] = {1, 2, 2, 2, 3, 3, 3, 4, 5};
    std::vector<realPep> peps;
    for (int i = 0; i < featureCount; i++) {
      realPep p;
      p.charge = charges[rng() % 9];
      p.monoMass = mass(rng);
      p.basePeak = (p.monoMass + kProtonMass * p.charge) / p.charge + 1.00335 * static_cast<double>(rng() % 3) / p.charge;
      p.firstRTime = static_cast<float>(time(rng));
      p.lastRTime = p.firstRTime + static_cast<float>(width(rng));
      p.bestRTime = p.firstRTime;
      p.bestIntensity = static_cast<float>(intensity(rng));
      p.summedIntensity = p.bestIntensity * 4;
      peps.push_back(p);
    }
    std::sort(peps.begin(), peps.end(), [](const realPep& a, const realPep& b) { return a.basePeak < b.basePeak; });
    for (const realPep& p : peps) out.store.add(p);
    for (int i = 0; i < kScans; i++) out.scans.push_back({precursor(rng), static_cast<float>(time(rng))});
    return out;
  }
}

const Run& run() {
  static const Run r = makeRun(kFeatures);
  return r;
}

void setDefaults() {
  ppmTolerance = 10.0;
  rtTolerance = 0.5;
  bMatchPrecursorOnly = false;
}

// Matches every scan of the run once per iteration; returns the matches of all.
long matchEveryScan(benchmark::State& state, cPersistPep& store, const std::vector<Scan>& scans) {
  setDefaults();
  PrecursorMatcher matcher;
  matcher.buildLookupTable(store);
  std::vector<int> candidates;
  long matches = 0;
  for (auto _ : state) {
    for (const Scan& s : scans) matches += matcher.findCandidates(s.mz, s.rt, candidates);
  }
  benchmark::DoNotOptimize(matches);
  state.counters["matches/scan"] = static_cast<double>(matches) / static_cast<double>(state.iterations()) / kScans;
  state.counters["index_B/feature"] = static_cast<double>(matcher.bytesUsed()) / std::max(store.size(), 1);
  return matches;
}

void BM_MatchRunIndexed(benchmark::State& state) {
  Run& r = const_cast<Run&>(run());
  matchEveryScan(state, r.store, r.scans);
  state.counters["scans/s"] = benchmark::Counter(static_cast<double>(kScans), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MatchRunIndexed)->Unit(benchmark::kMillisecond);

// The cost per scan as the features grow tenfold: it should grow with their
// logarithm and with the matches, not with their number.
void BM_MatchByFeatureCount(benchmark::State& state) {
  Run r = makeRun(static_cast<int>(state.range(0)));
  matchEveryScan(state, r.store, r.scans);
  state.counters["us/scan"] = benchmark::Counter(static_cast<double>(kScans) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MatchByFeatureCount)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same, but the run lasts longer as the features grow (12 minutes per 10,000),
// so every scan keeps about one match however many features there are: what
// grows is only the number of features an m/z window holds.
void BM_MatchAtSteadyMatches(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Run r = makeRun(count, 120.0 * count / 100000);
  matchEveryScan(state, r.store, r.scans);
  state.counters["us/scan"] = benchmark::Counter(static_cast<double>(kScans) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MatchAtSteadyMatches)->Arg(10000)->Arg(100000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);

// The --hires matcher on both kinds of run: a fixed two hours (matches grow with
// the features) and a run that lasts longer as they grow (matches stay steady).
void BM_IsotopeMatch(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Run r = makeRun(count, state.range(1) ? 120.0 * count / 100000 : 120.0);
  IsotopeMatcher matcher;
  matcher.build(r.store, IsotopeMatchSettings{});
  std::vector<int> candidates;
  std::vector<double> monoMZ;
  long matches = 0;
  for (auto _ : state) {
    for (const Scan& s : r.scans) matches += matcher.findCandidates(s.mz, s.rt, 0.0, candidates, monoMZ);
  }
  benchmark::DoNotOptimize(matches);
  state.counters["matches/scan"] = static_cast<double>(matches) / static_cast<double>(state.iterations()) / kScans;
  state.counters["index_B/feature"] = static_cast<double>(matcher.bytesUsed()) / count;
  state.counters["us/scan"] = benchmark::Counter(static_cast<double>(kScans) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IsotopeMatch)
    ->ArgsProduct({{10000, 100000, 1000000, 4000000}, {0, 1}})
    ->ArgNames({"features", "steady"})
    ->Unit(benchmark::kMillisecond);

void BM_BuildIndex(benchmark::State& state) {
  setDefaults();
  Run& r = const_cast<Run&>(run());
  for (auto _ : state) {
    PrecursorMatcher matcher;
    matcher.buildLookupTable(r.store);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

// The wide search as a walk over every feature, with the windows worked out once
// beforehand and the fields packed, so the walk is as quick as a walk can be.
void BM_WideSearchFullWalk(benchmark::State& state) {
  setDefaults();
  Run& r = const_cast<Run&>(run());
  struct Window {
    double low, high;
    float first, last;
    int position;
  };
  std::vector<Window> windows;
  for (int p = 0; p < r.store.size(); p++) {
    const realPep& f = r.store.at(static_cast<unsigned>(p));
    double low = 0, high = 0;
    if (wideWindow(f.charge, f.monoMass, low, high)) windows.push_back({low, high, f.firstRTime, f.lastRTime, p});
  }
  std::vector<int> candidates;
  long matches = 0;
  for (auto _ : state) {
    for (const Scan& s : r.scans) {
      candidates.clear();
      const double rt = s.rt;
      for (const Window& w : windows)
        if (w.low < s.mz && s.mz < w.high && rt > static_cast<double>(w.first) - rtTolerance &&
            rt < static_cast<double>(w.last) + rtTolerance)
          candidates.push_back(w.position);
      matches += static_cast<long>(candidates.size());
    }
  }
  benchmark::DoNotOptimize(matches);
  state.counters["scans/s"] = benchmark::Counter(static_cast<double>(kScans), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WideSearchFullWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole match run on a generated ms2 file of the 60,000 scans, 20 peaks
// each, against the 100,000 features: reading, matching and writing both files.
void BM_WholeMatchRun(benchmark::State& state) {
  setDefaults();
  Run& r = const_cast<Run&>(run());
  const std::string data = "/tmp/pelorin-bench-run.ms2", pos = "/tmp/pelorin-bench-pos.ms2",
                    neg = "/tmp/pelorin-bench-neg.ms2";
  {
    FILE* f = std::fopen(data.c_str(), "w");
    std::fprintf(f, "H\tCreationDate\tbench\n");
    std::mt19937_64 rng(11);
    for (int i = 0; i < kScans; i++) {
      const Scan& s = r.scans[static_cast<size_t>(i)];
      std::fprintf(f, "S\t%d\t%d\t%.4f\nI\tRTime\t%.4f\nZ\t2\t%.4f\n", i + 1, i + 1, s.mz,
                   static_cast<double>(s.rt), 2 * s.mz - kProtonMass);
      for (int k = 0; k < 20; k++)
        std::fprintf(f, "%.4f %.1f\n", 100.0 + static_cast<double>(rng() % 1800000) / 1000.0,
                     static_cast<double>(rng() % 100000) / 10.0);
    }
    std::fclose(f);
  }
  long bytes = 0;
  {
    FILE* f = std::fopen(data.c_str(), "r");
    std::fseek(f, 0, SEEK_END);
    bytes = std::ftell(f);
    std::fclose(f);
  }
  for (auto _ : state) {
    cPersistPep store = r.store;  // the run sorts its store; keep the original
    std::fflush(stdout);
    const int saved = dup(1);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    const int status = matchMS2(store, data.c_str(), pos.c_str(), neg.c_str());
    std::fflush(stdout);
    dup2(saved, 1);
    close(quiet);
    close(saved);
    if (status != 0) state.SkipWithError("match run failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  std::remove(data.c_str());
  std::remove(pos.c_str());
  std::remove(neg.c_str());
}
BENCHMARK(BM_WholeMatchRun)->Unit(benchmark::kMillisecond)->Iterations(3);

// A matched scan that arrives with many Z lines (a damaged or hostile file):
// replacing its charge states must stay linear in their number.
void BM_SetChargeStatesManyZ(benchmark::State& state) {
  cPersistPep store;
  realPep p;
  p.charge = 2;
  p.monoMass = 1000.0;
  store.add(p);
  const std::vector<int> candidates{0};
  Spectrum spec;
  for (auto _ : state) {
    state.PauseTiming();
    spec.clear();
    for (int64_t i = 0; i < state.range(0); i++) spec.addZState(2, 1000.0 + static_cast<double>(i));
    state.ResumeTiming();
    setChargeStates(spec, store, candidates, ms2);
    benchmark::DoNotOptimize(spec.sizeZ());
  }
}
BENCHMARK(BM_SetChargeStatesManyZ)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
