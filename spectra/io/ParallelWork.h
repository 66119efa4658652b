// Internal to Velomar: the one place that starts threads. Work items are
// independent and each writes only its own result, so the results are the
// same whatever the number of threads.
#ifndef VELOMAR_IO_PARALLELWORK_H
#define VELOMAR_IO_PARALLELWORK_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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

// Threads kept for many rounds of work, so that a round does not pay for
// starting them (tens of microseconds each, far more on a loaded machine): a
// writer that deflates batch after batch keeps one. Helpers start when a round
// has items for them (no more than forEachInParallel would start) and stop when
// the pool is destroyed.
class WorkerPool {
 public:
  // threads: the calling thread and threads - 1 helpers.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // As forEachInParallel on the pool's threads. One round at a time: the pool
  // belongs to one caller. work must not throw.
  void forEach(size_t count, const std::function<void(size_t)>& work);
  // As forEach, and the calling thread hands every item to deliver(i), in the
  // order of i, as soon as it and the items before it are done, taking items of
  // its own while the next one is not: a writer writes scan after scan while the
  // helpers encode the ones after. deliver runs on the calling thread only. When
  // it returns false no item is started after that; the ones started finish,
  // and the call returns false. work must not throw; deliver may, and then the
  // round ends as for false before the exception leaves.
  bool forEachInOrder(size_t count, const std::function<void(size_t)>& work,
                      const std::function<bool(size_t)>& deliver);
  // The threads a round may use, the calling one among them.
  size_t threads() const { return helpersWanted + 1; }

 private:
  void help();
  void drain();
  void openRound(size_t count, const std::function<void(size_t)>& work);
  void closeRound();

  const size_t helpersWanted;
  std::vector<std::thread> helpers;
  std::mutex guard;
  std::condition_variable roundStarted;
  std::condition_variable helperDone;
  const std::function<void(size_t)>* round = nullptr;
  size_t roundSize = 0;
  std::atomic<size_t> next{0};
  unsigned long roundNumber = 0;
  bool roundOpen = false;  // helpers may join the round; a late one waits for the next
  size_t helpersBusy = 0;  // helpers inside the round
  bool stopping = false;
  // forEachInOrder's rounds: an item's done flag, kept from round to round,
  // and the calling thread waiting for one.
  std::unique_ptr<std::atomic<bool>[]> itemFinished;
  size_t itemsKept = 0;
  std::atomic<bool> callerWaiting{false};
  std::condition_variable itemDone;
};

// The cores of the machine as the system reports them; 1 when it does not.
int coreCount();

#endif
