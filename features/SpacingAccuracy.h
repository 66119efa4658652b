// How well the isotope peaks of the distributions found fit the averagine
// spacing: on high-resolution MS1 they lie within a ppm or two of it, on data of
// lower resolution the peaks the finder accepts spread over its whole tolerance.
// Kept as a histogram of 0.1 ppm bins, so that a run of millions of
// distributions costs a few kilobytes.
#ifndef PELORIN_FEATURES_SPACINGACCURACY_H
#define PELORIN_FEATURES_SPACINGACCURACY_H

#include <array>
#include <cstdint>

#include "DistributionFinder.h"

class SpacingAccuracy {
 public:
  // The distance in ppm of the last peak of a distribution of two or more peaks
  // from where the averagine spacing puts it.
  void add(const FoundDistribution& d);
  void add(const SpacingAccuracy& other);

  // Distributions measured, and the median of their distances in ppm (0 for none).
  long count() const { return total; }
  double medianPpm() const;

 private:
  static constexpr double kBinPpm = 0.1;
  static constexpr int kBins = 1000;  // the last bin holds every distance from 99.9 ppm up
  std::array<int64_t, kBins> bins{};
  long total = 0;
};

// Whether the MS1 scans are high-resolution: enough distributions measured and
// their median distance well inside the finder's tolerance (a third of it; on
// low-resolution data chance peaks put the median near half of it).
bool looksHighResolution(const SpacingAccuracy& accuracy, double finderPpm);

// Fewer distributions than this tell nothing.
constexpr long kFewestMeasured = 100;

#endif
