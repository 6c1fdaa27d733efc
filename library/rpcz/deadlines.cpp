// Deadlines: the broker's timer, run by the earliest deadline of the pending
// calls, and the calls it ends. A caller whose call is due before the timer
// lowers client_side::armed and has the broker arm it (kArmDeadlines); a
// caller reading its own reply watches its own deadline as well.
//
// Who owns which socket when: the timer uses no socket of its own. A call it
// ends may have its caller reading the connection's socket: that caller is
// woken by its wake descriptor, never by a use of the socket, and the socket
// stays the reactor's, open until that caller has left it.
#include <cstdint>
#include <mutex>
#include <vector>

#include "rpcz/broker.h"
#include "rpcz/clock.h"
#include "rpcz/closure.h"

namespace rpcz {
namespace internal {

void broker::arm_deadlines() {
  if (!client_->deadlines.empty()) {
    const uint64_t due = client_->deadlines.begin()->first;
    if (!timer_set_ || due < timer_due_) {
      if (timer_set_) reactor_.cancel(timer_);
      timer_ = reactor_.run_closure_at(due, new_callback(this, &broker::check_deadlines));
      timer_set_ = true;
      timer_due_ = due;
    }
  }
  // Also with no deadline left: the caller that asked for this has lowered
  // `armed` to its own deadline, and its call may have ended by its reply
  // before this (taken in here or by a waiting caller). Left as it is,
  // `armed` would promise a timer that does not run, and no later call due
  // after it would wake the broker for its deadline.
  client_->armed = timer_set_ ? timer_due_ : UINT64_MAX;
}

void broker::check_deadlines() {
  timer_set_ = false;
  std::vector<zmq::message_t> expired;
  {
    std::lock_guard<std::mutex> lock(client_->mutex);
    client_->armed = UINT64_MAX;
    const uint64_t now = clock_ms();
    while (!client_->deadlines.empty() && client_->deadlines.begin()->first <= now) {
      uint64_t connection = 0;
      expired.push_back(client_->take_call(
          client_->pending.find(client_->deadlines.begin()->second), &connection));
      // A caller reading its own reply stops.
      if (client_->connections[connection].reader != -1) {
        poke(client_->connections[connection].reader);
      }
      call_ended(connection);
    }
    arm_deadlines();
  }
  for (zmq::message_t& record : expired) end_call(record, connection_manager::DEADLINE_EXCEEDED);
}

}  // namespace internal
}  // namespace rpcz
