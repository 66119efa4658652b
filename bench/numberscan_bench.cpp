// The text readers' number scanner on peak-list values, against strtod/strtof on
// the same texts. Before timing, each benchmark checks every value it will parse
// against the C library, bit for bit and in characters taken, and fails on the
// first that differs. The texts are 12 million values, each checked as a double
// and as a float: peak-like m/z and intensities at 0 to 6 decimals, random digit
// strings of 1 to 19 digits with the point anywhere, and values one double or
// float step either side of a random value, written with 17 or 9 significant
// digits (texts that sit next to a rounding boundary).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>

#include "io/NumberScan.h"

namespace {

constexpr int kValues = 4000000;

enum class Kind { peaks, digits, neighbours };

// The texts, one after another, each followed by a blank or a line feed.
std::string makeTexts(Kind kind, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> mz(50, 4000);
  std::exponential_distribution<double> intensity(1e-4);
  std::string all;
  all.reserve(static_cast<size_t>(kValues) * 14);
  char buffer[64];
  for (int i = 0; i < kValues; ++i) {
    int n = 0;
    if (kind == Kind::peaks) {
      const int decimals = static_cast<int>(rng() % 7);
      n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, i % 2 == 0 ? mz(rng) : intensity(rng));
    } else if (kind == Kind::digits) {
      const int count = 1 + static_cast<int>(rng() % 19);
      const int point = static_cast<int>(rng() % (count + 2)) - 1;  // -1: none
      for (int d = 0; d < count; ++d) {
        if (d == point) buffer[n++] = '.';
        buffer[n++] = static_cast<char>('0' + rng() % 10);
      }
      if (point == count) buffer[n++] = '.';
    } else {
      const double x = mz(rng) * std::pow(10.0, static_cast<double>(rng() % 9) - 4);
      if (i % 2 == 0) {
        n = std::snprintf(buffer, sizeof buffer, "%.17g", std::nextafter(x, rng() % 2 ? 0.0 : 1e300));
      } else {
        const float f = static_cast<float>(x);
        n = std::snprintf(buffer, sizeof buffer, "%.9g", std::nextafter(f, rng() % 2 ? 0.0f : 1e30f));
      }
    }
    all.append(buffer, static_cast<size_t>(n));
    all += i % 2 == 0 ? ' ' : '\n';
  }
  return all;
}

template <typename T>
bool sameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The first text where the scanner and the library differ, or an empty string.
template <typename T>
std::string firstDifference(const std::string& texts) {
  const char* p = texts.c_str();
  const char* end = p + texts.size();
  while (p < end) {
    const char* textEnd = p + std::strcspn(p, " \n");
    T value = 0;
    const size_t taken = parseNumber(p, end, value);
    char* stop = nullptr;
    T expected;
    if constexpr (std::is_same_v<T, float>) {
      expected = std::strtof(p, &stop);
    } else {
      expected = std::strtod(p, &stop);
    }
    if (taken != static_cast<size_t>(stop - p) || !sameBits(value, expected)) return std::string(p, textEnd);
    p = textEnd + 1;
  }
  return std::string();
}

const std::string& textsOf(Kind kind) {
  static const std::string texts[] = {makeTexts(Kind::peaks, 1), makeTexts(Kind::digits, 2),
                                      makeTexts(Kind::neighbours, 3)};
  return texts[static_cast<int>(kind)];
}

// Parses every text as the peak loop does (the fast road, else the general one).
template <typename T>
void parseAll(benchmark::State& state, Kind kind) {
  const std::string& texts = textsOf(kind);
  const std::string differs = firstDifference<T>(texts);
  if (!differs.empty()) {
    state.SkipWithError(("differs from the C library: " + differs).c_str());
    return;
  }
  double sum = 0;
  for (auto _ : state) {
    const char* p = texts.c_str();
    const char* end = p + texts.size();
    while (p < end) {
      T value = 0;
      size_t n = parseExactDecimal(p, end, value);
      if (n == 0) n = parseNumber(p, end, value);
      sum += static_cast<double>(value);
      p += n + 1;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kValues);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

void BM_ParsePeakValuesDouble(benchmark::State& state) { parseAll<double>(state, Kind::peaks); }
void BM_ParsePeakValuesFloat(benchmark::State& state) { parseAll<float>(state, Kind::peaks); }
void BM_ParseDigitStringsDouble(benchmark::State& state) { parseAll<double>(state, Kind::digits); }
void BM_ParseDigitStringsFloat(benchmark::State& state) { parseAll<float>(state, Kind::digits); }
void BM_ParseNeighboursDouble(benchmark::State& state) { parseAll<double>(state, Kind::neighbours); }
void BM_ParseNeighboursFloat(benchmark::State& state) { parseAll<float>(state, Kind::neighbours); }

// The C library on the peak-like texts, for comparison.
void BM_StrtodPeakValues(benchmark::State& state) {
  const std::string& texts = textsOf(Kind::peaks);
  double sum = 0;
  for (auto _ : state) {
    const char* p = texts.c_str();
    char* stop = nullptr;
    for (int i = 0; i < kValues; ++i, p = stop + 1) sum += std::strtod(p, &stop);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kValues);
}

}  // namespace

BENCHMARK(BM_ParsePeakValuesDouble)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParsePeakValuesFloat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseDigitStringsDouble)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseDigitStringsFloat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseNeighboursDouble)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseNeighboursFloat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StrtodPeakValues)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
