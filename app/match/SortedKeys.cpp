#include "match/SortedKeys.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// About this many keys between two guide values.
constexpr size_t kKeysPerGuide = 8;

}  // namespace

void SortedKeys::assign(std::vector<double> ascending) {
  keys = std::move(ascending);
  keys.shrink_to_fit();
  guide.clear();
  size_t first = 0, last = keys.size();
  while (first < last && !std::isfinite(keys[first])) first++;
  while (last > first && !std::isfinite(keys[last - 1])) last--;
  if (first == last) return;
  const size_t steps = keys.size() / kKeysPerGuide + 1;
  guideFrom = keys[first];
  guideStep = (keys[last - 1] - guideFrom) / static_cast<double>(steps);
  if (!(guideStep > 0) || !std::isfinite(guideStep)) return;
  guide.reserve(steps + 1);
  for (size_t s = 0; s <= steps; s++) {
    const double value = guideFrom + static_cast<double>(s) * guideStep;
    guide.push_back(static_cast<uint32_t>(std::lower_bound(keys.begin(), keys.end(), value) - keys.begin()));
  }
}

size_t SortedKeys::near(double value) const {
  if (guide.empty()) return keys.size() / 2;
  if (!(value > guideFrom)) return 0;  // also NaN
  const double step = (value - guideFrom) / guideStep;
  if (!(step < static_cast<double>(guide.size() - 1))) return keys.size();
  return guide[static_cast<size_t>(step)];
}
