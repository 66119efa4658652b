// Peak lines per second: the text and MGF writers spend most of their time here.
// Values are drawn as real runs have them (m/z 150 to 2000 at 4 decimals,
// intensities spread exponentially at 1 decimal), plus the precisions the
// writers also use; the baseline builds the same lines with snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "NumberText.h"

namespace {

struct Peak {
  double mz;
  float intensity;
};

const std::vector<Peak>& peaks() {
  static const std::vector<Peak> list = [] {
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> mz(150, 2000);
    std::exponential_distribution<double> intensity(0.0005);
    std::vector<Peak> out(1 << 20);
    for (Peak& p : out) p = {mz(rng), static_cast<float>(intensity(rng))};
    return out;
  }();
  return list;
}

void BM_PeakLines(benchmark::State& state) {
  const int intensityPrecision = static_cast<int>(state.range(0));
  const int mzPrecision = static_cast<int>(state.range(1));
  std::string out;
  out.reserve(64 << 20);
  for (auto _ : state) {
    out.clear();
    for (const Peak& p : peaks()) appendPeakLine(out, p.mz, p.intensity, intensityPrecision, mzPrecision);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(peaks().size()));
}

// The writers' way: many lines per call, built in place.
void BM_PeakLinesAtOnce(benchmark::State& state) {
  std::vector<Peak_T> list;
  for (const Peak& p : peaks()) list.push_back({p.mz, p.intensity});
  std::string out;
  out.reserve(64 << 20);
  for (auto _ : state) {
    out.clear();
    appendPeakLines(out, list.data(), list.size(), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(list.size()));
}

void BM_PeakLinesBaselineSnprintf(benchmark::State& state) {
  std::string out;
  out.reserve(64 << 20);
  char line[128];
  for (auto _ : state) {
    out.clear();
    for (const Peak& p : peaks()) {
      int n = std::snprintf(line, sizeof line, "%.4f %.1f\n", p.mz, static_cast<double>(p.intensity));
      out.append(line, static_cast<size_t>(n));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(peaks().size()));
}

}  // namespace

BENCHMARK(BM_PeakLines)->Args({1, 4})->Args({2, 4})->Args({1, 2})->Args({0, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakLinesAtOnce)->Args({1, 4})->Args({2, 4})->Args({1, 2})->Args({0, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakLinesBaselineSnprintf)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
