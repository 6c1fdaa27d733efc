#pragma once

#include <condition_variable>
#include <mutex>

namespace rpcz {

// A one-shot latch: once signalled it stays signalled. Any thread may wait on
// it, any thread may signal it, and signalling twice is harmless.
class sync_event {
 public:
  sync_event() = default;
  sync_event(const sync_event&) = delete;
  sync_event& operator=(const sync_event&) = delete;

  void signal();
  // Blocks until signalled (no time limit).
  void wait();
  bool is_signalled();

 private:
  bool ready_ = false;
  std::mutex mutex_;
  std::condition_variable cond_;
};

}  // namespace rpcz
