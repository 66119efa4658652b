// The isotope distributions of one centroided MS1 scan: candidate series per
// peak and charge, scored against the averagine model, then taken greedily,
// best first, each taking its explained intensity off the peaks it used.
#ifndef PELORIN_FEATURES_DISTRIBUTIONFINDER_H
#define PELORIN_FEATURES_DISTRIBUTIONFINDER_H

#include <vector>

#include "IsotopeModel.h"
#include <velomar/Spectrum.h>

struct FinderSettings {
  int minCharge = 1;
  int maxCharge = 6;
  double ppm = 10.0;             // tolerance of each isotope peak's m/z
  double minCorrelation = 0.85;  // distributions scoring lower are not kept
};

struct FoundDistribution {
  double monoMass;           // neutral monoisotopic mass
  int charge;
  double monoMz;             // m/z of the monoisotopic peak
  double intensity;          // summed over the distribution's peaks
  double basePeakMz;         // m/z of its most intense peak
  double lowMz;              // first and last peak of the distribution
  double highMz;
  double bestPeakIntensity;  // intensity of its most intense peak
  double correlation;        // 0 to 1
  int peakCount;
};

// Peaks that a candidate must hold: two, three from charge 3 on, where two
// peaks at a third of a dalton apart are too often chance.
int minimumPeaks(int charge);

// The scan's distributions, by ascending monoisotopic mass (charge breaking ties).
// Peaks need not be sorted; peaks whose m/z or intensity is not a positive
// number are ignored.
std::vector<FoundDistribution> findDistributions(const std::vector<Peak_T>& peaks,
                                                 const FinderSettings& settings,
                                                 IsotopeModelCache& models);

#endif
