// The match run: every MS/MS scan of the data file is judged against the
// persistent features and written to the Pos or the Neg file.
#ifndef PELORIN_MATCHRUN_H
#define PELORIN_MATCHRUN_H

#include <string>

#include "PersistPep.h"
#include "RunOptions.h"
#include "RunRecord.h"

// Exit status of a run whose Pos or Neg file could not be written completely.
constexpr int kExitOutputFailed = 3;
// Exit status of a run whose output names are refused.
constexpr int kExitOutputRefused = -2;
// Exit status of a run whose mzXML or mzData index does not match the file.
constexpr int kExitIndexCorrupted = 1;

// The refusal of output names that would destroy an input or each other: 0 when
// the names are fine, kExitOutputRefused with the message (no line feed) when the
// Pos or Neg file is the data file, the DV file or the other output file. Names
// are compared as texts and as files (the same device and inode, or the same
// folder and name for a file not yet made). A null dvFile is not compared.
int checkOutputNames(const char* dataFile, const char* posFile, const char* negFile, const char* dvFile,
                     std::string& message);

// The same for the files of the long options (the report and the assignments
// table): refused when one is an input, the Pos or Neg file, or the other one.
int checkSideOutputNames(const RunOptions& options, const char* dataFile, const char* posFile,
                         const char* negFile, const char* dvFile, std::string& message);

// The run. Returns the exit status that main ends with: kExitOutputRefused (after
// its message, before anything is written) when an output name is refused: a
// format that cannot be written, or a Pos or Neg file that is the data file, the
// DV file (when dvFile is given) or the other output file; 0 when every scan was
// written; kExitOutputFailed when an output file could not be written (after a
// message naming it; no summary is printed then); kExitIndexCorrupted when the
// reader found the data file's index broken. Sorts the store by basePeak.
// A non-null record receives every scan's decision (RunRecord.h) and the data
// file's format; the options' side outputs are checked with the Pos and Neg names.
int matchMS2(cPersistPep& store, const char* dataFile, const char* posFile, const char* negFile,
             const char* dvFile = nullptr, const RunOptions& options = RunOptions(), RunRecord* record = nullptr);

#endif
