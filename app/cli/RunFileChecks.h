// The checks that keep a run from harming a file: every input must be readable
// before anything is written, and no output may be an input or another output.
#ifndef PELORIN_RUNFILECHECKS_H
#define PELORIN_RUNFILECHECKS_H

#include <string>

#include "cli/ExitStatus.h"
#include "cli/RunOptions.h"

// Whether two names are one file: the same text, the same device and inode
// (through links too), or, for a file not yet made, the same folder and name, so
// that "out.ms2" and "./out.ms2" are one file even before either exists.
// A null name is no file.
bool sameFile(const char* a, const char* b);

// The four names before anything is made. A name that begins with "-" and is
// no file (for the Pos and Neg files: nor a name of a format written here) is a
// flag in the wrong place: kExitCommandLine, since the four names are always
// the last four arguments. Then the DV (or feature) file and the data file must
// both be readable, and the data file a scan file of a kind read here, or
// kExitUnreadableInput. kExitRan when all is well; otherwise message holds the
// line to print on standard error (no line feed). A file that is not a regular
// one (a pipe) is not opened here: what is read from it would be lost to the run.
ExitStatus checkRunNames(const char* dvFile, const char* dataFile, const char* posFile, const char* negFile,
                         std::string& message);

// The refusal of output names that would destroy an input or each other: kExitRan
// when the names are fine, kExitOutputRefused with the message (no line feed) when
// the Pos or Neg file is the data file, the DV file or the other output file.
// A null dvFile is not compared.
ExitStatus checkOutputNames(const char* dataFile, const char* posFile, const char* negFile, const char* dvFile,
                            std::string& message);

// The same for the files of the long options (the report and the assignments
// table): refused when one is an input, the Pos or Neg file, or the other one.
ExitStatus checkSideOutputNames(const RunOptions& options, const char* dataFile, const char* posFile,
                                const char* negFile, const char* dvFile, std::string& message);

#endif
