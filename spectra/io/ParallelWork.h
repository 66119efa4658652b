// Internal to Velomar: the one place that starts threads. Work items are
// independent and each writes only its own result, so the results are the
// same whatever the number of threads.
#ifndef VELOMAR_IO_PARALLELWORK_H
#define VELOMAR_IO_PARALLELWORK_H

#include <cstddef>
#include <functional>
#include <vector>

// Calls work(i) for every i below count, on up to `threads` threads (the
// calling one among them), and returns when every call has returned. With
// threads of 1 or less, or when no thread can be started, the calling thread
// does all of it. work must not throw.
void forEachInParallel(size_t count, int threads, const std::function<void(size_t)>& work);

// Runs every job at the same time, each on a thread of its own (the calling
// thread runs the last one), and returns when all have returned: for stages
// that wait on one another. Returns false, having run none, when the threads
// cannot all be started. The jobs must not throw.
bool runAtOnce(const std::vector<std::function<void()>>& jobs);

// The cores of the machine as the system reports them; 1 when it does not.
int coreCount();

#endif
