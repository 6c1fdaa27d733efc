// The broker's loop: the frontend commands, the hand-off of work to the
// workers, and the shutdown.
//
// Who owns which socket when: the frontend ROUTER is made by the manager and
// handed to the broker, whose reactor owns it and whose thread alone uses it,
// in the loop and in finish() after it. The network sockets are the
// reactor's from the broker's connect or bind until it closes them; at
// shutdown the bound ones are marked closed under the server mutex as the
// loop ends, and the connected ones go only once every caller reading its own
// reply has left them (finish() waits for that under the client mutex).
#include "rpcz/broker.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/stubs/logging.h>

#include "rpcz/closure.h"

namespace rpcz {
namespace internal {

// Keeps pointers only: the contexts, counters, inboxes and shared sides belong to others and must
// outlive the broker. The inbox and counter arrays are indexed by worker number.
broker::broker(connection_manager* manager, zmq::context_t* context, zmq::socket_t* frontend,
               std::atomic<uint64_t>* refused_requests, std::atomic<uint64_t>* handled_counts,
               connection_manager::worker_inbox* inboxes,
               std::deque<connection_manager::request_handler>* handlers,
               connection_manager::server_side* server, connection_manager::client_side* client)
    : manager_(manager),
      context_(context),
      frontend_(frontend),
      refused_requests_(refused_requests),
      handled_counts_(handled_counts),
      inboxes_(inboxes),
      handlers_(handlers),
      server_(server),
      client_(client) {
  std::lock_guard<std::mutex> lock(client_->mutex);
  // Seeds the event ids from the address and the process id: the low 32 bits of the address fill
  // the upper half and the pid is added below. A client side at 0x7f0012345678 in process 4242
  // (0x1092) gives 0x1234567800001092.
  client_->event_id_state =
      (reinterpret_cast<uint64_t>(client_) << 32) + static_cast<uint64_t>(::getpid());
}

// Covers the broker's whole life. The order matters: workers report in, ready is signalled, the
// loop serves until the last worker has gone, the server side is marked closed, and finish()
// answers what is left.
void broker::run(connection_manager* manager, zmq::context_t* context, int worker_count,
                 sync_event* ready, zmq::socket_t* frontend,
                 std::atomic<uint64_t>* refused_requests, std::atomic<uint64_t>* handled_counts,
                 connection_manager::worker_inbox* inboxes,
                 std::deque<connection_manager::request_handler>* handlers,
                 connection_manager::server_side* server,
                 connection_manager::client_side* client) {
  broker self(manager, context, frontend, refused_requests, handled_counts, inboxes, handlers,
              server, client);
  // The handler captures self by reference, which holds because the reactor is a member of self
  // and loop() returns before self goes.
  self.reactor_.add_socket(frontend, [&self] {
    return self.serve(*self.frontend_, [&self](zmq::message_t& first, message_iterator& iter) {
      self.handle_frontend_message(first, iter);
    });
  });
  self.wait_for_workers_ready(worker_count);
  // Signalled only after the worker records and the free list are filled, so whoever waits on it
  // finds them complete.
  ready->signal();
  self.reactor_.loop();
  {
    std::lock_guard<std::mutex> lock(server->mutex);
    server->closed = true;
  }
  self.finish();
  // Workers still waiting for a command (the context was terminated under
  // the loop) end now.
  for (int i = 0; i < worker_count; ++i) inboxes[i].close();
}

// Sets up the server's worker bookkeeping, then reads exactly one ready message per worker
// straight from the frontend, before the loop runs. Any other command arriving in this phase fails
// a check, so callers must hold theirs back until ready is signalled.
void broker::wait_for_workers_ready(int worker_count) {
  {
    std::lock_guard<std::mutex> lock(server_->mutex);
    server_->sent.resize(static_cast<size_t>(worker_count));
    server_->inboxes = inboxes_;
    // With one worker its requests hold it; with more, one is always left
    // to the other peers.
    server_->workers_per_peer = worker_count > 1 ? worker_count - 1 : 1;
    // Counts down so that worker 0 ends at the back: three workers give the list 2, 1, 0.
    for (int i = worker_count - 1; i >= 0; --i) server_->free_workers.push_back(uint64_t(i));
  }
  for (int i = 0; i < worker_count; ++i) {
    message_iterator iter(*frontend_);
    std::string sender = frame_to_string(iter.next());
    GOOGLE_CHECK_EQ(0u, iter.next().size());
    const char command = read_code(iter.next());
    GOOGLE_CHECK_EQ(kReady, command) << "Got unexpected command " << int(command);
    const uint64_t index = read_number(iter.next());
    GOOGLE_CHECK_LT(index, static_cast<uint64_t>(worker_count));
    // Records stand in order of arrival, not of index, so the index is stored in each one and used
    // for everything outside workers_.
    workers_.push_back(
        worker_record{sender, index, &handled_counts_[index], 0, &inboxes_[index]});
  }
}

// Dispatches one command on the broker's thread. The frames are the sender's routing identity, an
// empty delimiter, the command code, then what that command needs; a missing or non-empty
// delimiter fails a check.
void broker::handle_frontend_message(zmq::message_t& first, message_iterator& iter) {
  std::string sender = frame_to_string(first);
  GOOGLE_CHECK(iter.has_more());
  GOOGLE_CHECK_EQ(0u, iter.next().size());
  GOOGLE_CHECK(iter.has_more());
  const char command = read_code(iter.next());
  switch (command) {
    case kSendRequest:
      send_request(iter);
      break;
    case kOpenConnection:
      handle_connect_command(sender, frame_to_string(iter.next()));
      break;
    case kBind: {
      std::string endpoint = frame_to_string(iter.next());
      handle_bind_command(sender, endpoint, take_owned_object<bind_command>(iter.next()));
      break;
    }
    case kCloseConnection: {
      const uint64_t index = read_number(iter.next());
      // handle_close_command runs with the client mutex already held, as arm_deadlines does below.
      std::lock_guard<std::mutex> lock(client_->mutex);
      handle_close_command(index);
      break;
    }
    case kServe: {
      const uint64_t index = read_number(iter.next());
      // An index without a server is ignored instead of being read past the end of the table.
      if (index < server_reactor_index_.size()) reactor_.touch(server_reactor_index_[index]);
      break;
    }
    case kServeConnection:
      handle_serve_connection(read_number(iter.next()));
      break;
    case kArmDeadlines: {
      std::lock_guard<std::mutex> lock(client_->mutex);
      arm_deadlines();
      break;
    }
    case kCompleteCall:
      // After quitting starts pick_worker gives none, so the callback runs on this thread with the
      // frames still unread in the iterator.
      if (!quitting_) {
        complete_on_worker(iter);
      } else {
        complete_here(iter);
      }
      break;
    case kQuit:
      handle_quit();
      break;
    case kRunClosure: {
      worker_command run;
      run.code = kRunClosure;
      run.address = read_number(iter.next());
      // hand_to_worker leaves the command untouched when it returns false, so run.address is still
      // valid in the fallback.
      if (!hand_to_worker(std::move(run))) {
        reinterpret_cast<closure*>(run.address)->run();  // shutting down: run it here
      }
      break;
    }
    case kReady:
      GOOGLE_CHECK(false) << "A worker reported ready after start-up";
      break;
    case kWorkerDone:
      remove_worker(sender);
      break;
    default:
      break;
  }
}

// Prefers a worker with nothing outstanding; when all are busy it goes round them in turn. Gives
// null when quitting or without workers. The pointer lasts only until remove_worker changes
// workers_.
broker::worker_record* broker::pick_worker() {
  if (quitting_ || workers_.empty()) return nullptr;
  for (worker_record& worker : workers_) {
    // Equal counts mean idle: 5 sent and 5 handled is free, 5 sent and 4 handled still has one
    // command to do.
    if (worker.handled->load(std::memory_order_acquire) == worker.sent) return &worker;
  }
  // With three workers and the last pick at 2, the next is (2 + 1) % 3 = 0.
  current_worker_ = (current_worker_ + 1) % workers_.size();
  return &workers_[current_worker_];
}

// Raises sent together with each counted command. A counted command pushed past this method would
// upset the comparison in pick_worker.
void broker::send_worker_command(worker_record& worker, worker_command&& command) {
  ++worker.sent;
  command.counted = true;
  worker.inbox->push(std::move(command));
}

bool broker::hand_to_worker(worker_command&& command) {
  worker_record* worker = pick_worker();
  if (worker == nullptr) return false;
  send_worker_command(*worker, std::move(command));
  return true;
}

// Moves the record and its reply frames into a worker command. On false they have been moved back,
// so the caller still owns them and must end the call itself. count must fit the command's frame
// array.
bool broker::complete_on_worker(zmq::message_t& record, connection_manager::status status,
                                zmq::message_t* frames, size_t count) {
  worker_command command;
  command.code = kHandleResponse;
  command.value = status;
  command.record = std::move(record);
  for (size_t i = 0; i < count; ++i) command.frames[i] = std::move(frames[i]);
  command.count = count;
  if (hand_to_worker(std::move(command))) return true;
  record = std::move(command.record);
  for (size_t i = 0; i < count; ++i) frames[i] = std::move(command.frames[i]);
  return false;
}

// Reads the record, the status and then the reply frames, at most kMaxReplyFrames, from the
// frontend message. If no worker takes them, the callback runs here over the restored frames.
void broker::complete_on_worker(message_iterator& iter) {
  zmq::message_t record = std::move(iter.next());
  const auto status = static_cast<connection_manager::status>(read_number(iter.next()));
  zmq::message_t frames[kMaxReplyFrames];
  size_t count = 0;
  while (iter.has_more() && count < kMaxReplyFrames) frames[count++] = std::move(iter.next());
  if (complete_on_worker(record, status, frames, count)) return;
  message_iterator rest(frames, count);
  static_cast<pending_response*>(record.data())->callback(status, rest);
}

// The record stays in this local message while the callback runs, since the pending response lives
// inside its data.
void broker::complete_here(message_iterator& iter) {
  zmq::message_t record = std::move(iter.next());
  const auto status = static_cast<connection_manager::status>(read_number(iter.next()));
  static_cast<pending_response*>(record.data())->callback(status, iter);
}

void broker::end_call(zmq::message_t& record, connection_manager::status status) {
  pending_response& pending = *static_cast<pending_response*>(record.data());
  // Calls marked on_broker get their callback at once on this thread; the others are offered to a
  // worker.
  if (pending.on_broker) {
    complete_now(pending.callback, status);
    return;
  }
  complete_on_worker(record, status);
}

// Ends a call that has no reply: the callback gets an iterator without frames, and an empty
// callback is skipped.
void broker::complete_now(connection_manager::response_callback& callback,
                          connection_manager::status status) {
  message_iterator nothing(*frontend_, false);
  if (callback) callback(status, nothing);
}

// Starts the shutdown, once. Pending calls must reach the workers before quitting_ is set, because
// pick_worker refuses afterwards, and the quit commands are pushed last so that they stand behind
// those completions in each inbox.
void broker::handle_quit() {
  if (quitting_) return;
  take_pending_calls();
  // Those left when no worker takes commands end in finish().
  std::vector<zmq::message_t> left;
  for (zmq::message_t& record : unfinished_) {
    pending_response& pending = *static_cast<pending_response*>(record.data());
    if (pending.on_broker) {
      complete_now(pending.callback, connection_manager::TERMINATED);
    } else if (!left.empty() || !complete_on_worker(record, connection_manager::TERMINATED)) {
      left.push_back(std::move(record));
    }
  }
  unfinished_.swap(left);
  quitting_ = true;
  {
    // Requests still waiting are dropped with the server.
    std::lock_guard<std::mutex> lock(server_->mutex);
    server_->stopping = true;
    // With the free list empty, no request can be given to a worker from it behind the quit
    // command.
    server_->free_workers.clear();
  }
  for (worker_record& worker : workers_) {
    worker_command quit;
    quit.code = kWorkerQuit;
    // Sent directly, not through hand_to_worker, which would refuse now that quitting_ is set.
    send_worker_command(worker, std::move(quit));
  }
}

// Clears a finished worker from the server's lists by its index and then from workers_ by its
// identity. The server part comes first because it needs the index in the record.
void broker::remove_worker(const std::string& sender) {
  for (const worker_record& worker : workers_) {
    if (worker.identity != sender) continue;
    std::lock_guard<std::mutex> lock(server_->mutex);
    for (const sent_command& command : server_->sent[worker.index]) server_->leave_worker(command);
    server_->sent[worker.index].clear();
    auto& free = server_->free_workers;
    free.erase(std::remove(free.begin(), free.end(), worker.index), free.end());
  }
  for (auto it = workers_.begin(); it != workers_.end();) {
    it = (it->identity == sender) ? workers_.erase(it) : it + 1;
  }
  // Erasing shifts the records, so the old position no longer means the same worker.
  current_worker_ = 0;
  // The last worker's farewell ends the reactor loop and lets run() go on to finish().
  if (workers_.empty()) reactor_.set_should_quit();
}

// Moves the records of all pending calls to unfinished_ under the client mutex, but runs no
// callback here, so callbacks run without that lock. Called by handle_quit and again by finish(),
// which also covers a loop that ended without a quit command.
void broker::take_pending_calls() {
  std::lock_guard<std::mutex> lock(client_->mutex);
  client_->quitting = true;
  for (const auto& connection : client_->connections) {
    // A reader of -1 means nobody is reading that connection; the others are woken so that they
    // can notice quitting.
    if (connection.reader != -1) poke(connection.reader);
  }
  for (auto& entry : client_->pending) unfinished_.push_back(std::move(entry.second.record));
  client_->pending.clear();
  client_->deadlines.clear();
}

// Runs after the loop, on the same thread. It waits for the reading callers, ends the remaining
// calls with TERMINATED, then empties the frontend so that commands queued too late for the loop
// still get an answer.
void broker::finish() {
  take_pending_calls();
  {
    // The callers that read their replies leave the sockets first.
    std::unique_lock<std::mutex> lock(client_->mutex);
    // The wait releases the client mutex, which lets the readers leave and lower the count.
    client_->readers_gone.wait(lock, [this] { return client_->readers == 0; });
  }
  for (zmq::message_t& record : unfinished_) {
    complete_now(static_cast<pending_response*>(record.data())->callback,
                 connection_manager::TERMINATED);
  }
  unfinished_.clear();
  try {
    for (;;) {
      // Polls without waiting: the drain stops as soon as no message is queued or the poll fails.
      zmq_pollitem_t item = {frontend_->handle(), 0, ZMQ_POLLIN, 0};
      if (zmq_poll(&item, 1, 0) <= 0) break;
      message_iterator iter(*frontend_);
      std::string sender = frame_to_string(iter.next());
      if (!iter.has_more() || iter.next().size() != 0 || !iter.has_more()) continue;
      const char command = read_code(iter.next());
      if (command == kSendRequest && iter.has_more()) {
        // Skips the frame ahead of the pending response; the request itself is not sent.
        iter.next();
        if (!iter.has_more()) continue;
        pending_response pending = take_owned_object<pending_response>(iter.next());
        complete_now(pending.callback, connection_manager::TERMINATED);
      } else if (command == kCompleteCall && iter.has_more()) {
        complete_here(iter);
      } else if (command == kOpenConnection || command == kBind) {
        // Answers a connect or bind with identity, delimiter, one result frame (0 for a connect,
        // empty for a bind) and ETERM, so the sender gets an error instead of silence.
        // ZMQ_DONTWAIT keeps a sender that cannot receive from blocking the shutdown.
        send_string(*frontend_, sender, ZMQ_SNDMORE | ZMQ_DONTWAIT);
        send_empty_frame(*frontend_, ZMQ_SNDMORE | ZMQ_DONTWAIT);
        if (command == kOpenConnection) {
          send_uint64(*frontend_, 0, ZMQ_SNDMORE | ZMQ_DONTWAIT);
        } else {
          send_empty_frame(*frontend_, ZMQ_SNDMORE | ZMQ_DONTWAIT);
        }
        send_uint64(*frontend_, ETERM, ZMQ_DONTWAIT);
      }
    }
  } catch (const zmq::error_t&) {
    // The context was terminated under us.
  }
}

}  // namespace internal
}  // namespace rpcz
