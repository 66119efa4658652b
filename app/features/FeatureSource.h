// The first of the four names: a DV file, the features of another feature
// finder (OpenMS featureXML, a Dinosaur or Biosaur2 table), or a spectrum file
// with MS1 scans whose isotope distributions are found in this process, told
// apart by content. A DV file is read and searched exactly as always.
#ifndef PELORIN_FEATURESOURCE_H
#define PELORIN_FEATURESOURCE_H

#include <string>
#include <string_view>

#include "cli/RunOptions.h"
#include "features/PersistPep.h"
#include "MSReader.h"
#include "SpacingAccuracy.h"

enum class FeatureFileKind { Dv, FeatureXml, FeatureTable, SpectrumFile };

// Looks at the start of a regular file; anything not recognised, and
// anything that is not a regular file (a pipe is read once only), is a DV file.
FeatureFileKind recogniseFeatureFile(const char* fileName);

// Whether the head of a file (inflated when the file is gzip) is a spectrum
// file that can hold MS1 scans, for a file the reader takes as format: mzXML,
// mzData or mzML markup; a bms1 or cms1 record file; ms1 text, which has
// lines a DV file never has (a DV file holds S and P lines only).
bool looksLikeMs1SpectrumFile(std::string_view head, MSFileFormat format);

// Whether a data file of this format gives retention times in seconds; the
// others give minutes.
bool timesInSeconds(MSFileFormat format);

// -t and -c are minutes: for a data file that gives seconds both are
// multiplied by 60, so that every comparison is made in the data file's unit.
// options keeps the values in minutes.
void timeFlagsToDataUnit(cPersistPep& store, const char* dataFile, RunOptions& options);

// The retention-time span of a file's scans, as read.
struct TimeSpan {
  double first = 0;
  double last = 0;
  bool known = false;
};

// How a DV file's times relate to the data file's: the factor that takes
// them to the data file's unit. 60 for a DV file in minutes against a data
// file in seconds, 1/60 the other way round, 1 when they fit: the other unit
// is taken only when the spans differ by about 60 times, barely overlap as
// they stand and mostly overlap once converted.
double dvTimeFactor(const TimeSpan& dv, const TimeSpan& data);

// How the first name was read, for the report.
struct FeatureSourceInfo {
  FeatureFileKind kind = FeatureFileKind::Dv;
  double timeFactor = 1;  // applied to the DV times
  SpacingAccuracy spacing;  // of the distributions found in a spectrum file
};

// Fills the store's persistent features from the feature file: a DV file
// through readDV and findPeps, its times converted when they are in the other
// unit; a spectrum file through the isotope-distribution finder on the given
// threads, then as its DV file would be; featureXML and tables directly, one
// feature each, their times converted to the data file's unit, then the
// contaminant and mass filters (cPersistPep::takeFeatures).
FeatureSourceInfo loadFeatures(cPersistPep& store, const char* featureFile, const char* dataFile, int threads);
// The same, on the run's threads, telling options.featureSource. Features found in
// a spectrum file also choose --hires, unless --hires or --no-hires was given,
// from how well their isotope peaks fit the spacing: said on standard output.
void loadFeatures(cPersistPep& store, const char* featureFile, const char* dataFile, RunOptions& options);

// What the report shows of the feature source.
std::string featureSourceText(const FeatureSourceInfo& info);

#endif
