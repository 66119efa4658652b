// The long options of a run (arguments before the four names that begin with
// "--"). A run given none of them behaves exactly as one from before they existed.
#ifndef PELORIN_RUNOPTIONS_H
#define PELORIN_RUNOPTIONS_H

#include <string>

struct RunOptions {
  bool hires = false;           // --hires: isotope-aware matching of high-resolution precursors
  std::string reportFile;       // --report FILE: one-page HTML report of the run
  std::string assignmentsFile;  // --assignments FILE: one row per MS/MS scan and assigned feature
  double coIsolation = 0;       // --co-isolation FRACTION (with --hires); 0 is off, NaN a bad value
  int threads = 0;              // --threads N: threads of the run; 0 the machine's cores, -1 a bad value
  std::string compression;      // --compression fast|standard: how cms1/cms2 peaks are deflated
};

#endif
