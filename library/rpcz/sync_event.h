#pragma once

#include <atomic>

namespace rpcz {

// A one-shot latch: once signalled it stays signalled. Any thread may wait on
// it, any thread may signal it, and signalling twice is harmless. A waiter
// may destroy the event as soon as wait() returns.
//
// One atomic word: signal() costs one wake-up system call when someone
// sleeps, wait() one sleep; nothing is done under a lock.
class sync_event {
 public:
  sync_event() = default;
  sync_event(const sync_event&) = delete;
  sync_event& operator=(const sync_event&) = delete;

  void signal();
  // Blocks until signalled (no time limit).
  void wait();
  bool is_signalled() const { return state_.load(std::memory_order_acquire) == kSignalled; }

 private:
  enum : int { kClear = 0, kSignalled = 1, kSleeping = 2 };
  std::atomic<int> state_{kClear};
};

}  // namespace rpcz
