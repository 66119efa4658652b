// A whole run: the MS1 scans of a data file, read in file order, worked on in
// parallel, written to the DV file in file order, so the output does not
// depend on the number of threads.
#ifndef PELORIN_FEATURES_FEATURERUN_H
#define PELORIN_FEATURES_FEATURERUN_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FeatureOptions.h"
#include "IsotopeModel.h"
#include "SpacingAccuracy.h"
#include <velomar/Spectrum.h>

// One scan's distributions: peaks sorted, centroided when the mode (or, in auto
// mode, the content) says profile. peaks is used as scratch space. profile, when
// given, tells whether the scan was taken as profile.
std::vector<FoundDistribution> scanDistributions(std::vector<Peak_T>& peaks, const FeatureOptions& options,
                                                 IsotopeModelCache& models, bool* profile = nullptr);

// Whether a scan as the reader gave it is an MS1 scan: the reader's filter
// only applies to XML files, text and binary files give every scan they hold.
bool isMs1Scan(Spectrum& spec);

struct FeatureRunCounts {
  long ms1Scans = 0;
  long profileScans = 0;
  long distributions = 0;
  SpacingAccuracy spacing;  // of the distributions found
};

// Reads every MS1 scan of options.dataFile (the caller has checked that it can
// be read) and writes the DV lines to out. Returns false when writing failed;
// throws std::bad_alloc, once every thread has stopped, when memory ran out
// (the DV file then lacks that scan's distributions).
bool runFeatureSearch(const FeatureOptions& options, FILE* out, FeatureRunCounts& counts);

// The DV lines of one MS1 scan (its S line and P lines, each ended by a line
// feed), handed over in file order on one thread at a time; false stops the
// handing over (as a failed write does) but not the search.
using DvScanSink = std::function<bool(const std::string& scanLines)>;

// The same search, its DV lines handed to sink instead of a file: the lines
// are those the DV file would hold, byte for byte. Returns false when sink
// refused a scan.
bool runFeatureSearch(const FeatureOptions& options, const DvScanSink& sink, FeatureRunCounts& counts);

#endif
