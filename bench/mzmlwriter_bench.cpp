// The pieces of mzML output on one thread: base64 of peak arrays (the table
// and the AVX2 steps), SHA-1 (plain rounds and SHA instructions), and one
// MS/MS spectrum's element, plain and zlib, at a typical 600 peaks.
//   bench_mzmlwriter                 bytes/s of each piece, spectra/s
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "Spectrum.h"
#include "io/Base64Encode.h"
#include "io/Sha1.h"
#include "write/MzmlWriter.h"

namespace {

// The generator's seed is fixed, so every run and both variants of a benchmark work on the same
// bytes.
std::vector<unsigned char> randomBytes(size_t n) {
  std::mt19937 rng(3);
  std::vector<unsigned char> bytes(n);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

void BM_Base64(benchmark::State& state) {
  useBase64Vectors(state.range(0) != 0);
  // 7200 divides by 3, so the base64 is 9600 characters with no padding.
  const std::vector<unsigned char> bytes = randomBytes(7200);  // 600 peaks of 8 + 4 bytes
  std::string out;
  for (auto _ : state) {
    // clear() keeps the capacity, so once out has grown the loop times encoding rather than
    // allocation.
    out.clear();
    appendBase64(out, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(state.range(0) != 0 ? "vectors" : "table");
  // The switch outlives this function, so it is turned back on for the benchmarks that run after
  // the Arg(0) case.
  useBase64Vectors(true);
}

void BM_Sha1(benchmark::State& state) {
  Sha1::useInstructions(state.range(0) != 0);
  const std::vector<unsigned char> bytes = randomBytes(1 << 20);
  for (auto _ : state) {
    // A fresh object per pass makes each digest cover just these 1,048,576 bytes; finishing the
    // digest is timed too.
    Sha1 sha;
    sha.update(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(sha.hexDigest());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(state.range(0) != 0 ? "SHA instructions" : "plain rounds");
  Sha1::useInstructions(true);
}

void BM_EncodeSpectrum(benchmark::State& state) {
  Spectrum spec;
  spec.setScanNumber(1234);
  spec.setMsLevel(2);
  spec.setRTime(1234.5f);
  spec.setMZ(612.3456789);
  spec.setIsolationWidth(2);
  spec.setActivationMethod(HCD);
  // Singly protonated masses that agree with the m/z above: 2 * 612.3457 - 1.0073 = 1223.684, and
  // 3 * 612.3457 - 2 * 1.0073 = 1835.022.
  spec.addZState(2, 1223.684);
  spec.addZState(3, 1835.022);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> mz(100, 2000);
  std::uniform_real_distribution<float> intensity(0, 1e6f);
  for (int i = 0; i < 600; i++) spec.add(mz(rng), intensity(rng));
  // The m/z values were drawn in random order.
  spec.sortMZ();
  WriteSettings settings;
  settings.rTimeInSeconds = true;
  MzmlSettings mzml;
  mzml.zlib = state.range(0) != 0;
  std::string out;
  for (auto _ : state) {
    encodeMzmlSpectrum(spec, 7, settings, mzml, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // Counts encoded output, not peak data, so zlib's smaller element lowers bytes/s even at equal
  // speed; compare the two by spectra/s.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.SetLabel(mzml.zlib ? "zlib" : "plain");
}

}  // namespace

BENCHMARK(BM_Base64)->Arg(0)->Arg(1);
BENCHMARK(BM_Sha1)->Arg(0)->Arg(1);
BENCHMARK(BM_EncodeSpectrum)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
