// Read and write throughput of the bms2 and cms2 formats on a generated file of
// at least 200 MB in /tmp, written the way the match run writes its outputs: a
// header by writeFile, then batches of 500 scans by appendFile.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "MSReader.h"

namespace {

constexpr int64_t kTargetBytes = 200LL * 1024 * 1024;
constexpr int kBatchScans = 500;
constexpr int kPeaksPerScan = 1000;

int64_t fileBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

double maxRssMB() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// One batch of MS2 scans with centroided, realistic-looking peaks: m/z rising in
// irregular steps, intensities spread over several orders of magnitude.
MSObject& batch() {
  static MSObject obj = [] {
    MSObject o;
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> step(0.05, 3.0);
    std::lognormal_distribution<float> intensity(6.0f, 1.5f);
    for (int s = 0; s < kBatchScans; s++) {
      Spectrum spec;
      spec.setScanNumber(s + 1);
      spec.setScanNumber(s + 1, true);
      spec.setMZ(400.0 + s * 0.37);
      spec.setRTime(static_cast<float>(s) * 0.01f);
      spec.addZState(2, 2 * spec.getMZ() - 1.00727649);
      double mz = 120.0;
      for (int p = 0; p < kPeaksPerScan; p++) {
        mz += step(rng);
        spec.add(std::round(mz * 1e4) / 1e4, std::round(intensity(rng) * 10.0f) / 10.0f);
      }
      o.add(spec);
    }
    return o;
  }();
  return obj;
}

std::string pathFor(MSFileFormat format) {
  return "/tmp/binaryformat_bench_" + std::to_string(getpid()) +
         (format == cms2 ? ".cms2" : ".bms2");
}

// Batches needed for the target size, from the size of one batch in this format.
int batchesFor(MSFileFormat format) {
  std::string path = pathFor(format) + ".probe";
  MSReader w;
  w.writeFile(path.c_str(), format, batch());
  int64_t perBatch = fileBytes(path) - 2056;
  std::remove(path.c_str());
  return static_cast<int>((kTargetBytes + perBatch - 1) / perBatch);
}

void writeWhole(MSFileFormat format, int batches, int threads = 1,
                PeakCompression compression = PeakCompression::standard) {
  std::string path = pathFor(format);
  MSReader w;
  w.setThreads(threads);
  w.setPeakCompression(compression);
  MSObject header;
  header.addToHeader(std::string("Extractor\tbench\n"));
  w.writeFile(path.c_str(), format, header);
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  for (int b = 0; b < batches; b++) w.appendFile(name.data(), batch());
}

void BM_Write(benchmark::State& state, MSFileFormat format) {
  int batches = batchesFor(format);
  for (auto _ : state) writeWhole(format, batches);
  int64_t bytes = fileBytes(pathFor(format));
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["fileMB"] = static_cast<double>(bytes) / 1048576.0;
  state.counters["maxRssMB"] = maxRssMB();
  std::remove(pathFor(format).c_str());
}

void BM_Read(benchmark::State& state, MSFileFormat format) {
  writeWhole(format, batchesFor(format));
  std::string path = pathFor(format);
  int64_t bytes = fileBytes(path);
  int64_t scans = 0;
  for (auto _ : state) {
    MSReader r;
    Spectrum s;
    for (bool ok = r.readFile(path.c_str(), s); ok; ok = r.readFile(nullptr, s)) scans++;
    benchmark::DoNotOptimize(s.size());
  }
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["fileMB"] = static_cast<double>(bytes) / 1048576.0;
  state.counters["scans"] = static_cast<double>(scans / state.iterations());
  state.counters["maxRssMB"] = maxRssMB();
  std::remove(path.c_str());
}

// cms2 batches encoded on 1 and 4 threads (the same bytes), with the standard
// and (second argument 1) the fast deflater; wall time.
void BM_WriteCms2Threads(benchmark::State& state) {
  const int batches = batchesFor(cms2);
  const PeakCompression compression = state.range(1) != 0 ? PeakCompression::fast : PeakCompression::standard;
  for (auto _ : state) writeWhole(cms2, batches, static_cast<int>(state.range(0)), compression);
  const int64_t bytes = fileBytes(pathFor(cms2));
  state.SetBytesProcessed(bytes * state.iterations());
  std::remove(pathFor(cms2).c_str());
}

BENCHMARK_CAPTURE(BM_Write, bms2, bms2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, bms2, bms2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, cms2, cms2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Read, cms2, cms2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteCms2Threads)->ArgsProduct({{1, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
