// What every reader must deliver, whatever the bytes: finite numbers, charges
// in range, and no scan twice. A breach stops the fuzzer with a trap.
#ifndef PELORIN_FUZZ_ORACLE_H
#define PELORIN_FUZZ_ORACLE_H

#include <cmath>
#include <cstddef>

#include "Spectrum.h"

// Charges a delivered charge state may carry; 0 is "unknown" where a format says so.
inline void checkCharge(int charge, int lowest) {
  if (charge < lowest || charge > 100) __builtin_trap();
}

inline void checkFinite(double value) {
  if (!std::isfinite(value)) __builtin_trap();
}

inline void checkScan(Spectrum& s, int lowestCharge) {
  if (s.getScanNumber(false) <= 0) __builtin_trap();
  checkFinite(s.getMZ());
  checkFinite(s.getRTime());
  for (int i = 0; i < s.sizeZ(); ++i) {
    checkCharge(s.atZ(i).charge, lowestCharge);
    checkFinite(s.atZ(i).mPlusH);
  }
  for (int i = 0; i < s.sizeEZ(); ++i) {
    checkCharge(s.atEZ(i).charge, lowestCharge);
    checkFinite(s.atEZ(i).mPlusH);
    checkFinite(s.atEZ(i).precursorRTime);
    checkFinite(s.atEZ(i).precursorArea);
  }
  for (int i = 0; i < s.size(); ++i) {
    checkFinite(s.at(i).mz);
    checkFinite(s.at(i).intensity);
  }
}

// Memory held in proportion to the input: a reader keeps its windows and
// buffers (a few MB whatever the file) and what the file's own counts call for,
// never what a file merely claims or repeats. Checked where a reader is alive,
// against the bytes allocated when the input began. Needs AddressSanitizer's
// allocator; without it the check does nothing.
extern "C" __attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes();

inline size_t allocatedBytes() {
  return __sanitizer_get_current_allocated_bytes != nullptr ? __sanitizer_get_current_allocated_bytes() : 0;
}

inline void checkMemory(size_t atStart, size_t inputBytes) {
  if (__sanitizer_get_current_allocated_bytes == nullptr) return;
  const size_t now = allocatedBytes();
  if (now > atStart + (size_t{32} << 20) + 64 * inputBytes) __builtin_trap();
}

#endif
