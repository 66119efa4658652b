// Which entries of a run, laid out in key order (by m/z), were eluting at a
// scan's retention time, found without testing every entry of the run.
//
// The entries are cut into blocks of consecutive keys. Each block keeps its
// entries sorted by the start of their elution, beside the latest end among
// those that start no later (a running maximum). Both the start test and the end
// test against that maximum are then true or false over one stretch of the
// block, so two searches leave only the entries that start in time and may
// still elute; those are tested as the full walk tests them. A guide by time
// (for evenly spaced times, the first of each block's entries to reach them)
// starts the first search next to its answer; the second starts from the first's. Entries that
// elute far longer than most go to a list of their own in each block, so that
// one of them does not stretch the running maximum over the rest.
#ifndef PELORIN_ELUTIONINDEX_H
#define PELORIN_ELUTIONINDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "match/ElutionRule.h"

class ElutionIndex {
 public:
  // Indexes entries 0 to n - 1 in key order, entry i eluting from first[i] to
  // last[i]. The tolerance the scans will use shapes the blocks only: find is
  // exact for any tolerance.
  void build(const std::vector<float>& first, const std::vector<float>& last, double expectedTolerance);

  // Appends every i from `from` up to `to` (not included) for which
  // rt > first[i] - tolerance and rt < last[i] + tolerance, in no set order.
  void find(size_t from, size_t to, double rt, double tolerance, std::vector<int>& found) const;

  // Whether entry i elutes at rt, as find judges it.
  bool elutesAt(size_t i, double rt, double tolerance) const { return ::elutesAt(first[i], last[i], rt, tolerance); }

  size_t bytesUsed() const;

 private:
  struct Entry {
    float first;
    float latestLast;  // the latest last among the entries of its list up to this one
    float last;
    int32_t index;
  };

  void findInList(size_t begin, size_t end, size_t guess, size_t from, size_t to, bool wholeBlock, double rt,
                  double tolerance, std::vector<int>& found) const;

  size_t timeGuideAt(double time) const;

  size_t blockSize = 1;
  size_t directWalk = 0;  // a block's share of the run up to this long is walked entry by entry
  std::vector<float> first, last;  // in key order
  std::vector<Entry> entries;      // block after block: its usual entries, then its long ones
  // Where block b's usual entries start (2b) and its long ones (2b + 1); the last
  // value ends the final block.
  std::vector<uint32_t> listStart;
  // timeGuide[b * (timeSteps + 1) + s]: the first of block b's usual entries
  // whose first is not below timeFrom + s * timeStep.
  double timeFrom = 0, timeStep = 0;
  size_t timeSteps = 0;
  std::vector<uint32_t> timeGuide;
};

#endif
