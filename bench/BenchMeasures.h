// Figures the benchmarks report beside their times.
#ifndef PELORIN_BENCH_BENCHMEASURES_H
#define PELORIN_BENCH_BENCHMEASURES_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// A memory line of /proc/self/status ("VmHWM:", "VmRSS:"), in megabytes.
inline double statusMegabytes(const char* key) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  double kb = 0;
  const size_t keyLength = strlen(key);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, key, keyLength) == 0) kb = atof(line + keyLength);
  fclose(f);
  return kb / 1024;
}

// The peak resident memory of the process so far, in megabytes.
inline double peakMegabytes() { return statusMegabytes("VmHWM:"); }

inline double fileBytes(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  fseek(f, 0, SEEK_END);
  const double size = static_cast<double>(ftell(f));
  fclose(f);
  return size;
}

#endif
