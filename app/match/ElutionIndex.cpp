#include "match/ElutionIndex.h"

#include <algorithm>
#include <cmath>

#include "match/NearSearch.h"

namespace {

// About this many entries of a block should start within a scan's reach in time:
// fewer makes more blocks to search, more makes more entries to test.
constexpr double kEntriesInReach = 4.0;
constexpr size_t kSmallestBlock = 16;
constexpr size_t kLargestBlock = size_t{1} << 16;
constexpr double kEntriesPerTimeStep = 4.0;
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

  // Blocks long enough that about kEntriesInReach of a block's entries start
  // within one scan's reach in time: twice the tolerance and a long elution.
  const double span = latest - earliest;
  const double tolerance = std::isfinite(expectedTolerance) ? std::max(expectedTolerance, 0.0) : 0.0;
  const double reach = 2 * tolerance + longWidth;
  double wanted = static_cast<double>(kLargestBlock);
  if (std::isfinite(span) && reach > 0 && span / reach < wanted) wanted = kEntriesInReach * span / reach;
  blockSize = std::clamp(static_cast<size_t>(std::max(wanted, 0.0)), kSmallestBlock, kLargestBlock);
  // Walking a share costs a test per entry; searching it, two searches of the
  // block and the entries in reach.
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

  // About kEntriesPerTimeStep usual entries of a block per guide step (the four
  // entries of one cache line), so the guide takes a byte an entry.
  timeGuide.clear();
  timeSteps = 0;
  if (std::isfinite(span) && span > 0) {
    timeFrom = earliest;
    const double steps = std::min(static_cast<double>(blockSize), span * kEntriesInReach / std::max(reach, 1e-300)) /
                         kEntriesPerTimeStep;
    timeSteps = static_cast<size_t>(std::max(steps, 1.0));
    timeStep = span / static_cast<double>(timeSteps);
    if (!(timeStep > 0)) timeSteps = 0;
  }
  if (timeSteps == 0) return;
  const size_t blocks = (n + blockSize - 1) / blockSize;
  timeGuide.reserve(blocks * (timeSteps + 1));
  for (size_t block = 0; block < blocks; block++) {
    const auto listBegin = entries.begin() + listStart[2 * block];
    const auto listEnd = entries.begin() + listStart[2 * block + 1];
    auto at = listBegin;
    for (size_t s = 0; s <= timeSteps; s++) {
      const double time = timeFrom + static_cast<double>(s) * timeStep;
      while (at < listEnd && static_cast<double>(at->first) < time) ++at;
      timeGuide.push_back(static_cast<uint32_t>(at - entries.begin()));
    }
  }
}

size_t ElutionIndex::timeGuideAt(double time) const {
  if (!(time > timeFrom)) return 0;  // also NaN
  const double step = (time - timeFrom) / timeStep;
  return step < static_cast<double>(timeSteps) ? static_cast<size_t>(step) : timeSteps;
}

void ElutionIndex::findInList(size_t begin, size_t end, size_t guess, size_t from, size_t to, bool wholeBlock,
                              double rt, double tolerance, std::vector<int>& found) const {
  // rt > first - tolerance holds for a first stretch of the list, sorted by first
  // (subtracting the same tolerance keeps the order; NaN results only at its far
  // end, or for every entry).
  const size_t started = firstFailingNear(begin, end, guess, [this, rt, tolerance](size_t k) {
    return startedBy(rt, entries[k].first, tolerance);
  });
  // An entry whose running maximum fails rt < last + tolerance fails it itself,
  // and so do all before it.
  const size_t mayElute = firstFailingNear(begin, started, started, [this, rt, tolerance](size_t k) {
    return !notEndedBy(rt, entries[k].latestLast, tolerance);
  });
  for (size_t k = mayElute; k < started; k++) {
    const Entry& e = entries[k];
    if (!notEndedBy(rt, e.last, tolerance)) continue;
    const size_t i = static_cast<size_t>(e.index);
    if (wholeBlock || (i >= from && i < to)) found.push_back(e.index);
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
        if (::elutesAt(first[i], last[i], rt, tolerance)) found.push_back(static_cast<int>(i));
      continue;
    }
    const bool wholeBlock = shareBegin == blockBegin && shareEnd == blockEnd;
    const size_t usual = listStart[2 * block], unusual = listStart[2 * block + 1], next = listStart[2 * block + 2];
    const size_t guess =
        timeSteps > 0 ? timeGuide[block * (timeSteps + 1) + timeGuideAt(rt + tolerance)] : usual + (unusual - usual) / 2;
    findInList(usual, unusual, guess, shareBegin, shareEnd, wholeBlock, rt, tolerance, found);
    findInList(unusual, next, unusual + (next - unusual) / 2, shareBegin, shareEnd, wholeBlock, rt, tolerance, found);
  }
}

size_t ElutionIndex::bytesUsed() const {
  return (first.capacity() + last.capacity()) * sizeof(float) + entries.capacity() * sizeof(Entry) +
         (listStart.capacity() + timeGuide.capacity()) * sizeof(uint32_t);
}
