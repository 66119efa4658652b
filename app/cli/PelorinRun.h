// The whole program as a function, for a caller that runs Pelorin in its own
// process (the Python module): what main does, but it returns the exit status
// and lets std::bad_alloc through. It prints to stdout and stderr as the program
// does, and sets the process-wide matcher settings, so runs must not overlap.
#ifndef PELORIN_PELORINRUN_H
#define PELORIN_PELORINRUN_H

int runPelorin(int argc, char* argv[]);

#endif
