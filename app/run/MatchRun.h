// The match run: every MS/MS scan of the data file is judged against the
// persistent features and written to the Pos or the Neg file.
#ifndef PELORIN_MATCHRUN_H
#define PELORIN_MATCHRUN_H

#include <string>

#include "cli/ExitStatus.h"
#include "cli/RunOptions.h"
#include "features/PersistPep.h"
#include "record/RunRecord.h"

// The run. Returns how it ended: kExitOutputRefused (after its message, before
// anything is written) when an output name is refused: a format that cannot be
// written, or a Pos or Neg file that is the data file, the DV file (when dvFile
// is given) or the other output file (RunFileChecks.h); kExitRan when every scan
// was written; kExitOutputFailed when an output file could not be written (after
// a message naming it; no summary is printed then); kExitUnreadableInput when the
// data file gives no MS/MS scan (after a message on standard error; no output
// file is made then) or the reader found its index broken. Sorts the store by
// basePeak.
// A non-null record receives every scan's decision (RunRecord.h) and the data
// file's format; the options' side outputs are checked with the Pos and Neg names.
ExitStatus matchMS2(cPersistPep& store, const char* dataFile, const char* posFile, const char* negFile,
                    const char* dvFile = nullptr, const RunOptions& options = RunOptions(),
                    RunRecord* record = nullptr);

#endif
