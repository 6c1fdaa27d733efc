#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <zmq.hpp>

namespace rpcz {

class closure;

// The event loop of the broker thread: one poll over every watched socket,
// plus closures due at given times (on clock_ms()). Used by one thread only.
//
// A socket's handler receives without waiting (ZMQ_DONTWAIT) and handles the
// messages it finds. The loop keeps, per socket, whether it is known to be
// quiet: its handler last found nothing waiting, and nothing has used the
// socket since (a send may take in the socket's pending commands, after
// which its descriptor no longer signals the messages they announced). A
// handler that sends on another watched socket says so with touch(); a timed
// closure may have used any. Only when every socket is quiet does the loop
// sleep, in epoll_wait() on the sockets' signalling descriptors; a socket
// whose descriptor wakes it is served again. So a message costs its socket
// one empty receive after it, and sockets nothing touched are not asked.
// Another thread may stop and restart the wake-ups of one socket's
// descriptor while the loop sleeps (set_woken).
class reactor {
 public:
  // What one run of a socket handler found.
  enum class served {
    nothing,  // no message was waiting; nothing was sent either
    all,      // messages, all handled: none was left waiting
    some,     // messages; it stopped before the socket was empty
  };
  typedef std::function<served()> socket_handler;

  reactor();
  // Closes every watched socket and deletes every timed closure that has not
  // run (without running it).
  ~reactor();
  reactor(const reactor&) = delete;
  reactor& operator=(const reactor&) = delete;

  // Takes ownership of the socket; its handler runs whenever the socket may
  // have input. Served from the next loop turn on. Returns the socket's
  // index for touch(); the index of a removed socket may be handed out again.
  size_t add_socket(zmq::socket_t* socket, socket_handler handler);
  // Stops watching the socket of that index and closes it: at once, or, when
  // called from its own handler, as that handler returns. The index must not
  // be used again until add_socket hands it out anew.
  void remove_socket(size_t index);
  // The socket of that index was sent on (from a handler of another socket):
  // it is served again before the loop sleeps.
  void touch(size_t index) { sockets_[index].quiet = false; }
  // The epoll descriptor the loop sleeps on, and the signalling descriptor
  // of the socket of that index.
  int wait_descriptor() const { return epoll_; }
  int socket_descriptor(size_t index) const { return sockets_[index].fd; }
  // Whether the socket's descriptor (of that index in the reactor whose
  // wait_descriptor() is `wait`) wakes the loop. Any thread, while the
  // socket is watched (the caller's own lock keeps remove_socket out); the
  // handler still runs when the socket is touched or a timed closure runs.
  static void set_woken(int wait, int descriptor, size_t index, bool woken);
  typedef std::multimap<uint64_t, closure*>::iterator timer;
  // Takes ownership of the closure (normally one-shot) and runs it once the
  // clock has reached `when_ms`. The timer stays valid until the closure runs
  // or is cancelled.
  timer run_closure_at(uint64_t when_ms, closure* callback);
  // Deletes a closure that has not run yet, without running it.
  void cancel(timer due);
  // The loop ends once the handlers of the current pass have run.
  void set_should_quit() { should_quit_ = true; }
  bool should_quit() const { return should_quit_; }

  // Runs until told to quit (returns 0) or until the ZeroMQ context is
  // terminated (returns -1).
  int loop();
  // Runs the due timed closures; returns the milliseconds until the next one,
  // or -1 when none is left.
  long process_timeouts();

 private:
  struct watched {
    std::unique_ptr<zmq::socket_t> socket;  // null: a free slot
    socket_handler handler;
    bool quiet;
    int fd;  // its ZMQ_FD
  };

  void wake_all();
  void close_removed();

  bool should_quit_;
  int epoll_;
  bool in_handler_ = false;  // a socket handler runs
  std::vector<watched> sockets_;
  std::vector<size_t> free_slots_;  // indices of removed sockets
  // Removed while a handler ran, closed once it has returned.
  std::vector<watched> removed_;
  // By due time; closures due at one time in the order they were scheduled.
  std::multimap<uint64_t, closure*> closure_run_map_;
};

}  // namespace rpcz
