// What the match run decided for each MS/MS scan, kept for the assignments table
// and the report. Any matching mode reports through the same two calls:
//
//   record.addScan(spec, pos);          // the scan as read, before its charge states change
//   record.addFeature(feature);         // once per feature assigned to that scan
//
// Gathering copies a few numbers per scan into flat lists, so that recording a
// run of millions of scans costs little beside reading and writing them.
#ifndef PELORIN_RUNRECORD_H
#define PELORIN_RUNRECORD_H

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "features/PersistPep.h"
#include "Mass.h"
#include "MSReader.h"
#include "Spectrum.h"

// One feature assigned to a scan: what the table and the report show of it.
struct AssignedFeature {
  int featureId = -1;    // the feature's position in the run's feature list as found (realPep::spareInt)
  int charge = 0;
  double monoMZ = 0;     // the monoisotopic m/z the scan was given; NaN for a charge of 0 or less
  double featureMonoMZ = 0;  // the feature's own monoisotopic m/z; NaN for a charge of 0 or less
  float firstRTime = 0;  // elution span, in the data file's time unit
  float lastRTime = 0;
  float intensity = 0;   // summed over the feature's sightings (the EZ state's precursor area)
};

// The assigned view of a persistent feature. Its id is the feature's spareInt,
// which main sets to the feature's position before the match run sorts them.
AssignedFeature assignedFeature(const realPep& feature);

// How far the assigned monoisotopic m/z lies from the instrument's precursor m/z:
// in ppm of the instrument's m/z and in isotope steps, round(shift x z / 1.00335).
// Negative when the instrument picked a heavier isotope peak. Not known (known
// false) for a feature without a positive charge or a precursor m/z of 0.
struct PrecursorShift {
  bool known = false;
  double ppm = 0;
  long long isotopeSteps = 0;
};
PrecursorShift precursorShift(double instrumentMZ, const AssignedFeature& feature);

// The mass accuracy of an assignment: the instrument's precursor m/z against the
// feature's own isotope peak nearest to it (mono + k x 1.00335 / z, k from 0),
// in ppm of that peak. Not known for a feature without a positive charge or a
// precursor m/z of 0 or less.
struct FeatureError {
  bool known = false;
  double ppm = 0;
  long long isotope = 0;  // k
};
FeatureError featureError(double instrumentMZ, const AssignedFeature& feature);

// One MS/MS scan as the data file gave it, and where it went.
struct RecordedScan {
  int scanNumber = 0;
  float rTime = 0;          // data file's unit
  double precursorMZ = 0;   // the instrument's
  bool pos = false;         // written to the Pos file
  size_t firstCharge = 0;   // into the record's instrument charges
  size_t firstFeature = 0;  // into the record's assigned features
  size_t nativeIdStart = 0;  // into the record's native ids, nativeIdLength bytes
  size_t nativeIdLength = 0;
};

class RunRecord {
 public:
  // One MS/MS scan, in reading order. Its Z states are taken as the instrument's
  // charge states, so call this before the scan's charge states are replaced.
  void addScan(Spectrum& scan, bool pos);
  // One feature assigned to the scan added last (in the order of its new charge states).
  void addFeature(const AssignedFeature& feature);

  // The data file's format: it decides the time unit shown.
  void setDataFormat(MSFileFormat format) { dataFormat = format; }
  MSFileFormat getDataFormat() const { return dataFormat; }
  // A retention time of the data file, in seconds.
  double inSeconds(float rTime) const;
  // The name of the run, for the table's run column.
  void setRunName(const std::string& name) { runName = name; }
  const std::string& getRunName() const { return runName; }
  // How the run was started, for the report: the command line as typed (each
  // argument quoted where a shell needs it) and the time it began.
  void setCommandLine(const std::string& line) { commandLine = line; }
  const std::string& getCommandLine() const { return commandLine; }
  void setStartTime(std::time_t when) { startTime = when; }
  std::time_t getStartTime() const { return startTime; }

  // Scan i (below size()), its k-th instrument charge (below chargeCount(i)) and
  // its k-th assigned feature (below featureCount(i)).
  size_t size() const { return scans.size(); }
  const RecordedScan& scan(size_t i) const { return scans[i]; }
  size_t chargeCount(size_t i) const;
  int charge(size_t i, size_t k) const { return charges[scans[i].firstCharge + k]; }
  size_t featureCount(size_t i) const;
  const AssignedFeature& feature(size_t i, size_t k) const { return features[scans[i].firstFeature + k]; }
  // The file's own id of scan i; empty where the data file gives none.
  std::string nativeId(size_t i) const { return nativeIds.substr(scans[i].nativeIdStart, scans[i].nativeIdLength); }

 private:
  std::vector<RecordedScan> scans;
  std::vector<int> charges;
  std::vector<AssignedFeature> features;
  std::string nativeIds;  // all scans' ids, one after the other
  MSFileFormat dataFormat = unknownFormat;
  std::string runName;
  std::string commandLine;
  std::time_t startTime = 0;
};

// The arguments as one line a shell would run again: each argument that holds
// anything but letters, digits and -_./=,:+% is put in single quotes.
std::string commandLineOf(int argc, const char* const* argv);

// The run's name: the one given (--run-name), else the data file's name without
// its folder, a ".gz" and then its last extension ("BSA1" for data/BSA1.mzML.gz).
std::string runNameOf(const std::string& given, const char* dataFile);

// The counts that the match run prints in its summary, as the record gives them.
struct RecordedCounts {
  static constexpr int kChargeSlots = 10;
  int noMatch = 0;           // Neg scans
  int singleMatch = 0;       // Pos scans with one feature
  int multiMatch = 0;        // Pos scans with more
  int multiMatchStates = 0;  // the features of those
  int chargeCounts[kChargeSlots] = {};  // slot 0: Neg scans and features of charge 0
  static constexpr int kBlockSize = 1000;
  struct Block {
    size_t scansSoFar;
    int neg;
    int pos;
  };
  std::vector<Block> blocks;  // one per 1000 scans, then the rest (always present)
};

RecordedCounts countRecord(const RunRecord& record);

// The summary lines as the match run prints them, from "... no visible parental
// distribution." to "... doubles total.", each ended by a line feed.
std::string summaryText(const RecordedCounts& counts);

#endif
