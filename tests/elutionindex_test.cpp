/*
 * Checks ElutionIndex against a brute-force reference. For each entry count and tolerance it fills
 * parallel first and last arrays, builds one index from them and puts 300 queries to it. A plain
 * loop over the same stretch gives the expected entry numbers, and the two lists must be equal.
 * The generator has a fixed seed, so a failure repeats.
 */
#include "match/ElutionIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Every stretch of keys against a test of each entry, on elutions of every kind
// (short, long, reversed, empty, infinite, NaN) and tolerances of every sign,
// with blocks both searched and walked.
TEST(ElutionIndex, FindsWhatATestOfEveryEntryFinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const float fnan = std::numeric_limits<float>::quiet_NaN(), finf = std::numeric_limits<float>::infinity();
  std::mt19937_64 rng(417);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  int found = 0;
  for (size_t count : {0u, 1u, 40u, 5000u}) {
    for (double tolerance : {0.5, 0.0, -0.7, 25.0, inf, -inf, nan}) {
      SCOPED_TRACE(testing::Message() << count << " entries, tolerance " << tolerance);
      std::vector<float> first(count), last(count);
      for (size_t i = 0; i < count; i++) {
        first[i] = static_cast<float>(uniform(0, 1000));
        last[i] = first[i] + static_cast<float>(uniform(0, 4));
        // With 40 entries each special case occurs once; with a single entry only this long one
        // does.
        switch (i % 97) {
          case 0: last[i] = first[i] + 600; break;
          case 1: last[i] = first[i] - 2; break;
          case 2: last[i] = first[i]; break;
          case 3: first[i] = fnan; break;
          case 4: last[i] = fnan; break;
          case 5: last[i] = finf; break;
          case 6: first[i] = -finf; break;
          case 7: first[i] = finf; last[i] = finf; break;
          default: break;
        }
      }
      ElutionIndex index;
      // The index is built with a finite tolerance of at least 0, so for -0.7, the infinities and
      // NaN the build gets 0 while find still gets the original value.
      index.build(first, last, std::max(0.0, std::isfinite(tolerance) ? tolerance : 0.0));
      std::vector<int> got, want;
      for (int query = 0; query < 300; query++) {
        // The end is exclusive and may equal count; the count checks avoid a remainder by zero.
        size_t from = count ? rng() % count : 0, to = count ? rng() % (count + 1) : 0;
        if (query % 3 == 0) from = 0, to = count;
        if (from > to) std::swap(from, to);
        double rt = uniform(-10, 1010);
        // Puts the query exactly on an entry's open limit: first 100 at tolerance 0.5 gives 99.5,
        // which must not match that entry.
        if (query % 5 == 0 && count) rt = static_cast<double>(first[rng() % count]) - tolerance;
        if (query % 7 == 0 && count) rt = static_cast<double>(last[rng() % count]) + tolerance;
        if (query == 11) rt = nan;
        if (query == 12) rt = inf;
        if (query == 13) rt = -inf;
        got.clear();
        index.find(from, to, rt, tolerance, got);
        // Sorted because the reference is in ascending order, so the order of find's results
        // doesn't matter.
        std::sort(got.begin(), got.end());
        want.clear();
        for (size_t i = from; i < to; i++)
          if (rt > static_cast<double>(first[i]) - tolerance && rt < static_cast<double>(last[i]) + tolerance)
            want.push_back(static_cast<int>(i));
        ASSERT_EQ(got, want) << "from " << from << " to " << to << " rt " << rt;
        found += static_cast<int>(want.size());
      }
    }
  }
  // Two empty lists agree too; this total proves that the queries really matched entries.
  EXPECT_GT(found, 20000);
}

}  // namespace
