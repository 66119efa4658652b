// The run driver: banner, flags, then the three phases of a run.
#include <cstdio>
#include <new>
#include <string>

#include "CommandLine.h"
#include "FeatureSource.h"
#include "MatchRun.h"
#include "PelorinRun.h"
#include "PersistPep.h"
#include "RunOutputs.h"
#include "RunRecord.h"
#include "RunThreads.h"

namespace {

int run(int argc, char* argv[]) {
  cPersistPep store;
  RunOptions options;
  std::string problem;
  setMatcherDefaults();
  const FlagOutcome outcome = readFlags(argc, argv, store, options, problem);
  if (outcome == FlagOutcome::Version) {
    printVersion();
    return 0;
  }
  printBanner();

  switch (outcome) {
    case FlagOutcome::Usage:
      usage();
      return 0;
    case FlagOutcome::Help:
      usage();
      printLongOptions();
      return 0;
    case FlagOutcome::UnknownOption:
      printf("%s\n\n", problem.c_str());
      fflush(stdout);
      usage();
      return kExitUnknownOption;
    case FlagOutcome::InvalidFlag:
      printf("Invalid flag!\n\n");
      fflush(stdout);
      usage();
      return 0;
    case FlagOutcome::Version:  // answered before the banner
    case FlagOutcome::Run:
      break;
  }

  store.setThreads(runThreads(options.threads));
  timeFlagsToDataUnit(store, argv[argc - 3], options);
  loadFeatures(store, argv[argc - 4], argv[argc - 3], options);
  const RunFiles files{argv[argc - 4], argv[argc - 3], argv[argc - 2], argv[argc - 1]};
  RunRecord record;
  const bool recording = wantsRecord(options);
  const int status = matchMS2(store, files.dataFile, files.posFile, files.negFile, files.dvFile, options,
                              recording ? &record : nullptr);
  if (status != 0 || !recording) return status;
  return writeRunOutputs(options, files, store, record);
}

}  // namespace

int runPelorin(int argc, char* argv[]) { return run(argc, argv); }

// The Python module builds this file without main (PELORIN_NO_MAIN).
#ifndef PELORIN_NO_MAIN
// Exit status when the run needs more memory than the machine has, as when a
// large file of another kind is given as the DV file.
constexpr int kExitOutOfMemory = 4;

int main(int argc, char* argv[]) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    printf("\nOut of memory: is the DV file really a Dorvane results file?\n");
    fflush(stdout);
    return kExitOutOfMemory;
  }
}
#endif
