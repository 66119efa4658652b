// The command line of pelorin: banner, usage text and flag reading.
#ifndef PELORIN_COMMANDLINE_H
#define PELORIN_COMMANDLINE_H

#include <string>

#include "cli/RunOptions.h"
#include "features/PersistPep.h"

// What the command line asks for once the flags have been read.
enum class FlagOutcome {
  Run,          // the last four arguments name the DV, data, Pos and Neg files
  Usage,        // no arguments: print the usage text, exit status kExitRan
  TooFewNames,  // one to three arguments: the usage text, the problem on standard
                // error, exit status kExitCommandLine
  InvalidFlag,  // print "Invalid flag!", an empty line and the usage text, the problem
                // on standard error, exit status kExitCommandLine
  Help,           // --help: the usage text, exit status kExitRan
  Version,        // --version: one line, exit status kExitRan
  UnknownOption,  // a long option that does not exist or lacks its value: the problem,
                  // then the usage text, exit status kExitCommandLine
};

// The one line that --version prints.
void printVersion();

void printBanner();
void usage();
// The long options with a line or two each, which --help prints after the usage text.
void printLongOptions();

// Gives the three matcher settings the defaults of a run.
void setMatcherDefaults();

// Reads the flags before the four file names into the matcher settings and
// the store's setters. Values are taken as strtod or strtol (narrowed to 32
// bits) read them, never refused; -s stores one more than its value. A value
// read only in part or not at all ("1m", "abc"), and a flag with letters after
// its own ("-ppm" acts as -p), get one warning line each on standard error.
FlagOutcome readFlags(int argc, const char* const* argv, cPersistPep& store);
// The same, with the long options: an argument before the names that begins with
// "--" is one (written --name VALUE or --name=VALUE). With exactly four arguments
// none is read, as for the flags; with fewer, --version and --help still answer.
// On UnknownOption, problem holds the line to print ("Unknown option --x"); on
// InvalidFlag and TooFewNames, what is wrong, naming the argument.
FlagOutcome readFlags(int argc, const char* const* argv, cPersistPep& store, RunOptions& options,
                      std::string& problem);

#endif
