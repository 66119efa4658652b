// A bounded queue between two stages of the match run: the giving stage waits
// while it is full, so the scans held between stages stay few. Either side may
// close it: the taker then gets what is left and then nothing, and the giver's
// later puts are refused, so a stage that stops stops the ones before it too.
#ifndef PELORIN_HANDOFF_H
#define PELORIN_HANDOFF_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

template <typename T>
class HandOff {
 public:
  explicit HandOff(size_t capacity) : capacity(capacity) {}

  // Waits for room; false (item dropped) once the queue is closed.
  bool put(T item) {
    std::unique_lock<std::mutex> lock(guard);
    changed.wait(lock, [&] { return closed || items.size() < capacity; });
    if (closed) return false;
    items.push_back(std::move(item));
    changed.notify_all();
    return true;
  }

  // Waits for an item; false when the queue is closed and empty.
  bool take(T& item) {
    std::unique_lock<std::mutex> lock(guard);
    changed.wait(lock, [&] { return closed || !items.empty(); });
    if (items.empty()) return false;
    item = std::move(items.front());
    items.pop_front();
    changed.notify_all();
    return true;
  }

  // Puts the item if there is room, without waiting; false, the item left with
  // the caller, when there is none or the queue is closed.
  bool tryPut(T& item) {
    std::lock_guard<std::mutex> lock(guard);
    if (closed || items.size() >= capacity) return false;
    items.push_back(std::move(item));
    changed.notify_all();
    return true;
  }

  // Takes an item if one is waiting, without waiting.
  bool tryTake(T& item) {
    std::lock_guard<std::mutex> lock(guard);
    if (items.empty()) return false;
    item = std::move(items.front());
    items.pop_front();
    changed.notify_all();
    return true;
  }

  void close() {
    std::lock_guard<std::mutex> lock(guard);
    closed = true;
    changed.notify_all();
  }

 private:
  const size_t capacity;
  std::mutex guard;
  std::condition_variable changed;
  std::deque<T> items;
  bool closed = false;
};

#endif
