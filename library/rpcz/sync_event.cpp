#include "rpcz/sync_event.h"

#include <climits>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <thread>
#endif

namespace rpcz {

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is a plain int");

#if defined(__linux__)
// A process-private futex only names an address: waking one whose memory was
// freed meanwhile touches nothing (and a reused word sees a spurious wake-up,
// which every futex waiter tolerates). So signal() may wake after the waiter
// has returned and destroyed the event.
void sleep_while(std::atomic<int>* word, int value) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
void wake_all(std::atomic<int>* word) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
#else
void sleep_while(std::atomic<int>* word, int value) {
  while (word->load(std::memory_order_acquire) == value) std::this_thread::yield();
}
void wake_all(std::atomic<int>*) {}
#endif

}  // namespace

void sync_event::signal() {
  if (state_.exchange(kSignalled, std::memory_order_acq_rel) == kSleeping) wake_all(&state_);
}

void sync_event::wait() {
  int state = state_.load(std::memory_order_acquire);
  while (state != kSignalled) {
    if (state == kClear &&
        !state_.compare_exchange_weak(state, kSleeping, std::memory_order_acq_rel)) {
      continue;  // `state` now holds the current value
    }
    sleep_while(&state_, kSleeping);
    state = state_.load(std::memory_order_acquire);
  }
}

}  // namespace rpcz
