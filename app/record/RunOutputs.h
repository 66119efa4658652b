// The outputs of the long options, written after the match run from its record:
// the assignments table (--assignments) and the report (--report).
#ifndef PELORIN_RUNOUTPUTS_H
#define PELORIN_RUNOUTPUTS_H

#include "cli/ExitStatus.h"
#include "cli/RunOptions.h"
#include "features/PersistPep.h"
#include "record/RunRecord.h"

// The four names of a run.
struct RunFiles {
  const char* dvFile;
  const char* dataFile;
  const char* posFile;
  const char* negFile;
};

// Whether the options ask for anything that needs a RunRecord.
bool wantsRecord(const RunOptions& options);

// Writes each output the options name, each whole or not at all. Returns kExitRan,
// or kExitOutputFailed after a message naming each file that could not be written.
ExitStatus writeRunOutputs(const RunOptions& options, const RunFiles& files, cPersistPep& store, const RunRecord& record);

#endif
