#pragma once

#include <poll.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <zmq.hpp>

namespace rpcz {

class closure;

// The event loop of the broker thread: one poll over every watched socket,
// plus closures due at given times (on clock_ms()). Used by one thread only.
class reactor {
 public:
  reactor();
  // Closes every watched socket and deletes every watched closure and every
  // timed closure that has not run (without running it).
  ~reactor();
  reactor(const reactor&) = delete;
  reactor& operator=(const reactor&) = delete;

  // Takes ownership of the socket and of the permanent closure, which runs
  // whenever the socket is readable. Polled from the next loop turn on.
  void add_socket(zmq::socket_t* socket, closure* handler);
  // Takes ownership of the closure (normally one-shot) and runs it once the
  // clock has reached `when_ms`.
  void run_closure_at(uint64_t when_ms, closure* callback);
  // The loop ends at the start of its next turn.
  void set_should_quit() { should_quit_ = true; }

  // Runs until told to quit (returns 0) or until the ZeroMQ context is
  // terminated (returns -1).
  int loop();
  // Runs the due timed closures; returns the milliseconds until the next one,
  // or -1 when none is left.
  long process_timeouts();

 private:
  void rebuild_poll_items();

  bool should_quit_;
  bool is_dirty_;
  std::vector<std::pair<std::unique_ptr<zmq::socket_t>, std::unique_ptr<closure>>> sockets_;
  std::vector<pollfd> poll_items_;  // the sockets' ZMQ_FD descriptors
  std::map<uint64_t, std::vector<closure*>> closure_run_map_;
  uint64_t timed_runs_ = 0;  // timed closures run so far
};

}  // namespace rpcz
