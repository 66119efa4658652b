#include "ElutionIndex.h"

#include <algorithm>
#include <cmath>

namespace {

// About this many entries of a block should start within a scan's reach in time:
// fewer makes more blocks to search, more makes more entries to test.
constexpr double kEntriesInReach = 4.0;
constexpr size_t kSmallestBlock = 16;
constexpr size_t kLargestBlock = size_t{1} << 16;
// An elution longer than this many times the median one goes to the long list.
constexpr double kLongElution = 4.0;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

void ElutionIndex::build(const std::vector<float>& firstRTime, const std::vector<float>& lastRTime,
                         double expectedTolerance) {
  first = firstRTime;
  last = lastRTime;
  const size_t n = first.size();

  // An entry whose start or end is NaN never elutes at any time, so no block
  // needs it (the walk of a small share still tests and rejects it).
  std::vector<double> widths;
  widths.reserve(n);
  double earliest = INFINITY, latest = -INFINITY;
  for (size_t i = 0; i < n; i++) {
    if (std::isnan(first[i]) || std::isnan(last[i])) continue;
    const double width = static_cast<double>(last[i]) - static_cast<double>(first[i]);
    if (std::isfinite(width)) widths.push_back(std::max(width, 0.0));
    if (std::isfinite(first[i])) {
      earliest = std::min(earliest, static_cast<double>(first[i]));
      latest = std::max(latest, static_cast<double>(first[i]));
    }
  }
  const double longWidth = kLongElution * median(widths);

  // A block as long as keeps about kEntriesInReach of its entries starting
  // within the reach of one scan: twice the tolerance and a long elution.
  const double span = latest - earliest;
  const double tolerance = std::isfinite(expectedTolerance) ? std::max(expectedTolerance, 0.0) : 0.0;
  const double reach = 2 * tolerance + longWidth;
  double wanted = static_cast<double>(kLargestBlock);
  if (std::isfinite(span) && reach > 0 && span / reach < wanted) wanted = kEntriesInReach * span / reach;
  blockSize = std::clamp(static_cast<size_t>(std::max(wanted, 0.0)), kSmallestBlock, kLargestBlock);
  // Walking a share costs a test per entry; searching it two binary searches and
  // the entries in reach.
  size_t steps = 0;
  while ((size_t{1} << steps) < blockSize) steps++;
  directWalk = 2 * steps + static_cast<size_t>(kEntriesInReach) * 2;

  entries.clear();
  entries.reserve(n);
  listStart.clear();
  for (size_t begin = 0; begin < n; begin += blockSize) {
    const size_t end = std::min(begin + blockSize, n);
    for (int longList = 0; longList < 2; longList++) {
      listStart.push_back(static_cast<uint32_t>(entries.size()));
      const size_t listBegin = entries.size();
      for (size_t i = begin; i < end; i++) {
        if (std::isnan(first[i]) || std::isnan(last[i])) continue;
        const double width = static_cast<double>(last[i]) - static_cast<double>(first[i]);
        const bool isLong = !(width <= longWidth);
        if (isLong == (longList == 1)) entries.push_back({first[i], last[i], last[i], static_cast<int32_t>(i)});
      }
      const auto from = entries.begin() + static_cast<std::ptrdiff_t>(listBegin);
      std::sort(from, entries.end(), [](const Entry& a, const Entry& b) {
        return a.first < b.first || (a.first == b.first && a.index < b.index);
      });
      for (size_t k = listBegin + 1; k < entries.size(); k++)
        entries[k].latestLast = std::max(entries[k - 1].latestLast, entries[k].last);
    }
  }
  listStart.push_back(static_cast<uint32_t>(entries.size()));
}

void ElutionIndex::findInList(size_t begin, size_t end, size_t from, size_t to, bool wholeBlock, double rt,
                              double tolerance, std::vector<int>& found) const {
  const auto listBegin = entries.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto listEnd = entries.begin() + static_cast<std::ptrdiff_t>(end);
  // rt > first - tolerance holds for a first stretch of the list, sorted by first
  // (subtracting the same tolerance keeps the order; NaN results only at its far
  // end, or for every entry).
  const auto started = std::partition_point(listBegin, listEnd, [rt, tolerance](const Entry& e) {
    return rt > static_cast<double>(e.first) - tolerance;
  });
  // An entry whose running maximum fails rt < last + tolerance fails it itself,
  // and so do all before it.
  const auto mayElute = std::partition_point(listBegin, started, [rt, tolerance](const Entry& e) {
    return !(rt < static_cast<double>(e.latestLast) + tolerance);
  });
  for (auto it = mayElute; it < started; ++it) {
    if (!(rt < static_cast<double>(it->last) + tolerance)) continue;
    const size_t i = static_cast<size_t>(it->index);
    if (wholeBlock || (i >= from && i < to)) found.push_back(it->index);
  }
}

void ElutionIndex::find(size_t from, size_t to, double rt, double tolerance, std::vector<int>& found) const {
  to = std::min(to, first.size());
  if (from >= to) return;
  for (size_t block = from / blockSize; block * blockSize < to; block++) {
    const size_t blockBegin = block * blockSize;
    const size_t blockEnd = std::min(blockBegin + blockSize, first.size());
    const size_t shareBegin = std::max(from, blockBegin), shareEnd = std::min(to, blockEnd);
    if (shareEnd - shareBegin <= directWalk) {
      for (size_t i = shareBegin; i < shareEnd; i++)
        if (elutesAt(first[i], last[i], rt, tolerance)) found.push_back(static_cast<int>(i));
      continue;
    }
    const bool wholeBlock = shareBegin == blockBegin && shareEnd == blockEnd;
    findInList(listStart[2 * block], listStart[2 * block + 1], shareBegin, shareEnd, wholeBlock, rt, tolerance, found);
    findInList(listStart[2 * block + 1], listStart[2 * block + 2], shareBegin, shareEnd, wholeBlock, rt, tolerance,
               found);
  }
}

size_t ElutionIndex::bytesUsed() const {
  return (first.capacity() + last.capacity()) * sizeof(float) + entries.capacity() * sizeof(Entry) +
         listStart.capacity() * sizeof(uint32_t);
}
