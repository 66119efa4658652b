// The long options of a run (arguments before the four names that begin with
// "--"). A run given none of them behaves exactly as one from before they existed.
#ifndef PELORIN_RUNOPTIONS_H
#define PELORIN_RUNOPTIONS_H

#include <string>

struct RunOptions {
  std::string runName;          // --run-name NAME: MGF titles and the table's run column; empty: none given
  bool hires = false;           // --hires: isotope-aware matching of high-resolution precursors
  bool hiresChosen = false;     // --hires or --no-hires given; else a one-step run decides from the data
  std::string reportFile;       // --report FILE: one-page HTML report of the run
  std::string assignmentsFile;  // --assignments FILE: one row per MS/MS scan and assigned feature
  double coIsolation = 0;       // --co-isolation FRACTION (with --hires); 0 is off, NaN a bad value
  bool mzmlZlib = false;        // --mzml-zlib: mzML outputs with zlib-compressed peak arrays
  int threads = 0;              // --threads N: threads of the run; 0 the CPUs the process may use, -1 a bad value
  std::string compression;      // --compression fast|standard: how cms1/cms2 peaks are deflated
  // -t and -c as given or by default, in minutes; the run compares times in the data file's unit.
  double rtToleranceMinutes = 0.5;
  double contamMinutes = 30;
  std::string featureSource = "DV file";  // how the first name was read, for the report
};

#endif
