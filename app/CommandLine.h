// The command line of pelorin: banner, usage text and flag reading.
#ifndef PELORIN_COMMANDLINE_H
#define PELORIN_COMMANDLINE_H

#include "PersistPep.h"

// What the command line asks for once the flags have been read.
enum class FlagOutcome {
  Run,          // the last four arguments name the DV, data, Pos and Neg files
  Usage,        // too few arguments: print the usage text, exit status 0
  InvalidFlag,  // print "Invalid flag!", an empty line and the usage text, exit status 0
};

void printBanner();
void usage();

// Gives the three matcher settings the defaults of a run.
void setMatcherDefaults();

// Reads the flags before the four file names into the matcher settings and
// the store's setters. Values are taken as strtod or strtol (narrowed to 32
// bits) read them, never checked; -s stores one more than its value.
FlagOutcome readFlags(int argc, const char* const* argv, cPersistPep& store);

#endif
