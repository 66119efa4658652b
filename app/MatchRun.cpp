// Placeholder until the match run lands.
#include "MatchRun.h"

int matchMS2(cPersistPep&, const char*, const char*, const char*) { return 0; }
