// How a run of pelorin ends. Every part of the program reports one of these;
// main alone returns it to the shell. The README's table of statuses is checked
// against kExitStatuses by a test.
#ifndef PELORIN_EXITSTATUS_H
#define PELORIN_EXITSTATUS_H

#include <cstddef>

// The values are what the shell sees.
enum ExitStatus : int {
  kExitRan = 0,              // the run finished; or the usage text, --help or --version was asked for
  kExitUnreadableInput = 1,  // the DV/feature file or the data file cannot be read, or its index is broken
  kExitCommandLine = 2,      // a wrong command line: a bad flag or option, a wrong count of names
  kExitOutputFailed = 3,     // an output file could not be created or written completely
  kExitOutOfMemory = 4,      // the run needed more memory than the machine has
  kExitOutputRefused = 254,  // an output name refused before anything was written (-2 of earlier releases)
};

struct ExitStatusMeaning {
  ExitStatus status;
  const char* meaning;  // one line, as the README's table says it
};

// Every status, in the order of their values.
extern const ExitStatusMeaning kExitStatuses[];
extern const size_t kExitStatusCount;

#endif
