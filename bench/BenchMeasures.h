// Figures the benchmarks report beside their times.
#ifndef PELORIN_BENCH_BENCHMEASURES_H
#define PELORIN_BENCH_BENCHMEASURES_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The peak resident memory of the process so far (VmHWM), in megabytes.
inline double peakMegabytes() {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  double kb = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atof(line + 6);
  fclose(f);
  return kb / 1024;
}

inline double fileBytes(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  fseek(f, 0, SEEK_END);
  const double size = static_cast<double>(ftell(f));
  fclose(f);
  return size;
}

#endif
