// The threads of a run: the number given with --threads, else the CPUs this
// process may run on (its affinity mask and cgroup quota, as a batch job or a
// container gets them). The DV phase and the match run both use it.
#ifndef PELORIN_RUNTHREADS_H
#define PELORIN_RUNTHREADS_H

#include <velomar/UsableCpus.h>

inline int runThreads(int asked) { return asked > 0 ? asked : usableCpus(); }

#endif
