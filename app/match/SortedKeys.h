// A list of keys in ascending order with a guide by value: for evenly spaced
// values, the first key not below each. A search starts where the guide points
// and so reads a few neighbouring keys instead of some twenty spread over
// millions.
#ifndef PELORIN_SORTEDKEYS_H
#define PELORIN_SORTEDKEYS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "match/NearSearch.h"

class SortedKeys {
 public:
  // The keys must ascend; NaN or infinite ones only make searches slower.
  void assign(std::vector<double> ascending);
  size_t size() const { return keys.size(); }
  double operator[](size_t i) const { return keys[i]; }
  size_t bytesUsed() const { return keys.capacity() * sizeof(double) + guide.capacity() * sizeof(uint32_t); }

  // The first index from `from` up to `to` whose key fails holds(key), for a test
  // that holds on a first stretch of the keys and fails on the rest; `to` when it
  // holds throughout. The search starts at the keys near `value`, where the test
  // should change.
  template <class Test>
  size_t firstFailing(size_t from, size_t to, double value, Test holds) const {
    return firstFailingNear(from, to, near(value), [this, &holds](size_t i) { return holds(keys[i]); });
  }

 private:
  size_t near(double value) const;

  std::vector<double> keys;
  double guideFrom = 0, guideStep = 0;
  std::vector<uint32_t> guide;  // guide[s]: the first key not below guideFrom + s * guideStep
};

#endif
