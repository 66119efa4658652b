// The match run: every MS/MS scan of the data file is judged against the
// persistent features and written to the Pos or the Neg file.
#ifndef PELORIN_MATCHRUN_H
#define PELORIN_MATCHRUN_H

#include "PersistPep.h"

// Exit status of a run whose Pos or Neg file could not be written completely.
constexpr int kExitOutputFailed = 3;

// Ends the process with status -2 when an output name is refused. Returns 0
// when every scan was written, kExitOutputFailed when an output file was lost.
int matchMS2(cPersistPep& store, const char* dataFile, const char* posFile, const char* negFile);

#endif
