// The command line of pelorin-features: options before the two names.
#ifndef PELORIN_FEATURES_FEATUREOPTIONS_H
#define PELORIN_FEATURES_FEATUREOPTIONS_H

#include <string>

#include "DistributionFinder.h"

// How the MS1 peaks of a scan are taken.
enum class PeakMode { Auto, Centroid, Profile };

struct FeatureOptions {
  FinderSettings finder;
  PeakMode peaks = PeakMode::Auto;
  int threads = 0;  // 0: one per core
  std::string dataFile;
  std::string outFile;
};

enum class OptionOutcome { Run, Help, Version, Invalid };

// Fills options from the arguments; Invalid sets problem to a one-line reason.
OptionOutcome readFeatureOptions(int argc, const char* const argv[], FeatureOptions& options,
                                 std::string& problem);

const char* featureUsage();

#endif
