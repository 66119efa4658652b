#include "io/ParallelWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

void forEachInParallel(size_t count, int threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto drain = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  const size_t helpers = threads > 1 ? std::min(static_cast<size_t>(threads - 1), count > 0 ? count - 1 : 0) : 0;
  std::vector<std::thread> started;
  started.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    try {
      started.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // fewer threads; the ones running and this one share the rest
    }
  }
  drain();
  for (std::thread& t : started) t.join();
}

bool runAtOnce(const std::vector<std::function<void()>>& jobs) {
  if (jobs.empty()) return true;
  // The started threads wait at the gate until all have started: a job that
  // waits on another must never run without it.
  std::mutex gate;
  std::condition_variable opened;
  enum class Gate { closed, go, cancelled } state = Gate::closed;
  auto waitThenRun = [&](const std::function<void()>& job) {
    {
      std::unique_lock<std::mutex> lock(gate);
      opened.wait(lock, [&] { return state != Gate::closed; });
      if (state == Gate::cancelled) return;
    }
    job();
  };
  std::vector<std::thread> started;
  bool allStarted = true;
  try {
    started.reserve(jobs.size() - 1);
    for (size_t i = 0; i + 1 < jobs.size(); ++i) started.emplace_back(waitThenRun, std::cref(jobs[i]));
  } catch (const std::exception&) {  // no thread (system_error) or no memory for one
    allStarted = false;
  }
  {
    std::lock_guard<std::mutex> lock(gate);
    state = allStarted ? Gate::go : Gate::cancelled;
  }
  opened.notify_all();
  if (allStarted) jobs.back()();
  for (std::thread& t : started) t.join();
  return allStarted;
}

WorkerPool::WorkerPool(int threads) : helpersWanted(threads > 1 ? static_cast<size_t>(threads - 1) : 0) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(guard);
    stopping = true;
  }
  roundStarted.notify_all();
  for (std::thread& t : helpers) t.join();
}

void WorkerPool::drain() {
  for (size_t i = next++; i < roundSize; i = next++) (*round)(i);
}

void WorkerPool::help() {
  unsigned long seen = 0;
  std::unique_lock<std::mutex> lock(guard);
  for (;;) {
    roundStarted.wait(lock, [&] { return stopping || (roundOpen && roundNumber != seen); });
    if (stopping) return;
    seen = roundNumber;
    ++helpersBusy;
    lock.unlock();
    drain();
    lock.lock();
    if (--helpersBusy == 0) helperDone.notify_one();
  }
}

void WorkerPool::openRound(size_t count, const std::function<void(size_t)>& work) {
  // No more helpers than the round has items for, as forEachInParallel starts.
  const size_t wanted = std::min(helpersWanted, count - 1);
  if (helpers.size() < wanted) {
    try {
      while (helpers.size() < wanted) helpers.emplace_back(&WorkerPool::help, this);
    } catch (const std::system_error&) {
      // fewer helpers; the ones running and this thread share the work
    }
  }
  {
    std::lock_guard<std::mutex> lock(guard);
    round = &work;
    roundSize = count;
    next = 0;
    ++roundNumber;
    roundOpen = true;
  }
  roundStarted.notify_all();
}

void WorkerPool::closeRound() {
  // No helper joins now, and the ones inside finish their items before the
  // round's work goes out of scope.
  std::unique_lock<std::mutex> lock(guard);
  roundOpen = false;
  helperDone.wait(lock, [&] { return helpersBusy == 0; });
  round = nullptr;
}

void WorkerPool::forEach(size_t count, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  openRound(count, work);
  drain();
  closeRound();  // the work is all taken
}

bool WorkerPool::forEachInOrder(size_t count, const std::function<void(size_t)>& work,
                                const std::function<bool(size_t)>& deliver) {
  if (count == 0) return true;
  if (itemsKept < count) {
    itemFinished.reset(new std::atomic<bool>[count]);
    itemsKept = count;
  }
  std::atomic<bool>* finished = itemFinished.get();
  for (size_t i = 0; i < count; i++) finished[i].store(false, std::memory_order_relaxed);
  // The flag is set before the waiting caller is looked for, and the caller says
  // it waits before it looks at the flag (both sequentially consistent), so one
  // of the two always sees the other: no wake-up is lost.
  const std::function<void(size_t)> marked = [&](size_t i) {
    work(i);
    finished[i].store(true);
    if (callerWaiting.load()) {
      std::lock_guard<std::mutex> lock(guard);
      itemDone.notify_one();
    }
  };
  openRound(count, marked);
  bool ok = true;
  try {
    for (size_t delivered = 0; delivered < count;) {
      if (finished[delivered].load()) {
        if (!deliver(delivered)) {
          ok = false;
          break;
        }
        ++delivered;
        continue;
      }
      const size_t own = next++;
      if (own < count) {
        marked(own);
        continue;
      }
      std::unique_lock<std::mutex> lock(guard);
      callerWaiting = true;
      itemDone.wait(lock, [&] { return finished[delivered].load(); });
      callerWaiting = false;
    }
  } catch (...) {
    next = count;
    closeRound();
    throw;
  }
  // Items not taken yet stay undone.
  if (!ok) next = count;
  closeRound();
  return ok;
}

int coreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}
