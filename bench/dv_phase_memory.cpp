// dv_phase_memory THREADS DV: Pelorin's DV phase (readDV, findPeps, and the sort
// of the features by base peak that the matcher takes them in) on a DV file, with the resident memory after each step and the peak, in all and per
// P line. THREADS 0 is the default of a run (every core).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchMeasures.h"
#include "cli/RunThreads.h"
#include "features/PersistPep.h"

namespace {

double residentMegabytes() { return statusMegabytes("VmRSS:"); }

long pLines(const char* path) {
  FILE* f = fopen(path, "r");
  if (f == nullptr) return 0;
  long n = 0;
  char line[4096];
  bool atStart = true;
  while (fgets(line, sizeof line, f)) {
    if (atStart && line[0] == 'P') n++;
    atStart = strchr(line, '\n') != nullptr;
  }
  fclose(f);
  return n;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dv_phase_memory THREADS DV\n");
    return 2;
  }
  const long lines = pLines(argv[2]);
  const int threads = runThreads(std::atoi(argv[1]));
  const double before = residentMegabytes();
  cPersistPep store;
  store.setThreads(threads);
  store.readDV(argv[2]);
  const double afterRead = residentMegabytes();
  const double peakRead = peakMegabytes();
  store.findPeps(nullptr);
  const double peakSearch = peakMegabytes();
  store.sortBasePeak();
  const double afterSearch = residentMegabytes();
  const double peak = peakMegabytes();
  const double perLine = lines > 0 ? peak * 1024 * 1024 / static_cast<double>(lines) : 0;
  std::printf("threads %d, %ld P lines, %d features: start %.0f MB, after readDV %.0f MB (peak %.0f), peak after findPeps %.0f MB, after the sort %.0f MB, peak %.0f MB = %.1f B a P line\n",
              threads, lines, store.size(), before, afterRead, peakRead, peakSearch, afterSearch, peak, perLine);
  return 0;
}
