/*
 * Rewrites a header block line by line, clearing each target first, so two distinct blocks must
 * not overlap.
 */
#include "io/HeaderBlock.h"

#include <cstring>

void copyHeaderBlock(char* to, const char* from) {
  if (to == from) return;
  for (int i = 0; i < kHeaderLines; i++) {
    const char* line = from + i * kHeaderLineSize;
    size_t n = strnlen(line, kHeaderLineSize - 1);
    char* target = to + i * kHeaderLineSize;
    std::memset(target, 0, kHeaderLineSize);
    std::memcpy(target, line, n);
  }
}
