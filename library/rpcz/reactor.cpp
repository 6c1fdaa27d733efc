#include "rpcz/reactor.h"

#include <poll.h>

#include <cerrno>
#include <climits>

#include <google/protobuf/stubs/logging.h>

#include "rpcz/clock.h"
#include "rpcz/closure.h"

namespace rpcz {

reactor::reactor() : should_quit_(false), is_dirty_(false) {}

reactor::~reactor() {
  for (auto& entry : sockets_) entry.first->close();
  for (auto& due : closure_run_map_) {
    for (closure* callback : due.second) delete callback;
  }
}

void reactor::add_socket(zmq::socket_t* socket, closure* handler) {
  sockets_.emplace_back(std::unique_ptr<zmq::socket_t>(socket), std::unique_ptr<closure>(handler));
  is_dirty_ = true;
}

void reactor::run_closure_at(uint64_t when_ms, closure* callback) {
  closure_run_map_[when_ms].push_back(callback);
}

void reactor::rebuild_poll_items() {
  poll_items_.resize(sockets_.size());
  for (size_t i = 0; i < sockets_.size(); ++i) {
    size_t size = sizeof(poll_items_[i].fd);
    GOOGLE_CHECK_EQ(0, zmq_getsockopt(sockets_[i].first->handle(), ZMQ_FD, &poll_items_[i].fd, &size));
    poll_items_[i].events = POLLIN;
    poll_items_[i].revents = 0;
  }
  is_dirty_ = false;
}

// Each turn asks every socket for ZMQ_EVENTS (which also takes in the
// socket's pending commands; two system calls when there are none) and runs
// the closures of the readable ones; only a turn that found nothing sleeps,
// in poll() on the sockets' signalling descriptors. (zmq_poll adds a poll()
// with no timeout before every sleep.) After a sleep the sockets whose
// descriptor woke it are asked first; the others were found empty just
// before the sleep and nothing has used them since, so unless a timed
// closure ran they cannot have a message that did not signal, and are not
// asked until the next turn.
int reactor::loop() {
  bool after_sleep = false;
  while (!should_quit_) {
    if (is_dirty_) {
      rebuild_poll_items();
      after_sleep = false;
    }
    const uint64_t timed_runs = timed_runs_;
    const long timeout = process_timeouts();
    if (should_quit_) break;
    const bool only_woken = after_sleep && timed_runs == timed_runs_;
    after_sleep = false;
    // Closures may add sockets; those are looked at next turn.
    const size_t count = poll_items_.size();
    bool ran = false;
    for (int woken_pass = 1; woken_pass >= 0; --woken_pass) {
      if (woken_pass == 0 && only_woken) break;
      for (size_t i = 0; i < count; ++i) {
        if ((poll_items_[i].revents != 0) != (woken_pass == 1)) continue;
        int events = 0;
        size_t size = sizeof(events);
        if (zmq_getsockopt(sockets_[i].first->handle(), ZMQ_EVENTS, &events, &size) != 0) {
          const int err = zmq_errno();
          GOOGLE_CHECK_NE(err, EFAULT);
          if (err == ETERM) return -1;
          continue;
        }
        if ((events & ZMQ_POLLIN) == 0) continue;
        ran = true;
        sockets_[i].second->run();
      }
    }
    for (size_t i = 0; i < count; ++i) poll_items_[i].revents = 0;
    if (ran || should_quit_) continue;
    const int wait_ms = timeout > INT_MAX ? INT_MAX : static_cast<int>(timeout);
    if (::poll(poll_items_.data(), static_cast<nfds_t>(count), wait_ms) < 0) {
      GOOGLE_CHECK(errno == EINTR || errno == ENOMEM) << "poll failed: " << errno;
    }
    after_sleep = true;
  }
  return 0;
}

long reactor::process_timeouts() {
  const uint64_t now = clock_ms();
  while (!closure_run_map_.empty()) {
    auto first = closure_run_map_.begin();
    if (first->first > now) break;
    std::vector<closure*> due;
    due.swap(first->second);
    closure_run_map_.erase(first);
    for (closure* callback : due) {
      ++timed_runs_;
      callback->run();
    }
  }
  if (closure_run_map_.empty()) return -1;
  return static_cast<long>(closure_run_map_.begin()->first - now);
}

}  // namespace rpcz
