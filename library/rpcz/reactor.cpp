// The broker's event loop.
//
// Who owns which socket when: add_socket hands the reactor a socket, which it
// owns until remove_socket or its destructor closes it (a socket removed from
// its own handler only once that handler has returned). Only the broker
// thread calls into it; another thread touches no socket here, only the epoll
// registration of one socket's descriptor (set_woken).
#include "rpcz/reactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <google/protobuf/stubs/logging.h>

#include "rpcz/clock.h"
#include "rpcz/closure.h"

namespace rpcz {

reactor::reactor() : should_quit_(false), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  GOOGLE_CHECK_GE(epoll_, 0) << "epoll_create1 failed: " << errno;
}

reactor::~reactor() {
  for (auto& entry : sockets_) {
    if (entry.socket) entry.socket->close();
  }
  close_removed();
  for (auto& due : closure_run_map_) delete due.second;
  ::close(epoll_);
}

void reactor::set_woken(int wait, int descriptor, size_t index, bool woken) {
  epoll_event event{};
  event.events = woken ? EPOLLIN : 0;
  event.data.u64 = index;
  GOOGLE_CHECK_EQ(0, ::epoll_ctl(wait, EPOLL_CTL_MOD, descriptor, &event))
      << "epoll_ctl failed: " << errno;
}

size_t reactor::add_socket(zmq::socket_t* socket, socket_handler handler) {
  watched entry{std::unique_ptr<zmq::socket_t>(socket), std::move(handler), false, -1};
  size_t size = sizeof(entry.fd);
  GOOGLE_CHECK_EQ(0, zmq_getsockopt(socket->handle(), ZMQ_FD, &entry.fd, &size));
  size_t index = sockets_.size();
  if (!free_slots_.empty()) {
    index = free_slots_.back();
    free_slots_.pop_back();
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = index;
  GOOGLE_CHECK_EQ(0, ::epoll_ctl(epoll_, EPOLL_CTL_ADD, entry.fd, &event))
      << "epoll_ctl failed: " << errno;
  if (index < sockets_.size()) {
    sockets_[index] = std::move(entry);
  } else {
    sockets_.push_back(std::move(entry));
  }
  return index;
}

void reactor::remove_socket(size_t index) {
  GOOGLE_CHECK_LT(index, sockets_.size());
  GOOGLE_CHECK(sockets_[index].socket != nullptr);
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sockets_[index].fd, nullptr);
  // Its handler may be running: the socket and the handler live on until
  // the loop is out of it.
  removed_.push_back(std::move(sockets_[index]));
  sockets_[index] = watched{nullptr, socket_handler(), true, -1};
  free_slots_.push_back(index);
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

void reactor::wake_all() {
  for (watched& entry : sockets_) entry.quiet = false;
}

int reactor::loop() {
  std::vector<epoll_event> events;
  while (!should_quit_) {
    const long timeout = process_timeouts();  // a timed closure wakes every socket
    if (should_quit_) break;
    // One pass over the sockets not known to be quiet. Handlers may add and
    // remove sockets; one added in a free slot may be served in this pass.
    const size_t count = sockets_.size();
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
    if (served_any || should_quit_) continue;
    // Every socket is quiet: sleep until one signals or a timer is due.
    const int wait_ms = timeout > INT_MAX ? INT_MAX : static_cast<int>(timeout);
    events.resize(std::max<size_t>(sockets_.size(), 1));
    const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), wait_ms);
    if (ready < 0) {
      GOOGLE_CHECK(errno == EINTR) << "epoll_wait failed: " << errno;
      continue;
    }
    for (int i = 0; i < ready; ++i) {
      const size_t index = static_cast<size_t>(events[i].data.u64);
      // A slot freed meanwhile stays quiet.
      if (index < sockets_.size() && sockets_[index].socket) sockets_[index].quiet = false;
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
