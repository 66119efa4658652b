// Placeholder run driver.
#include "MatchRun.h"
#include "PersistPep.h"

int main() { return 0; }
