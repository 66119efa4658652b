// The threads of a run: the number given with --threads, else the machine's
// cores. The DV phase and the match run both use it.
#ifndef PELORIN_RUNTHREADS_H
#define PELORIN_RUNTHREADS_H

#include "io/ParallelWork.h"

inline int runThreads(int asked) { return asked > 0 ? asked : coreCount(); }

#endif
