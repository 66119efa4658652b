// Reading and writing ms2 text at scale. The input, an ms2 file of about 220 MB
// (peak lines dominate, as in real runs), is generated into /tmp on first use
// and removed at exit. Each benchmark reports its throughput in bytes/s of ms2
// text. The *Baseline* cases do the same work the plain C library way
// (fgets + strtod per line, fprintf per peak line) for comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "MSReader.h"

namespace {

constexpr int kScans = 50000;
constexpr int kPeaksPerScan = 300;

// Built on each call: the exit handler that removes the files runs after
// function-local statics are gone.
std::string inputPath() {
  return "/tmp/velomar_textformat_bench_" + std::to_string(getpid()) + ".ms2";
}

std::string outputPath() {
  return "/tmp/velomar_textformat_bench_" + std::to_string(getpid()) + "_out.ms2";
}

void removeFiles() {
  std::remove(inputPath().c_str());
  std::remove(outputPath().c_str());
}

long fileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fclose(f);
  return n;
}

// Writes the input once, with snprintf so that it does not depend on the code measured.
long generatedInput() {
  static long size = [] {
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> mz(150, 2000);
    std::exponential_distribution<double> intensity(0.01);
    FILE* f = std::fopen(inputPath().c_str(), "wb");
    if (f == nullptr) return 0L;
    std::atexit(removeFiles);
    std::fprintf(f, "H\tCreationDate\tnow\nH\tExtractor\tbench\n");
    for (int s = 1; s <= kScans; s++) {
      std::fprintf(f, "S\t%d\t%d\t%.4f\nI\tRTime\t%.4f\nZ\t2\t%.4f\nZ\t3\t%.4f\n", s, s,
                   mz(rng), s * 0.01, mz(rng), mz(rng));
      for (int p = 0; p < kPeaksPerScan; p++) {
        std::fprintf(f, "%.4f %.1f\n", mz(rng), intensity(rng));
      }
    }
    std::fclose(f);
    return fileBytes(inputPath());
  }();
  return size;
}

void readSequential(benchmark::State& state, int threads) {
  long bytes = generatedInput();
  long peaks = 0;
  for (auto _ : state) {
    MSReader r;
    r.setThreads(threads);
    Spectrum s;
    r.readFile(inputPath().c_str(), s);
    while (s.getScanNumber(false) > 0) {
      peaks += s.size();
      r.readFile(nullptr, s);
    }
  }
  benchmark::DoNotOptimize(peaks);
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_ReadSequential(benchmark::State& state) { readSequential(state, 1); }

// Scans decoded ahead on range(0) threads, the calling one among them.
void BM_ReadSequentialThreads(benchmark::State& state) { readSequential(state, static_cast<int>(state.range(0))); }

void BM_ReadBaselineFgetsStrtod(benchmark::State& state) {
  long bytes = generatedInput();
  double sum = 0;
  for (auto _ : state) {
    FILE* f = std::fopen(inputPath().c_str(), "rt");
    char line[256];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
      if (line[0] < '0' || line[0] > '9') continue;
      char* end;
      sum += std::strtod(line, &end);
      sum += std::strtof(end, nullptr);
    }
    std::fclose(f);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * bytes);
}

// One batch of 500 scans, as the match run appends them.
MSObject& batch() {
  static MSObject obj = [] {
    MSObject o;
    MSReader r;
    Spectrum s;
    generatedInput();
    r.readFile(inputPath().c_str(), s);
    for (int i = 0; i < 500 && s.getScanNumber(false) > 0; i++) {
      o.add(s);
      r.readFile(nullptr, s);
    }
    o.setHeader(*r.getHeader());
    return o;
  }();
  return obj;
}

// The same amount of text as the input: a file header, then appended batches.
void writeAndAppend(benchmark::State& state, int threads) {
  MSObject& scans = batch();
  MSObject header;
  header.setHeader(scans.getHeader());
  std::string out = outputPath();
  std::vector<char> name(out.c_str(), out.c_str() + out.size() + 1);
  for (auto _ : state) {
    MSReader w;
    w.setThreads(threads);
    w.writeFile(out.c_str(), ms2, header);
    for (int i = 0; i < kScans / 500; i++) w.appendFile(name.data(), scans);
    if (!w.lastWriteOK()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * fileBytes(out));
}

void BM_WriteAndAppend(benchmark::State& state) { writeAndAppend(state, 1); }

// The batches encoded on range(0) threads.
void BM_WriteAndAppendThreads(benchmark::State& state) { writeAndAppend(state, static_cast<int>(state.range(0))); }

void BM_WriteBaselineFprintf(benchmark::State& state) {
  MSObject& scans = batch();
  std::string out = outputPath();
  for (auto _ : state) {
    FILE* f = std::fopen(out.c_str(), "wt");
    for (int i = 0; i < kScans / 500; i++) {
      for (int k = 0; k < scans.size(); k++) {
        Spectrum& s = scans.at(static_cast<unsigned int>(k));
        std::fprintf(f, "S\t%d\t%d\t%.*f\n", s.getScanNumber(false), s.getScanNumber(true), 4,
                     s.getMZ());
        for (int p = 0; p < s.size(); p++) {
          std::fprintf(f, "%.*f %.*f\n", 4, s.at(p).mz, 1, static_cast<double>(s.at(p).intensity));
        }
      }
    }
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * fileBytes(out));
}

}  // namespace

BENCHMARK(BM_ReadSequential)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadSequentialThreads)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadBaselineFgetsStrtod)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteAndAppend)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteAndAppendThreads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteBaselineFprintf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
