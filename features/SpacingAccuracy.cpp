/*
 * Reduces each distribution to one ppm distance counted in a histogram, so tallies join by adding
 * bins and the median comes from the counts alone.
 */
#include "SpacingAccuracy.h"

#include <algorithm>
#include <cmath>

#include "IsotopeModel.h"

void SpacingAccuracy::add(const FoundDistribution& d) {
  if (d.peakCount < 2 || d.charge <= 0 || !(d.highMz > 0)) return;
  // Steps come from the masses, not from peakCount. Charge 2 from 500 to 501.003 gives 2.0003, so
  // 2 steps, 501.00287 expected, 0.26 ppm and bin 2.
  const double steps = std::round((d.highMz - d.monoMz) * d.charge / kAveragineSpacing);
  const double expected = d.monoMz + steps * kAveragineSpacing / d.charge;
  const double ppm = std::fabs(d.highMz - expected) / d.highMz * 1e6;
  if (!std::isfinite(ppm)) return;
  bins[static_cast<size_t>(std::min(ppm / kBinPpm, static_cast<double>(kBins - 1)))]++;
  ++total;
}

void SpacingAccuracy::add(const SpacingAccuracy& other) {
  for (size_t i = 0; i < bins.size(); ++i) bins[i] += other.bins[i];
  total += other.total;
}

double SpacingAccuracy::medianPpm() const {
  if (total == 0) return 0;
  // Rounded up, so an even total takes the lower middle: the 2nd of 4.
  const int64_t half = (total + 1) / 2;
  int64_t seen = 0;
  for (size_t i = 0; i < bins.size(); ++i) {
    seen += bins[i];
    if (seen >= half) return (static_cast<double>(i) + 0.5) * kBinPpm;
  }
  return static_cast<double>(kBins) * kBinPpm;
}

bool looksHighResolution(const SpacingAccuracy& accuracy, double finderPpm) {
  return accuracy.count() >= kFewestMeasured && accuracy.medianPpm() <= finderPpm / 3;
}
