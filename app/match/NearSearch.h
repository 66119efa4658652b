// Binary search that starts from a guess.
#ifndef PELORIN_NEARSEARCH_H
#define PELORIN_NEARSEARCH_H

#include <algorithm>
#include <cstddef>

// The first index from `from` up to `to` at which holdsAt(i) fails, for a test
// that holds on a first stretch of those indexes and fails on the rest; `to` when
// it holds throughout. It steps out from the guess by 1, 2, 4, ... until the
// answer is enclosed and then halves: exact whatever the guess, and a close
// guess reads only memory near it.
template <class Test>
size_t firstFailingNear(size_t from, size_t to, size_t guess, Test holdsAt) {
  if (from >= to) return to;
  guess = std::clamp(guess, from, to);
  size_t low, high;  // the answer lies from low to high, both included
  if (guess < to && holdsAt(guess)) {
    low = guess + 1;
    high = to;
    for (size_t step = 1;; step *= 2) {
      if (to - guess <= step) break;
      if (!holdsAt(guess + step)) {
        high = guess + step;
        break;
      }
      low = guess + step + 1;
    }
  } else {
    low = from;
    high = guess;
    for (size_t step = 1;; step *= 2) {
      if (guess - from < step) break;
      if (holdsAt(guess - step)) {
        low = guess - step + 1;
        break;
      }
      high = guess - step;
    }
  }
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (holdsAt(middle)) low = middle + 1;
    else high = middle;
  }
  return low;
}

#endif
