// A list of keys in ascending order, searched in two steps: first through every
// 64th key, kept apart so that it stays in the cache, then within the 64 keys
// around the answer. A search over millions of keys then waits for memory a few
// times instead of some twenty.
#ifndef PELORIN_SORTEDKEYS_H
#define PELORIN_SORTEDKEYS_H

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

class SortedKeys {
 public:
  void assign(std::vector<double> ascending) {
    keys = std::move(ascending);
    samples.clear();
    for (size_t i = 0; i < keys.size(); i += kStep) samples.push_back(keys[i]);
  }
  size_t size() const { return keys.size(); }
  double operator[](size_t i) const { return keys[i]; }

  // The first index from `from` up to `to` whose key fails holds(key), for a test
  // that holds on a first stretch of the keys and fails on the rest; `to` when it
  // holds throughout.
  template <class Test>
  size_t firstFailing(size_t from, size_t to, Test holds) const {
    if (from >= to) return to;
    // The samples that lie from `from` up to `to`, and the first of them that fails.
    const size_t sampleFrom = (from + kStep - 1) / kStep, sampleTo = (to + kStep - 1) / kStep;
    const auto sample = std::partition_point(samples.begin() + static_cast<std::ptrdiff_t>(sampleFrom),
                                             samples.begin() + static_cast<std::ptrdiff_t>(sampleTo), holds);
    const size_t failing = static_cast<size_t>(sample - samples.begin());
    // The answer lies after the sample before it, which holds, and no later than it.
    const size_t low = failing > sampleFrom ? (failing - 1) * kStep + 1 : from;
    const size_t high = failing < sampleTo ? failing * kStep : to;
    return static_cast<size_t>(std::partition_point(keys.begin() + static_cast<std::ptrdiff_t>(low),
                                                    keys.begin() + static_cast<std::ptrdiff_t>(high), holds) -
                               keys.begin());
  }

 private:
  static constexpr size_t kStep = 64;
  std::vector<double> keys;
  std::vector<double> samples;  // keys[0], keys[64], ...
};

#endif
