// Rounds of a WorkerPool whose work may throw, std::bad_alloc above all: a
// run out of memory must end with its message on any number of threads.
#ifndef PELORIN_POOLROUNDS_H
#define PELORIN_POOLROUNDS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

#include "io/ParallelWork.h"

// Calls work(i) for every i below count on the pool's threads. After a throw
// the items not yet begun are passed over, and the first exception is thrown
// again on the calling thread once every call has returned.
template <typename Work>
void forEachItem(WorkerPool& pool, size_t count, const Work& work) {
  std::mutex guard;
  std::exception_ptr first;
  std::atomic<bool> failed{false};
  pool.forEach(count, [&](size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    try {
      work(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(guard);
      if (!first) first = std::current_exception();
      failed = true;
    }
  });
  if (first) std::rethrow_exception(first);
}

// work(part, begin, end) for parts ranges of about the same size that cover
// 0 to count, as forEachItem; parts is cut to count.
template <typename Work>
void forEachRange(WorkerPool& pool, size_t count, size_t parts, const Work& work) {
  if (count == 0) return;
  parts = std::max<size_t>(1, std::min(parts, count));
  forEachItem(pool, parts, [&](size_t p) { work(p, count * p / parts, count * (p + 1) / parts); });
}

#endif
