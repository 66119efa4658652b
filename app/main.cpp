// The run driver: banner, flags, then the three phases of a run. Every part
// reports how the run ended as an ExitStatus; only here does it become the
// process's exit status.
#include <cstdio>
#include <ctime>
#include <new>
#include <string>

#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "cli/PelorinRun.h"
#include "cli/RunFileChecks.h"
#include "cli/RunThreads.h"
#include "features/FeatureSource.h"
#include "features/PersistPep.h"
#include "record/RunOutputs.h"
#include "record/RunRecord.h"
#include "run/MatchRun.h"

namespace {

void printError(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

ExitStatus run(int argc, char* argv[]) {
  const std::time_t startTime = std::time(nullptr);
  cPersistPep store;
  RunOptions options;
  std::string problem;
  setMatcherDefaults();
  const FlagOutcome outcome = readFlags(argc, argv, store, options, problem);
  if (outcome == FlagOutcome::Version) {
    printVersion();
    return kExitRan;
  }
  printBanner();

  switch (outcome) {
    case FlagOutcome::Usage:
      usage();
      return kExitRan;
    case FlagOutcome::TooFewNames:
      usage();
      printError(problem);
      return kExitCommandLine;
    case FlagOutcome::Help:
      usage();
      printLongOptions();
      return kExitRan;
    case FlagOutcome::UnknownOption:
      printf("%s\n\n", problem.c_str());
      fflush(stdout);
      usage();
      printError("Error: " + problem + ".");
      return kExitCommandLine;
    case FlagOutcome::InvalidFlag:
      printf("Invalid flag!\n\n");
      fflush(stdout);
      usage();
      printError(problem);
      return kExitCommandLine;
    case FlagOutcome::Version:  // answered before the banner
    case FlagOutcome::Run:
      break;
  }

  const RunFiles files{argv[argc - 4], argv[argc - 3], argv[argc - 2], argv[argc - 1]};
  // Nothing is made before every input is known to be readable.
  const ExitStatus inputs = checkRunNames(files.dvFile, files.dataFile, files.posFile, files.negFile, problem);
  if (inputs != kExitRan) {
    printError(problem);
    return inputs;
  }

  options.threads = runThreads(options.threads);
  store.setThreads(options.threads);
  timeFlagsToDataUnit(store, files.dataFile, options);
  loadFeatures(store, files.dvFile, files.dataFile, options);
  // The features' positions as found, before the match run sorts them: the ids
  // the assignments table gives them.
  for (int i = 0; i < store.size(); i++) store.at(static_cast<unsigned int>(i)).spareInt = i;
  RunRecord record;
  record.setRunName(runNameOf(options.runName, files.dataFile));
  record.setCommandLine(commandLineOf(argc, argv));
  record.setStartTime(startTime);
  const bool recording = wantsRecord(options);
  const ExitStatus status = matchMS2(store, files.dataFile, files.posFile, files.negFile, files.dvFile, options,
                                     recording ? &record : nullptr);
  if (status != kExitRan || !recording) return status;
  return writeRunOutputs(options, files, store, record);
}

}  // namespace

// The Python module runs the program through this; main's status and its own
// are the same numbers.
int runPelorin(int argc, char* argv[]) { return static_cast<int>(run(argc, argv)); }

// The Python module builds this file without main (PELORIN_NO_MAIN).
#ifndef PELORIN_NO_MAIN
int main(int argc, char* argv[]) {
  ExitStatus status;
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    printf("\nOut of memory: is the DV file really a Dorvane results file?\n");
    fflush(stdout);
    status = kExitOutOfMemory;
  }
  return static_cast<int>(status);
}
#endif
