#include "rpcz/reactor.h"

#include <cerrno>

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
    poll_items_[i].socket = sockets_[i].first->handle();
    poll_items_[i].fd = 0;
    poll_items_[i].events = ZMQ_POLLIN;
    poll_items_[i].revents = 0;
  }
  is_dirty_ = false;
}

int reactor::loop() {
  while (!should_quit_) {
    if (is_dirty_) rebuild_poll_items();
    const long timeout = process_timeouts();
    if (should_quit_) break;
    const int rc = zmq_poll(poll_items_.data(), static_cast<int>(poll_items_.size()), timeout);
    if (rc < 0) {
      const int err = zmq_errno();
      GOOGLE_CHECK_NE(err, EFAULT);
      if (err == ETERM) return -1;
      continue;
    }
    // Closures may add sockets; those enter the poll list next turn.
    const size_t count = poll_items_.size();
    for (size_t i = 0; i < count; ++i) {
      if (poll_items_[i].revents == 0) continue;
      poll_items_[i].revents = 0;
      sockets_[i].second->run();
    }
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
    for (closure* callback : due) callback->run();
  }
  if (closure_run_map_.empty()) return -1;
  return static_cast<long>(closure_run_map_.begin()->first - now);
}

}  // namespace rpcz
