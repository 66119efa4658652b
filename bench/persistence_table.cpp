// persistence_table [pelorin flags] DV TABLE: Pelorin's persistence search on a
// DV file, its features written as the finder's table. The feature comparison
// script (compare_features.py) reads the table.
#include <cstdio>
#include <vector>

#include "cli/CommandLine.h"
#include "features/PersistPep.h"

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: persistence_table [pelorin flags] DV TABLE\n");
    return 2;
  }
  // The flags are pelorin's, read by its own reader, which wants four names.
  std::vector<const char*> args(argv, argv + argc);
  args.push_back("unused.ms2");
  args.push_back("unused.ms2");
  cPersistPep store;
  setMatcherDefaults();
  if (readFlags(static_cast<int>(args.size()), args.data(), store) != FlagOutcome::Run) {
    std::fprintf(stderr, "persistence_table: bad flags\n");
    return 2;
  }
  store.readDV(argv[argc - 2]);
  store.findPeps(argv[argc - 1]);
  return 0;
}
