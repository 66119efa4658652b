// The run driver: banner, flags, then the three phases of a run.
#include <cstdio>

#include "CommandLine.h"
#include "MatchRun.h"
#include "PersistPep.h"

int main(int argc, char* argv[]) {
  cPersistPep store;
  printBanner();
  setMatcherDefaults();

  switch (readFlags(argc, argv, store)) {
    case FlagOutcome::Usage:
      usage();
      return 0;
    case FlagOutcome::InvalidFlag:
      printf("Invalid flag!\n\n");
      fflush(stdout);
      usage();
      return 0;
    case FlagOutcome::Run:
      break;
  }

  store.readDV(argv[argc - 4]);
  store.findPeps("");
  return matchMS2(store, argv[argc - 3], argv[argc - 2], argv[argc - 1], argv[argc - 4]);
}
