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
  for (auto& entry : sockets_) {
    if (entry.socket) entry.socket->close();
  }
  close_removed();
  for (auto& due : closure_run_map_) delete due.second;
}

size_t reactor::add_socket(zmq::socket_t* socket, socket_handler handler) {
  watched entry{std::unique_ptr<zmq::socket_t>(socket), std::move(handler), false};
  is_dirty_ = true;
  if (!free_slots_.empty()) {
    const size_t index = free_slots_.back();
    free_slots_.pop_back();
    sockets_[index] = std::move(entry);
    return index;
  }
  sockets_.push_back(std::move(entry));
  return sockets_.size() - 1;
}

void reactor::remove_socket(size_t index) {
  GOOGLE_CHECK_LT(index, sockets_.size());
  GOOGLE_CHECK(sockets_[index].socket != nullptr);
  // Its handler may be running: the socket and the handler live on until
  // the loop is out of it.
  removed_.push_back(std::move(sockets_[index]));
  sockets_[index] = watched{nullptr, socket_handler(), true};
  free_slots_.push_back(index);
  is_dirty_ = true;
  if (!in_handler_) close_removed();
}

void reactor::close_removed() {
  for (auto& entry : removed_) entry.socket->close();
  removed_.clear();
}

reactor::timer reactor::run_closure_at(uint64_t when_ms, closure* callback) {
  // Goes after the closures already due at that time.
  return closure_run_map_.emplace(when_ms, callback);
}

void reactor::cancel(timer due) {
  delete due->second;
  closure_run_map_.erase(due);
}

void reactor::rebuild_poll_items() {
  poll_items_.resize(sockets_.size());
  for (size_t i = 0; i < sockets_.size(); ++i) {
    poll_items_[i].events = POLLIN;
    poll_items_[i].revents = 0;
    if (!sockets_[i].socket) {
      poll_items_[i].fd = -1;  // a free slot: poll() skips it
      continue;
    }
    size_t size = sizeof(poll_items_[i].fd);
    GOOGLE_CHECK_EQ(0, zmq_getsockopt(sockets_[i].socket->handle(), ZMQ_FD, &poll_items_[i].fd,
                                      &size));
  }
  is_dirty_ = false;
}

void reactor::wake_all() {
  for (watched& entry : sockets_) entry.quiet = false;
}

int reactor::loop() {
  while (!should_quit_) {
    if (is_dirty_) rebuild_poll_items();
    const long timeout = process_timeouts();  // a timed closure wakes every socket
    if (should_quit_) break;
    // One pass over the sockets not known to be quiet. Handlers may add and
    // remove sockets; one added in a free slot may be served in this pass.
    const size_t count = poll_items_.size();
    bool served_any = false;
    for (size_t i = 0; i < count; ++i) {
      if (sockets_[i].quiet || !sockets_[i].socket) continue;
      served_any = true;
      served result;
      try {
        in_handler_ = true;
        result = sockets_[i].handler();
        in_handler_ = false;
      } catch (const zmq::error_t& error) {
        in_handler_ = false;
        if (error.num() == ETERM) return -1;
        throw;
      }
      close_removed();
      // Its own last receive found it empty unless it stopped early; the
      // sockets it sent on are touched. A removed socket's slot stays quiet.
      if (sockets_[i].socket) sockets_[i].quiet = result != served::some;
    }
    if (served_any || should_quit_ || is_dirty_) continue;
    // Every socket is quiet: sleep until one signals or a timer is due.
    const int wait_ms = timeout > INT_MAX ? INT_MAX : static_cast<int>(timeout);
    const int ready = ::poll(poll_items_.data(), static_cast<nfds_t>(count), wait_ms);
    if (ready < 0) {
      GOOGLE_CHECK(errno == EINTR || errno == ENOMEM) << "poll failed: " << errno;
      continue;
    }
    for (size_t i = 0; i < count; ++i) {
      if (poll_items_[i].revents != 0) sockets_[i].quiet = false;
      poll_items_[i].revents = 0;
    }
  }
  return 0;
}

long reactor::process_timeouts() {
  const uint64_t now = clock_ms();
  while (!closure_run_map_.empty()) {
    auto first = closure_run_map_.begin();
    if (first->first > now) break;
    closure* due = first->second;
    closure_run_map_.erase(first);
    wake_all();
    due->run();
  }
  if (closure_run_map_.empty()) return -1;
  return static_cast<long>(closure_run_map_.begin()->first - now);
}

}  // namespace rpcz
