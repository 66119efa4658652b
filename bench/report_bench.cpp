// What recording a run for --assignments and --report costs: the whole match run
// of 60,000 MS/MS scans (20 peaks each, two thirds of them explained) against
// 100,000 features, without and with a RunRecord; then writing the table and
// the page from the record. Gathering must stay within 5% of the run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "cli/CommandLine.h"
#include "match/Matcher.h"
#include "record/AssignmentsTable.h"
#include "record/RunReport.h"
#include "run/MatchRun.h"

namespace {

constexpr int kFeatures = 100000;
constexpr int kScans = 60000;
const char* const kData = "/tmp/pelorin-bench-report.ms2";
const char* const kPos = "/tmp/pelorin-bench-report-pos.ms2";
const char* const kNeg = "/tmp/pelorin-bench-report-neg.ms2";

// Features over a two-hour run; each scan is taken on a random feature's base
// peak inside its elution, or (one in three) on a random m/z and time.
const cPersistPep& features() {
  static const cPersistPep store = [] {
    cPersistPep s;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> mass(600.0, 6000.0), time(0.0, 120.0), width(0.1, 1.5);
    const int charges[] = {1, 2, 2, 2, 3, 3, 3, 4};
    for (int i = 0; i < kFeatures; i++) {
      realPep p;
      p.charge = charges[rng() % 8];
      p.monoMass = mass(rng);
      p.basePeak = (p.monoMass + kProtonMass * p.charge) / p.charge + 1.00335 * static_cast<double>(rng() % 3) / p.charge;
      p.firstRTime = static_cast<float>(time(rng));
      p.lastRTime = p.firstRTime + static_cast<float>(width(rng));
      p.bestRTime = p.firstRTime;
      p.bestIntensity = 1e5f;
      p.summedIntensity = 4e5f;
      s.add(p);
    }
    return s;
  }();
  return store;
}

void writeData() {
  static bool written = false;
  if (written) return;
  written = true;
  cPersistPep store = features();
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> mz(350.0, 1800.0), time(0.0, 120.0), unit(0.0, 1.0);
  FILE* f = std::fopen(kData, "w");
  std::fprintf(f, "H\tCreationDate\tbench\n");
  for (int i = 0; i < kScans; i++) {
    double precursor = mz(rng), rt = time(rng);
    if (i % 3 != 0) {
      const realPep& p = store.at(static_cast<unsigned int>(rng() % kFeatures));
      precursor = p.basePeak;
      rt = p.firstRTime + (p.lastRTime - p.firstRTime) * unit(rng);
    }
    std::fprintf(f, "S\t%d\t%d\t%.4f\nI\tRTime\t%.4f\nZ\t2\t%.4f\nZ\t3\t%.4f\n", i + 1, i + 1, precursor, rt,
                 2 * precursor - kProtonMass, 3 * precursor - 2 * kProtonMass);
    for (int k = 0; k < 20; k++)
      std::fprintf(f, "%.4f %.1f\n", 100.0 + static_cast<double>(rng() % 1800000) / 1000.0,
                   static_cast<double>(rng() % 100000) / 10.0);
  }
  std::fclose(f);
}

// Runs the match with standard output sent to /dev/null.
int quietRun(cPersistPep& store, RunRecord* record) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int quiet = open("/dev/null", O_WRONLY);
  dup2(quiet, 1);
  const int status = matchMS2(store, kData, kPos, kNeg, nullptr, RunOptions(), record);
  std::fflush(stdout);
  dup2(saved, 1);
  close(quiet);
  close(saved);
  return status;
}

// Arg 0: a plain run; arg 1: the same run gathering a RunRecord.
void BM_MatchRun(benchmark::State& state) {
  setMatcherDefaults();
  writeData();
  for (auto _ : state) {
    state.PauseTiming();
    cPersistPep store = features();
    RunRecord record;
    state.ResumeTiming();
    if (quietRun(store, state.range(0) ? &record : nullptr) != 0) state.SkipWithError("match run failed");
  }
}
BENCHMARK(BM_MatchRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The gathering alone, as the match run calls it: one addScan and the scan's
// features for each of the 60,000 scans (features as the recorded run found them).
void BM_Gather(benchmark::State& state);

struct Recorded {
  cPersistPep store;
  RunRecord record;
};

const Recorded& recorded() {
  static const Recorded r = [] {
    setMatcherDefaults();
    writeData();
    Recorded out;
    out.store = features();
    quietRun(out.store, &out.record);
    return out;
  }();
  return r;
}

void BM_Gather(benchmark::State& state) {
  const Recorded& r = recorded();
  Spectrum spec;
  spec.addZState(2, 1000.0);
  spec.addZState(3, 1500.0);
  const cPersistPep& store = r.store;
  for (auto _ : state) {
    RunRecord record;
    unsigned int feature = 0;
    for (size_t i = 0; i < r.record.size(); i++) {
      spec.setScanNumber(r.record.scan(i).scanNumber);
      record.addScan(spec, r.record.scan(i).pos);
      for (size_t k = 0; k < r.record.featureCount(i); k++)
        record.addFeature(assignedFeature(const_cast<cPersistPep&>(store).at(feature++ % kFeatures)));
    }
    benchmark::DoNotOptimize(record.size());
  }
}
BENCHMARK(BM_Gather)->Unit(benchmark::kMillisecond);

void BM_WriteAssignments(benchmark::State& state) {
  const Recorded& r = recorded();
  for (auto _ : state) {
    FILE* f = std::fopen("/tmp/pelorin-bench-report.tsv", "wb");
    writeAssignmentsTable(f, r.record);
    std::fclose(f);
  }
}
BENCHMARK(BM_WriteAssignments)->Unit(benchmark::kMillisecond);

void BM_WriteReport(benchmark::State& state) {
  Recorded& r = const_cast<Recorded&>(recorded());
  const RunFiles files{"bench.dv", kData, kPos, kNeg};
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string page = runReport(files, RunOptions(), r.store, r.record);
    bytes = page.size();
    FILE* f = std::fopen("/tmp/pelorin-bench-report.html", "wb");
    std::fwrite(page.data(), 1, page.size(), f);
    std::fclose(f);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteReport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
