#include "rpcz/sync_event.h"

namespace rpcz {

void sync_event::signal() {
  // Notify under the lock: a waiter may destroy the event as soon as it sees
  // the flag, so nothing of it may be touched after the lock is released.
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = true;
  cond_.notify_all();
}

void sync_event::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [this] { return ready_; });
}

bool sync_event::is_signalled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ready_;
}

}  // namespace rpcz
