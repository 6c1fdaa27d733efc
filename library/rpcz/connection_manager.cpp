#include "rpcz/connection_manager.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <shared_mutex>
#include <sstream>
#include <utility>

#include <google/protobuf/stubs/logging.h>

#include "rpcz/clock.h"
#include "rpcz/closure.h"
#include "rpcz/reactor.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {

namespace {

// The in-process command protocol between callers, the broker and workers.
const char kSendRequest = 1;
const char kOpenConnection = 2;
const char kBind = 3;
const char kCloseConnection = 5;
const char kQuit = 15;
const char kRunClosure = 17;
const char kHandleRequest = 18;
const char kHandleResponse = 19;
const char kWorkerQuit = 31;
const char kReady = 33;
const char kWorkerDone = 34;
const char kServe = 37;
const char kServeConnection = 38;
const char kArmDeadlines = 39;
const char kCompleteCall = 40;

std::atomic<uint64_t> next_manager_id{1};

char read_code(const zmq::message_t& frame) {
  return frame.size() == 1 ? *static_cast<const char*>(frame.data()) : 0;
}

uint64_t read_number(const zmq::message_t& frame) {
  uint64_t value = 0;
  GOOGLE_CHECK(frame_to_uint64(frame, &value)) << "Bad number frame in a runtime command";
  return value;
}

// What kBind carries as one object.
struct bind_command {
  connection_manager::request_handler handler;
  peer_limits limits;
};

// A request is [identity][""][event id][header][body]; a message of more
// frames than this is no request the server would answer, and is dropped
// before it is handed on.
const size_t kMaxRequestFrames = 8;

// A reply is [""][event id][header][body]; the frames after the event id
// that a call's completion is given at most.
const size_t kMaxReplyFrames = 4;

// Messages the broker handles from one socket before it looks at the others.
const int kServeBatch = 64;

}  // namespace

// One per-thread frontend socket. Closed once: by its thread's exit or by the
// manager's destructor, whichever comes first.
struct connection_manager::frontend_slot {
  std::mutex mutex;
  zmq::socket_t* socket = nullptr;

  void close() {
    std::lock_guard<std::mutex> lock(mutex);
    delete socket;
    socket = nullptr;
  }
};

struct connection_manager::lifetime {
  std::shared_mutex mutex;
  bool alive = true;
};

namespace {

// One peer of a bound socket: its socket index and routing identity.
typedef std::pair<uint64_t, std::string> peer_key;
// One request at the workers.
struct ticket {
  uint64_t number;
  int64_t bytes;
};
// A peer's requests at the workers (queued or being handled), by event id.
struct peer_load {
  int64_t bytes = 0;
  std::multimap<std::string, ticket> requests;
};
// One request sent to a worker: its peer, event id and ticket.
struct sent_command {
  peer_key peer;
  std::string event_id;
  uint64_t ticket = 0;
};

}  // namespace

// The bound sockets and the load of their peers. The broker receives
// requests on the sockets; whichever thread replies sends on them itself, so
// that a reply wakes no broker. Each use of a socket, and all of the
// accounting, is under the mutex (which also hands a socket from one thread
// to the next as ZeroMQ requires).
//
// A request is in flight from when it goes to a worker until its reply is
// sent (before the peer can see it, so that a peer's next request always
// finds the previous one gone) or, without a reply, until its worker has
// handled it. A worker reports every request once handled, in the order
// received: with its first reply when its handler sends one on the worker's
// own thread, else after the handler.
struct connection_manager::server_side {
  std::mutex mutex;
  bool closed = false;                         // the broker has stopped: the sockets are going
  std::vector<zmq::socket_t*> sockets;         // by index, owned by the broker's reactor
  std::vector<peer_limits> limits;             // per socket
  std::map<peer_key, peer_load> peer_loads;    // peers with requests in flight
  std::vector<std::deque<sent_command>> sent;  // requests per worker, in order
  uint64_t next_ticket = 1;

  uint64_t add_in_flight(const peer_key& peer, const std::string& event_id, int64_t bytes) {
    peer_load& load = peer_loads[peer];
    load.bytes += bytes;
    load.requests.emplace(event_id, ticket{next_ticket, bytes});
    return next_ticket++;
  }

  // Ends one request of the peer with that event id: the given ticket, or
  // any (0). Nothing when there is none (a second reply, or a reply after
  // its worker moved on).
  void end_in_flight(const peer_key& peer, const std::string& event_id, uint64_t number) {
    auto load = peer_loads.find(peer);
    if (load == peer_loads.end()) return;
    auto range = load->second.requests.equal_range(event_id);
    for (auto it = range.first; it != range.second; ++it) {
      if (number != 0 && it->second.number != number) continue;
      load->second.bytes -= it->second.bytes;
      load->second.requests.erase(it);
      if (load->second.requests.empty()) peer_loads.erase(load);
      return;
    }
  }

  // The worker of that index has handled its oldest request.
  void command_handled(uint64_t worker) {
    if (worker >= sent.size() || sent[worker].empty()) return;
    const sent_command& command = sent[worker].front();
    if (command.ticket != 0) end_in_flight(command.peer, command.event_id, command.ticket);
    sent[worker].pop_front();
  }

  // Whether a request of `bytes` from a peer may go to the workers now.
  bool admits(const peer_key& peer, int64_t bytes) const {
    auto found = peer_loads.find(peer);
    if (found == peer_loads.end()) return true;
    const peer_limits& limit = limits[peer.first];
    return static_cast<int64_t>(found->second.requests.size()) < limit.max_requests_in_flight &&
           found->second.bytes + bytes <= limit.max_request_bytes_in_flight;
  }
};

// The connected sockets and the calls pending on them. A thread that makes a
// call registers it and sends its request on the connection itself, so that
// a call wakes no broker; the broker receives the replies, ends calls at
// their deadlines and closes connections. Each use of a socket, and every
// field, is under the mutex.
struct connection_manager::client_side {
  // One per connect, by connection index.
  struct connection_record {
    zmq::socket_t* socket = nullptr;  // owned by the broker's reactor; null once closed
    size_t reactor_index = 0;
    uint64_t pending = 0;   // calls waiting for a reply on it
    bool released = false;  // its last handle is gone; the broker is told
    bool dropped = false;   // the broker has been told
    // The socket's signalling descriptor, which wakes the broker unless a
    // waiting caller reads the socket: the one whose wake-up descriptor
    // `reader` names (-1: none).
    int descriptor = -1;
    int reader = -1;
  };
  // A pending call: its pending_response (in a frame of its own, which may go
  // on to a worker as it is), the index of its connection and its deadline.
  struct pending_call {
    zmq::message_t record;
    uint64_t connection = 0;
    bool timed = false;
    std::multimap<uint64_t, uint64_t>::iterator deadline;
  };

  std::mutex mutex;
  bool quitting = false;  // calls go through the broker, which ends them
  std::vector<connection_record> connections;
  std::map<uint64_t, pending_call> pending;     // by event id
  std::multimap<uint64_t, uint64_t> deadlines;  // clock_ms() due -> event id
  // When the broker's deadline timer runs (UINT64_MAX: it is not set): a call
  // due earlier lowers it to its own deadline and wakes the broker, which
  // arms the timer and sets it back to the truth (arm_deadlines).
  uint64_t armed = UINT64_MAX;
  uint64_t event_id_state = 0;
  // Callers inside read_reply; the broker ends only once none is left.
  int readers = 0;
  int broker_wait = -1;  // the descriptor the broker's loop sleeps on
  std::condition_variable readers_gone;

  uint64_t next_event_id() {
    event_id_state = internal::next_event_id(event_id_state);
    return event_id_state;
  }

  // Registers a call on a connection that is open; returns its event id.
  uint64_t add_call(uint64_t index, zmq::message_t record, int64_t deadline_ms,
                    uint64_t start_time) {
    const uint64_t event_id = next_event_id();
    pending_call& call = pending[event_id];
    call.record = std::move(record);
    call.connection = index;
    if (deadline_ms != -1) {
      call.timed = true;
      call.deadline = deadlines.emplace(start_time + static_cast<uint64_t>(deadline_ms), event_id);
    }
    ++connections[index].pending;
    return event_id;
  }

  // Takes a call out of the table (its connection's count is the caller's).
  zmq::message_t take_call(std::map<uint64_t, pending_call>::iterator found, uint64_t* connection) {
    zmq::message_t record = std::move(found->second.record);
    *connection = found->second.connection;
    if (found->second.timed) deadlines.erase(found->second.deadline);
    pending.erase(found);
    return record;
  }
};

namespace {

// One command from the broker to a worker: its code, the numbers it carries
// (a closure or a request handler by address; a socket index or a status),
// for a completion the call's record, and the frames of a request or reply.
struct worker_command {
  char code = 0;
  uint64_t address = 0;
  uint64_t value = 0;
  zmq::message_t record;
  size_t count = 0;
  zmq::message_t frames[kMaxRequestFrames];
};

static_assert(kMaxReplyFrames <= kMaxRequestFrames, "a reply's frames fit a command");

}  // namespace

// The commands handed to one worker, in order. The worker sleeps on the
// condition variable while the queue is empty; once closed (the broker has
// ended) an empty queue hands out kWorkerQuit.
struct connection_manager::worker_inbox {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<worker_command> commands;
  bool sleeping = false;
  bool closed = false;

  void push(worker_command&& command) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex);
      commands.push_back(std::move(command));
      wake = sleeping;
    }
    if (wake) ready.notify_one();
  }

  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      closed = true;
    }
    ready.notify_one();
  }

  worker_command pop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (commands.empty() && !closed) {
      sleeping = true;
      ready.wait(lock);
      sleeping = false;
    }
    worker_command command;
    if (commands.empty()) {
      command.code = kWorkerQuit;
      return command;
    }
    command = std::move(commands.front());
    commands.pop_front();
    return command;
  }
};

// Held by every copy of a handle that connect() made; the last copy's
// release tells the broker that no handle of the connection is left.
struct connection_handle::owner {
  connection_manager* manager;
  uint64_t index;
  std::shared_ptr<connection_manager::lifetime> lifetime;

  ~owner() {
    // Shared: closes from any number of threads go on together, and the
    // manager's destructor waits for them. A manager on its way out closes
    // every socket itself.
    std::shared_lock<std::shared_mutex> lock(lifetime->mutex);
    if (!lifetime->alive) return;
    {
      // Calls made from now on go through the broker, behind the close.
      connection_manager::client_side& client = *manager->client_;
      std::lock_guard<std::mutex> released(client.mutex);
      if (index < client.connections.size()) client.connections[index].released = true;
    }
    try {
      zmq::socket_t& socket = manager->get_command_socket();
      send_empty_frame(socket, ZMQ_SNDMORE);
      send_char(socket, kCloseConnection, ZMQ_SNDMORE);
      send_uint64(socket, index);
    } catch (const zmq::error_t&) {
      // The context was terminated: the socket goes with it.
    }
  }
};

namespace {

// The frontend sockets the current thread holds, by manager id.
struct thread_sockets {
  uint64_t cached_id = 0;
  zmq::socket_t* cached = nullptr;
  std::vector<std::pair<uint64_t, std::shared_ptr<connection_manager::frontend_slot>>> slots;

  ~thread_sockets();
};

thread_local thread_sockets tls_sockets;
// On a worker thread: its manager's id, the worker's own socket and index.
thread_local uint64_t tls_worker_manager_id = 0;
thread_local zmq::socket_t* tls_worker_socket = nullptr;
thread_local uint64_t tls_worker_index = 0;
// On a worker thread while a request handler runs: that request, and whether
// a reply to it went out on the worker's socket already.
struct current_request {
  const client_connection* connection;
  bool replied;
};
thread_local current_request* tls_current_request = nullptr;
// Set once this thread's sockets are gone (at thread exit), for a manager
// destroyed later on the same thread, such as one held by a static object.
thread_local bool tls_sockets_gone = false;

// The descriptor a thread reading its own reply sleeps on besides the
// connection's socket: whoever needs it to look again (a send that may have
// taken in the socket's news of a reply, its call ended by someone else, the
// shutdown) writes to it. Made on first use; -1 when it cannot be made.
struct wake_descriptor {
  int fd = -1;
  bool tried = false;
  ~wake_descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int get() {
    if (!tried) {
      tried = true;
      fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    return fd;
  }
};
thread_local wake_descriptor tls_wake;

void poke(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void clear_pokes(int fd) {
  uint64_t count = 0;
  while (::read(fd, &count, sizeof(count)) < 0 && errno == EINTR) {
  }
}

// Takes in one message waiting on a connection socket (under the client
// mutex): 1 when it answers a pending call (its event id and at most
// kMaxReplyFrames frames after it are given back), 0 when it is dropped (not
// a reply, or no call waits for it), -1 when none is waiting.
int take_reply(const connection_manager::client_side& client, zmq::socket_t& socket,
               uint64_t* event_id, zmq::message_t* frames, size_t* count) {
  message_iterator iter(socket);
  zmq::message_t* first = iter.try_first();
  if (first == nullptr) return -1;
  // [""][event id][header][body]
  if (first->size() != 0 || !iter.has_more()) return 0;
  if (!frame_to_uint64(iter.next(), event_id)) return 0;
  if (client.pending.find(*event_id) == client.pending.end()) return 0;
  // Frames beyond a reply's are dropped.
  *count = 0;
  while (iter.has_more() && *count < kMaxReplyFrames) frames[(*count)++] = std::move(iter.next());
  return 1;
}

thread_sockets::~thread_sockets() {
  tls_sockets_gone = true;
  for (auto& slot : slots) slot.second->close();
}

// The broker: owns the frontend ROUTER, the network sockets, the pending
// table, the deadline timers and the worker lists. Lives on the broker thread.
class connection_manager_thread {
 public:
  connection_manager_thread(connection_manager* manager, zmq::context_t* context,
                            zmq::socket_t* frontend, std::atomic<uint64_t>* refused_requests,
                            std::atomic<uint64_t>* handled_counts,
                            connection_manager::worker_inbox* inboxes,
                            std::deque<connection_manager::request_handler>* handlers,
                            connection_manager::server_side* server,
                            connection_manager::client_side* client)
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
    client_->event_id_state =
        (reinterpret_cast<uint64_t>(client_) << 32) + static_cast<uint64_t>(::getpid());
  }

  static void run(connection_manager* manager, zmq::context_t* context, int worker_count,
                  sync_event* ready, zmq::socket_t* frontend,
                  std::atomic<uint64_t>* refused_requests, std::atomic<uint64_t>* handled_counts,
                  connection_manager::worker_inbox* inboxes,
                  std::deque<connection_manager::request_handler>* handlers,
                  connection_manager::server_side* server,
                  connection_manager::client_side* client) {
    connection_manager_thread broker(manager, context, frontend, refused_requests, handled_counts,
                                     inboxes, handlers, server, client);
    broker.reactor_.add_socket(frontend, [&broker] {
      return broker.serve(*broker.frontend_, [&broker](zmq::message_t& first, message_iterator& iter) {
        broker.handle_frontend_message(first, iter);
      });
    });
    broker.wait_for_workers_ready(worker_count);
    ready->signal();
    broker.reactor_.loop();
    {
      std::lock_guard<std::mutex> lock(server->mutex);
      server->closed = true;
    }
    broker.finish();
    // Workers still waiting for a command (the context was terminated under
    // the loop) end now.
    for (int i = 0; i < worker_count; ++i) inboxes[i].close();
  }

 private:
  void wait_for_workers_ready(int worker_count) {
    {
      std::lock_guard<std::mutex> lock(server_->mutex);
      server_->sent.resize(static_cast<size_t>(worker_count));
    }
    for (int i = 0; i < worker_count; ++i) {
      message_iterator iter(*frontend_);
      std::string sender = frame_to_string(iter.next());
      GOOGLE_CHECK_EQ(0u, iter.next().size());
      const char command = read_code(iter.next());
      GOOGLE_CHECK_EQ(kReady, command) << "Got unexpected command " << int(command);
      const uint64_t index = read_number(iter.next());
      GOOGLE_CHECK_LT(index, static_cast<uint64_t>(worker_count));
      workers_.push_back(
          worker_record{sender, index, &handled_counts_[index], 0, &inboxes_[index]});
    }
  }

  // Handles the messages waiting on a socket without waiting, at most
  // kServeBatch at a time so that the other sockets get their turn; `handle`
  // takes each one's first frame and the iterator standing after it.
  template <typename Handle>
  reactor::served serve(zmq::socket_t& socket, Handle handle) {
    for (int handled = 0; handled < kServeBatch && !reactor_.should_quit(); ++handled) {
      message_iterator iter(socket);
      zmq::message_t* first = iter.try_first();
      if (first == nullptr) return handled == 0 ? reactor::served::nothing : reactor::served::all;
      handle(*first, iter);
    }
    return reactor::served::some;
  }

  void handle_frontend_message(zmq::message_t& first, message_iterator& iter) {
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
        std::lock_guard<std::mutex> lock(client_->mutex);
        handle_close_command(index);
        break;
      }
      case kServe: {
        const uint64_t index = read_number(iter.next());
        if (index < server_reactor_index_.size()) reactor_.touch(server_reactor_index_[index]);
        break;
      }
      case kServeConnection: {
        const uint64_t index = read_number(iter.next());
        std::lock_guard<std::mutex> lock(client_->mutex);
        arm_deadlines();
        if (index < client_->connections.size() && client_->connections[index].socket != nullptr) {
          connection_manager::client_side::connection_record& connection =
              client_->connections[index];
          if (connection.dropped && connection.pending == 0) {
            close_connection(index);  // a waiting caller ended its last call
          } else {
            reactor_.touch(connection.reactor_index);
          }
        }
        break;
      }
      case kArmDeadlines: {
        std::lock_guard<std::mutex> lock(client_->mutex);
        arm_deadlines();
        break;
      }
      case kCompleteCall:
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

  // A worker: its routing identity, its index, the count of commands it has
  // finished (raised by the worker itself, so that finishing one costs the
  // broker no wake-up), the count handed to it and its queue. It is idle when
  // the two counts are equal.
  struct worker_record {
    std::string identity;
    uint64_t index;
    std::atomic<uint64_t>* handled;
    uint64_t sent;
    connection_manager::worker_inbox* inbox;
  };

  // The first idle worker, else one by rotation; null when no worker takes
  // commands any more (they have been told to quit).
  worker_record* pick_worker() {
    if (quitting_ || workers_.empty()) return nullptr;
    for (worker_record& worker : workers_) {
      if (worker.handled->load(std::memory_order_acquire) == worker.sent) return &worker;
    }
    current_worker_ = (current_worker_ + 1) % workers_.size();
    return &workers_[current_worker_];
  }

  void send_worker_command(worker_record& worker, worker_command&& command) {
    ++worker.sent;
    worker.inbox->push(std::move(command));
  }

  // Picks a worker and hands it the command. False (the command untouched)
  // when no worker takes commands any more.
  bool hand_to_worker(worker_command&& command) {
    worker_record* worker = pick_worker();
    if (worker == nullptr) return false;
    send_worker_command(*worker, std::move(command));
    return true;
  }

  // Hands a worker the completion of a call: its record, status and reply
  // frames. False when no worker takes commands any more.
  bool complete_on_worker(zmq::message_t& record, connection_manager::status status,
                          zmq::message_t* frames = nullptr, size_t count = 0) {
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

  // A request that a caller handed over instead of sending it itself.
  void send_request(message_iterator& iter) {
    const uint64_t index = read_number(iter.next());
    // The record stays in its frame, which later goes on to the worker as it is.
    zmq::message_t record = std::move(iter.next());
    pending_response& pending = *static_cast<pending_response*>(record.data());
    if (quitting_) {
      complete_now(pending.callback, connection_manager::TERMINATED);
      return;
    }
    const bool timed = pending.deadline_ms != -1;
    const uint64_t due = pending.start_time + static_cast<uint64_t>(pending.deadline_ms);
    // A deadline already passed ends the call here, whatever reply may come.
    const bool overdue = timed && clock_ms() >= due;
    std::unique_lock<std::mutex> lock(client_->mutex);
    GOOGLE_CHECK_LT(index, client_->connections.size());
    connection_manager::client_side::connection_record& connection = client_->connections[index];
    if (connection.socket == nullptr) {
      // Only a handle that does not own the connection, or a copy released
      // on another thread whose request came in after the close, gets here.
      lock.unlock();
      end_call(record, connection_manager::TERMINATED);
      return;
    }
    const int64_t deadline_ms = overdue ? -1 : pending.deadline_ms;
    const uint64_t event_id =
        client_->add_call(index, std::move(record), deadline_ms, pending.start_time);
    if (timed && !overdue) arm_deadlines();
    zmq::socket_t& socket = *connection.socket;
    reactor_.touch(connection.reactor_index);
    // Never wait on a peer: when its queue is full the request is dropped and
    // the call ends by its deadline, as when a server never answers.
    if (send_empty_frame(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT)) {
      send_uint64(socket, event_id, ZMQ_SNDMORE | ZMQ_DONTWAIT);
      iter.forward_rest(socket, ZMQ_DONTWAIT);
    }
    if (!overdue) return;
    uint64_t ended = 0;
    zmq::message_t late = client_->take_call(client_->pending.find(event_id), &ended);
    call_ended(ended);
    lock.unlock();
    end_call(late, connection_manager::DEADLINE_EXCEEDED);
  }

  // Has the deadline timer run by the earliest deadline, and tells the
  // callers when it runs. Under the client mutex.
  void arm_deadlines() {
    if (!client_->deadlines.empty()) {
      const uint64_t due = client_->deadlines.begin()->first;
      if (!timer_set_ || due < timer_due_) {
        if (timer_set_) reactor_.cancel(timer_);
        timer_ = reactor_.run_closure_at(
            due, new_callback(this, &connection_manager_thread::check_deadlines));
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

  // Ends the calls whose deadline has come, then waits for the next one.
  void check_deadlines() {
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

  void handle_connect_command(const std::string& sender, const std::string& endpoint) {
    std::unique_ptr<zmq::socket_t> socket;
    try {
      socket.reset(new zmq::socket_t(*context_, ZMQ_DEALER));
    } catch (const zmq::error_t& error) {
      if (error.num() == ETERM) throw;
      // Such as EMFILE, at the context's limit of sockets: the caller's error.
      send_string(*frontend_, sender, ZMQ_SNDMORE);
      send_empty_frame(*frontend_, ZMQ_SNDMORE);
      send_uint64(*frontend_, 0, ZMQ_SNDMORE);
      send_uint64(*frontend_, static_cast<uint64_t>(error.num()));
      return;
    }
    socket->set(zmq::sockopt::linger, 0);
    socket->set(zmq::sockopt::ipv6, 1);
    // -1: no further attempt after a refused first one or a lost link; the
    // endpoint is then dropped and sends find no peer.
    if (!manager_->reconnects()) socket->set(zmq::sockopt::reconnect_ivl, -1);
    uint64_t error = 0;
    if (zmq_connect(socket->handle(), endpoint.c_str()) != 0) error = zmq_errno();
    // Never reused: a late command for a closed connection cannot reach
    // another one.
    std::unique_lock<std::mutex> lock(client_->mutex);
    const uint64_t index = client_->connections.size();
    if (error == 0) {
      connection_manager::client_side::connection_record connection;
      connection.socket = socket.get();
      connection.reactor_index =
          reactor_.add_socket(socket.release(), [this, index] { return serve_connection(index); });
      connection.descriptor = reactor_.socket_descriptor(connection.reactor_index);
      client_->broker_wait = reactor_.wait_descriptor();
      client_->connections.push_back(connection);
    }
    lock.unlock();
    send_string(*frontend_, sender, ZMQ_SNDMORE);
    send_empty_frame(*frontend_, ZMQ_SNDMORE);
    send_uint64(*frontend_, index, ZMQ_SNDMORE);
    send_uint64(*frontend_, error);
  }

  void handle_bind_command(const std::string& sender, const std::string& endpoint,
                           bind_command command) {
    std::unique_ptr<zmq::socket_t> socket(new zmq::socket_t(*context_, ZMQ_ROUTER));
    socket->set(zmq::sockopt::linger, 0);
    socket->set(zmq::sockopt::ipv6, 1);
    socket->set(zmq::sockopt::maxmsgsize, command.limits.max_message_bytes);
    socket->set(zmq::sockopt::sndhwm, command.limits.max_queued_replies);
    uint64_t error = 0;
    if (zmq_bind(socket->handle(), endpoint.c_str()) != 0) error = zmq_errno();
    if (error == 0) {
      const uint64_t index = server_reactor_index_.size();
      handlers_->push_back(std::move(command.handler));
      {
        std::lock_guard<std::mutex> lock(server_->mutex);
        server_->sockets.push_back(socket.get());
        server_->limits.push_back(command.limits);
      }
      server_reactor_index_.push_back(reactor_.add_socket(
          socket.release(), [this, index] { return serve_server_socket(index); }));
    }
    send_string(*frontend_, sender, ZMQ_SNDMORE);
    send_empty_frame(*frontend_, ZMQ_SNDMORE);
    send_empty_frame(*frontend_, ZMQ_SNDMORE);
    send_uint64(*frontend_, error);
  }

  // The replies waiting on a connection socket, at most kServeBatch of them:
  // [""][event id][header][body]. Anything else, or an event id with no
  // pending call, is dropped. A reply is taken in under the client mutex and
  // handed on after it, so that a caller woken by it does not wait for the
  // mutex. A waiting caller that reads the socket itself is left to it.
  reactor::served serve_connection(uint64_t index) {
    for (int handled = 0; handled < kServeBatch && !reactor_.should_quit(); ++handled) {
      zmq::message_t frames[kMaxReplyFrames];
      size_t count = 0;
      zmq::message_t record;
      {
        std::lock_guard<std::mutex> lock(client_->mutex);
        connection_manager::client_side::connection_record& connection =
            client_->connections[index];
        // Closed by the last reply: the reactor drops it once this returns.
        if (connection.socket == nullptr) return reactor::served::all;
        if (connection.reader != -1) {
          // A send here may have taken in the socket's news of a reply.
          poke(connection.reader);
          return reactor::served::nothing;
        }
        uint64_t event_id = 0;
        const int taken = take_reply(*client_, *connection.socket, &event_id, frames, &count);
        if (taken < 0) return handled == 0 ? reactor::served::nothing : reactor::served::all;
        if (taken == 0) continue;
        uint64_t ended = 0;
        record = client_->take_call(client_->pending.find(event_id), &ended);
        call_ended(ended);
      }
      message_iterator rest(frames, count);
      pending_response& pending = *static_cast<pending_response*>(record.data());
      if (pending.on_broker) {
        pending.callback(connection_manager::REPLIED, rest);
        continue;
      }
      complete_on_worker(record, connection_manager::REPLIED, frames, count);
    }
    return reactor::served::some;
  }

  // A call that a waiting caller's read ended, for a worker:
  // [record][status][reply frames]. Run here once no worker takes it.
  void complete_on_worker(message_iterator& iter) {
    zmq::message_t record = std::move(iter.next());
    const auto status = static_cast<connection_manager::status>(read_number(iter.next()));
    zmq::message_t frames[kMaxReplyFrames];
    size_t count = 0;
    while (iter.has_more() && count < kMaxReplyFrames) frames[count++] = std::move(iter.next());
    if (complete_on_worker(record, status, frames, count)) return;
    message_iterator rest(frames, count);
    static_cast<pending_response*>(record.data())->callback(status, rest);
  }

  // The same on this thread.
  void complete_here(message_iterator& iter) {
    zmq::message_t record = std::move(iter.next());
    const auto status = static_cast<connection_manager::status>(read_number(iter.next()));
    static_cast<pending_response*>(record.data())->callback(status, iter);
  }

  // The requests waiting on a server socket, at most kServeBatch of them:
  // each is handed whole (identity first) to a worker, unless its peer
  // already has as much in flight as its limits allow; then it is dropped
  // unanswered.
  reactor::served serve_server_socket(uint64_t index) {
    for (int handled = 0; handled < kServeBatch && !reactor_.should_quit(); ++handled) {
      zmq::message_t frames[kMaxRequestFrames];
      size_t count = 0;
      worker_record* worker = nullptr;
      {
        std::lock_guard<std::mutex> lock(server_->mutex);
        message_iterator iter(*server_->sockets[index]);
        zmq::message_t* first = iter.try_first();
        if (first == nullptr) return handled == 0 ? reactor::served::nothing : reactor::served::all;
        frames[count++] = std::move(*first);
        int64_t bytes = static_cast<int64_t>(frames[0].size());
        while (iter.has_more() && count < kMaxRequestFrames) {
          frames[count] = std::move(iter.next());
          bytes += static_cast<int64_t>(frames[count++].size());
        }
        if (iter.has_more()) continue;  // too many frames for a request
        sent_command sent;
        sent.peer = peer_key(index, frame_to_string(frames[0]));
        // [identity][""][event id]...; what the worker drops unanswered counts
        // until the worker has handled it, under an empty event id.
        if (count >= 3 && frames[1].size() == 0) sent.event_id = frame_to_string(frames[2]);
        if (!server_->admits(sent.peer, bytes)) {
          ++*refused_requests_;
          continue;
        }
        worker = pick_worker();
        if (worker == nullptr) continue;
        sent.ticket = server_->add_in_flight(sent.peer, sent.event_id, bytes);
        server_->sent[worker->index].push_back(std::move(sent));
      }
      worker_command command;
      command.code = kHandleRequest;
      // By address: the manager keeps its handlers until every thread is gone.
      connection_manager::request_handler* handler = &(*handlers_)[index];
      internal::handover_release(handler);
      command.address = reinterpret_cast<uint64_t>(handler);
      command.value = index;
      for (size_t i = 0; i < count; ++i) command.frames[i] = std::move(frames[i]);
      command.count = count;
      send_worker_command(*worker, std::move(command));
    }
    return reactor::served::some;
  }

  // No handle of the connection is left: its socket closes once no call on
  // it is pending, so that those still end by their replies. Calls made
  // afterwards through a handle that does not own it end with TERMINATED.
  // Under the client mutex, as are the next two.
  void handle_close_command(uint64_t index) {
    if (index >= client_->connections.size()) return;
    connection_manager::client_side::connection_record& connection = client_->connections[index];
    if (connection.socket == nullptr || connection.dropped) return;
    connection.dropped = true;
    if (connection.pending == 0 && connection.reader == -1) close_connection(index);
  }

  // A caller reading the socket has the broker close it once it leaves.
  void call_ended(uint64_t index) {
    connection_manager::client_side::connection_record& connection = client_->connections[index];
    --connection.pending;
    if (connection.dropped && connection.pending == 0 && connection.reader == -1) {
      close_connection(index);
    }
  }

  // Replies still on their way to the socket are dropped with it.
  void close_connection(uint64_t index) {
    connection_manager::client_side::connection_record& connection = client_->connections[index];
    reactor_.remove_socket(connection.reactor_index);
    connection.socket = nullptr;
  }

  // Ends a call that gets no reply frames: its callback runs here or on a
  // worker, as the call asked.
  void end_call(zmq::message_t& record, connection_manager::status status) {
    pending_response& pending = *static_cast<pending_response*>(record.data());
    if (pending.on_broker) {
      complete_now(pending.callback, status);
      return;
    }
    complete_on_worker(record, status);
  }

  // Ends every pending call with TERMINATED (on the workers ahead of their
  // quit command, unless sent on_broker), then tells every worker to quit.
  void handle_quit() {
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
    for (worker_record& worker : workers_) {
      worker_command quit;
      quit.code = kWorkerQuit;
      send_worker_command(worker, std::move(quit));
    }
  }

  void remove_worker(const std::string& sender) {
    for (const worker_record& worker : workers_) {
      if (worker.identity != sender) continue;
      std::lock_guard<std::mutex> lock(server_->mutex);
      for (const sent_command& command : server_->sent[worker.index]) {
        if (command.ticket != 0) {
          server_->end_in_flight(command.peer, command.event_id, command.ticket);
        }
      }
      server_->sent[worker.index].clear();
    }
    for (auto it = workers_.begin(); it != workers_.end();) {
      it = (it->identity == sender) ? workers_.erase(it) : it + 1;
    }
    current_worker_ = 0;
    if (workers_.empty()) reactor_.set_should_quit();
  }

  // Moves every pending call to unfinished_; from now on callers hand their
  // calls to the broker, which ends them.
  void take_pending_calls() {
    std::lock_guard<std::mutex> lock(client_->mutex);
    client_->quitting = true;
    for (const auto& connection : client_->connections) {
      if (connection.reader != -1) poke(connection.reader);
    }
    for (auto& entry : client_->pending) unfinished_.push_back(std::move(entry.second.record));
    client_->pending.clear();
    client_->deadlines.clear();
  }

  // Runs a callback on this thread: one sent on_broker, any other only once
  // no worker may take it.
  void complete_now(connection_manager::response_callback& callback,
                    connection_manager::status status) {
    message_iterator nothing(*frontend_, false);
    if (callback) callback(status, nothing);
  }

  // After the loop: whatever is still pending or still queued on the frontend
  // ends here, so that no caller is left waiting.
  void finish() {
    take_pending_calls();
    {
      // The callers that read their replies leave the sockets first.
      std::unique_lock<std::mutex> lock(client_->mutex);
      client_->readers_gone.wait(lock, [this] { return client_->readers == 0; });
    }
    for (zmq::message_t& record : unfinished_) {
      complete_now(static_cast<pending_response*>(record.data())->callback,
                   connection_manager::TERMINATED);
    }
    unfinished_.clear();
    try {
      for (;;) {
        zmq_pollitem_t item = {frontend_->handle(), 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, 0) <= 0) break;
        message_iterator iter(*frontend_);
        std::string sender = frame_to_string(iter.next());
        if (!iter.has_more() || iter.next().size() != 0 || !iter.has_more()) continue;
        const char command = read_code(iter.next());
        if (command == kSendRequest && iter.has_more()) {
          iter.next();
          if (!iter.has_more()) continue;
          pending_response pending = take_owned_object<pending_response>(iter.next());
          complete_now(pending.callback, connection_manager::TERMINATED);
        } else if (command == kCompleteCall && iter.has_more()) {
          complete_here(iter);
        } else if (command == kOpenConnection || command == kBind) {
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

  connection_manager* manager_;
  zmq::context_t* context_;
  zmq::socket_t* frontend_;  // owned by the reactor
  std::atomic<uint64_t>* refused_requests_;  // the manager's counter
  std::atomic<uint64_t>* handled_counts_;    // the manager's, one per worker
  connection_manager::worker_inbox* inboxes_;  // the manager's, one per worker
  // Calls ended by the shutdown that no worker has taken yet.
  std::vector<zmq::message_t> unfinished_;
  // The deadline timer, when one is set, and when it runs.
  bool timer_set_ = false;
  reactor::timer timer_;
  uint64_t timer_due_ = 0;
  // Every send on a watched socket touches it in the reactor (see reactor).
  std::vector<size_t> server_reactor_index_;                   // per server socket
  std::deque<connection_manager::request_handler>* handlers_;  // the manager's
  connection_manager::server_side* server_;                    // the manager's
  connection_manager::client_side* client_;                    // the manager's
  std::vector<worker_record> workers_;
  size_t current_worker_ = 0;
  bool quitting_ = false;
  // Declared last: destroyed first, closing the sockets above.
  reactor reactor_;
};

void worker_thread(connection_manager* manager, uint64_t manager_id, uint64_t index,
                   std::atomic<uint64_t>* handled, connection_manager::worker_inbox* inbox,
                   connection_manager::server_side* server, zmq::context_t* context,
                   std::string frontend_endpoint, std::function<void()> start_hook) {
  if (start_hook) start_hook();
  zmq::socket_t socket(*context, ZMQ_DEALER);
  struct worker_socket_scope {
    worker_socket_scope(uint64_t manager_id, zmq::socket_t* socket, uint64_t index) {
      tls_worker_manager_id = manager_id;
      tls_worker_socket = socket;
      tls_worker_index = index;
    }
    ~worker_socket_scope() {
      tls_worker_manager_id = 0;
      tls_worker_socket = nullptr;
    }
  } scope(manager_id, &socket, index);
  try {
    socket.connect(frontend_endpoint);
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kReady, ZMQ_SNDMORE);
    send_uint64(socket, index);
    bool should_quit = false;
    while (!should_quit) {
      worker_command command = inbox->pop();
      message_iterator iter(command.frames, command.count);
      // Whether the broker still waits for word that a request is handled.
      bool report = false;
      switch (command.code) {
        case kRunClosure: {
          closure* callback = reinterpret_cast<closure*>(command.address);
          internal::handover_acquire(callback);
          callback->run();
          break;
        }
        case kHandleRequest: {
          report = true;
          auto* handler = reinterpret_cast<connection_manager::request_handler*>(command.address);
          internal::handover_acquire(handler);
          client_connection connection;
          connection.manager = manager;
          connection.socket_index = command.value;
          // From a peer: [identity][""][event id][header][body].
          if (!iter.has_more()) break;
          connection.sender = frame_to_string(iter.next());
          if (!iter.has_more() || iter.next().size() != 0 || !iter.has_more()) break;
          connection.event_id = frame_to_string(iter.next());
          current_request current{&connection, false};
          struct current_scope {
            explicit current_scope(current_request* request) { tls_current_request = request; }
            ~current_scope() { tls_current_request = nullptr; }
          } scope_of_request(&current);
          (*handler)(connection, iter);
          report = !current.replied;
          break;
        }
        case kHandleResponse: {
          pending_response pending = take_owned_object<pending_response>(command.record);
          pending.callback(static_cast<connection_manager::status>(command.value), iter);
          break;
        }
        case kWorkerQuit:
          should_quit = true;
          break;
        default:
          break;
      }
      if (should_quit) break;
      if (report) {
        std::lock_guard<std::mutex> lock(server->mutex);
        server->command_handled(index);
      }
      // Idle again: the broker reads the count when it picks a worker, so
      // finishing a command costs it no wake-up.
      handled->fetch_add(1, std::memory_order_release);
    }
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kWorkerDone);
  } catch (const zmq::error_t&) {
    // The context was terminated: nothing more can be done on this thread.
  }
}

}  // namespace

connection_manager::connection_manager(zmq::context_t* context, int worker_threads,
                                       std::function<void()> worker_start_hook, bool reconnect)
    : context_(context),
      id_(next_manager_id++),
      reconnect_(reconnect),
      server_(new server_side),
      client_(new client_side),
      lifetime_(std::make_shared<lifetime>()) {
  GOOGLE_CHECK_GE(worker_threads, 1);
  std::ostringstream endpoint;
  endpoint << "inproc://" << static_cast<const void*>(this) << "." << id_ << ".cm.frontend";
  frontend_endpoint_ = endpoint.str();
  std::unique_ptr<zmq::socket_t> frontend(new zmq::socket_t(*context_, ZMQ_ROUTER));
  frontend->set(zmq::sockopt::linger, 0);
  // Commands to workers are never dropped for a full queue.
  frontend->set(zmq::sockopt::sndhwm, 0);
  frontend->bind(frontend_endpoint_);
  handled_counts_.reset(new std::atomic<uint64_t>[worker_threads]);
  for (int i = 0; i < worker_threads; ++i) handled_counts_[i].store(0);
  inboxes_.reset(new worker_inbox[worker_threads]);
  for (int i = 0; i < worker_threads; ++i) {
    worker_threads_.emplace_back(worker_thread, this, id_, static_cast<uint64_t>(i),
                                 &handled_counts_[i], &inboxes_[i], server_.get(), context_,
                                 frontend_endpoint_, worker_start_hook);
  }
  sync_event ready;
  broker_thread_ =
      std::thread(&connection_manager_thread::run, this, context_, worker_threads, &ready,
                  frontend.release(), &refused_requests_, handled_counts_.get(), inboxes_.get(),
                  &handlers_, server_.get(), client_.get());
  ready.wait();
}

connection_manager::~connection_manager() {
  {
    std::unique_lock<std::shared_mutex> lock(lifetime_->mutex);
    lifetime_->alive = false;
  }
  try {
    zmq::socket_t& socket = get_frontend_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kQuit);
  } catch (const zmq::error_t&) {
    // Context already terminated: the threads are ending by themselves.
  }
  broker_thread_.join();
  for (std::thread& worker : worker_threads_) worker.join();
  std::lock_guard<std::mutex> lock(slots_mutex_);
  for (auto& slot : slots_) slot->close();
  slots_.clear();
}

zmq::socket_t& connection_manager::get_frontend_socket() {
  if (tls_sockets_gone) {
    // Late in the thread's exit: a socket that only the manager closes.
    auto slot = std::make_shared<frontend_slot>();
    slot->socket = new zmq::socket_t(*context_, ZMQ_DEALER);
    slot->socket->set(zmq::sockopt::linger, 0);
    slot->socket->connect(frontend_endpoint_);
    std::lock_guard<std::mutex> lock(slots_mutex_);
    slots_.push_back(slot);
    return *slot->socket;
  }
  thread_sockets& mine = tls_sockets;
  if (mine.cached_id == id_ && mine.cached != nullptr) return *mine.cached;
  for (auto& slot : mine.slots) {
    if (slot.first == id_ && slot.second->socket != nullptr) {
      mine.cached_id = id_;
      mine.cached = slot.second->socket;
      return *mine.cached;
    }
  }
  // Forget sockets of managers that are gone.
  for (auto it = mine.slots.begin(); it != mine.slots.end();) {
    bool closed;
    {
      std::lock_guard<std::mutex> lock(it->second->mutex);
      closed = it->second->socket == nullptr;
    }
    it = closed ? mine.slots.erase(it) : it + 1;
  }
  std::unique_ptr<zmq::socket_t> socket(new zmq::socket_t(*context_, ZMQ_DEALER));
  socket->set(zmq::sockopt::linger, 0);
  socket->connect(frontend_endpoint_);
  auto slot = std::make_shared<frontend_slot>();
  slot->socket = socket.release();
  {
    std::lock_guard<std::mutex> lock(slots_mutex_);
    slots_.push_back(slot);
  }
  mine.slots.emplace_back(id_, slot);
  mine.cached_id = id_;
  mine.cached = slot->socket;
  return *mine.cached;
}

zmq::socket_t& connection_manager::get_command_socket() {
  if (tls_worker_manager_id == id_) return *tls_worker_socket;
  return get_frontend_socket();
}

connection_handle connection_manager::connect(const std::string& endpoint) {
  zmq::socket_t& socket = get_frontend_socket();
  send_empty_frame(socket, ZMQ_SNDMORE);
  send_char(socket, kOpenConnection, ZMQ_SNDMORE);
  send_string(socket, endpoint);
  message_iterator iter(socket);
  iter.next();
  const uint64_t index = read_number(iter.next());
  const uint64_t error = read_number(iter.next());
  if (error != 0) {
    errno = static_cast<int>(error);
    throw zmq::error_t();
  }
  connection_handle handle(this, index);
  handle.owner_.reset(new connection_handle::owner{this, index, lifetime_});
  return handle;
}

void connection_manager::bind(const std::string& endpoint, request_handler handler,
                              const peer_limits& limits) {
  zmq::socket_t& socket = get_frontend_socket();
  send_empty_frame(socket, ZMQ_SNDMORE);
  send_char(socket, kBind, ZMQ_SNDMORE);
  send_string(socket, endpoint, ZMQ_SNDMORE);
  send_owned_object(socket, bind_command{std::move(handler), limits});
  message_iterator iter(socket);
  iter.next();
  iter.next();
  const uint64_t error = read_number(iter.next());
  if (error != 0) {
    errno = static_cast<int>(error);
    throw zmq::error_t();
  }
}

void connection_manager::add_closure(closure* callback) {
  zmq::socket_t& socket = get_command_socket();
  internal::handover_release(callback);
  send_empty_frame(socket, ZMQ_SNDMORE);
  send_char(socket, kRunClosure, ZMQ_SNDMORE);
  send_uint64(socket, reinterpret_cast<uint64_t>(callback));
}

void connection_manager::run() { terminated_.wait(); }

void connection_manager::terminate() { terminated_.signal(); }

void connection_handle::send_request(std::vector<zmq::message_t>& frames, int64_t deadline_ms,
                                     connection_manager::response_callback callback, bool on_broker,
                                     uint64_t* event_id) {
  const uint64_t start_time = clock_ms();
  // A call with no time to run, or one made during shutdown or on a closed
  // connection, goes through the broker, which ends it.
  if (event_id != nullptr) *event_id = 0;
  if (deadline_ms != 0 && manager_->send_on_connection(connection_index_, frames, deadline_ms,
                                                       start_time, callback, on_broker, event_id)) {
    return;
  }
  zmq::socket_t& socket = manager_->get_command_socket();
  send_empty_frame(socket, ZMQ_SNDMORE);
  send_char(socket, kSendRequest, ZMQ_SNDMORE);
  send_uint64(socket, connection_index_, ZMQ_SNDMORE);
  send_owned_object(socket,
                    pending_response{deadline_ms, start_time, std::move(callback), on_broker},
                    ZMQ_SNDMORE);
  send_frame_list(socket, frames);
}

bool connection_manager::send_on_connection(uint64_t index, std::vector<zmq::message_t>& frames,
                                            int64_t deadline_ms, uint64_t start_time,
                                            response_callback& callback, bool on_broker,
                                            uint64_t* sent_event_id) {
  client_side& client = *client_;
  char wake = 0;  // the command that wakes the broker, if any
  {
    std::lock_guard<std::mutex> lock(client.mutex);
    if (client.quitting || index >= client.connections.size() ||
        client.connections[index].socket == nullptr || client.connections[index].released) {
      return false;
    }
    zmq::socket_t& socket = *client.connections[index].socket;
    const uint64_t event_id = client.add_call(
        index,
        make_owned_frame(pending_response{deadline_ms, start_time, std::move(callback), on_broker}),
        deadline_ms, start_time);
    const bool timed = deadline_ms != -1;
    const uint64_t due = start_time + static_cast<uint64_t>(deadline_ms);
    // The broker's timer has to run earlier for this call.
    if (timed && due < client.armed) {
      client.armed = due;
      wake = kArmDeadlines;
    }
    const client_side::connection_record& connection = client.connections[index];
    try {
      // Never wait on a peer: when its queue is full the request is dropped
      // and the call ends by its deadline, as when a server never answers.
      if (send_empty_frame(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT) &&
          send_uint64(socket, event_id, ZMQ_SNDMORE | ZMQ_DONTWAIT)) {
        send_frame_list(socket, frames, ZMQ_DONTWAIT);
      }
      // The send may have taken in the socket's news of a reply that has
      // come since its reader last looked, which then would not wake it.
      if ((socket.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0) {
        if (connection.reader != -1) {
          poke(connection.reader);
        } else {
          wake = kServeConnection;
        }
      }
    } catch (const zmq::error_t&) {
      // The context is going away: the call is not made.
      uint64_t connection = 0;
      zmq::message_t record = client.take_call(client.pending.find(event_id), &connection);
      --client.connections[connection].pending;
      throw;
    }
    if (sent_event_id != nullptr) *sent_event_id = event_id;
  }
  if (wake == kServeConnection) {
    zmq::socket_t& socket = get_command_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kServeConnection, ZMQ_SNDMORE);
    send_uint64(socket, index);
  } else if (wake == kArmDeadlines) {
    zmq::socket_t& socket = get_command_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kArmDeadlines);
  }
  return true;
}

void connection_manager::read_reply(connection_manager* manager, const std::shared_ptr<void>& guard,
                                    uint64_t index, uint64_t event_id) {
  lifetime& life = *static_cast<lifetime*>(guard.get());
  // Until it is counted among the readers, which the broker waits for, the
  // manager is kept by this lock.
  std::shared_lock<std::shared_mutex> alive(life.mutex);
  if (!life.alive) return;
  manager->read_own_reply(alive, index, event_id);
}

void connection_manager::read_own_reply(std::shared_lock<std::shared_mutex>& alive, uint64_t index,
                                        uint64_t event_id) {
  const int wake = tls_wake.get();
  if (wake < 0) return;
  client_side& client = *client_;
  std::unique_lock<std::mutex> lock(client.mutex);
  if (client.quitting || index >= client.connections.size()) return;
  {
    client_side::connection_record& connection = client.connections[index];
    if (connection.socket == nullptr || connection.reader != -1) return;
  }
  auto mine = client.pending.find(event_id);
  if (mine == client.pending.end()) return;
  const uint64_t due = mine->second.timed ? mine->second.deadline->first : UINT64_MAX;
  // The socket stays open while a call on it is pending, and at shutdown
  // until the last reader has left.
  zmq::socket_t& socket = *client.connections[index].socket;
  const int descriptor = client.connections[index].descriptor;
  const size_t reactor_index = client.connections[index].reactor_index;
  // Its replies no longer wake the broker.
  reactor::set_woken(client.broker_wait, descriptor, reactor_index, false);
  client.connections[index].reader = wake;
  ++client.readers;
  alive.unlock();
  clear_pokes(wake);

  // Calls whose replies came here: [record][status][frames].
  struct ended_call {
    zmq::message_t record;
    status how = REPLIED;
    zmq::message_t frames[kMaxReplyFrames];
    size_t count = 0;
  };
  std::vector<ended_call> ended;
  // Ends the calls in `ended` (without the lock): a call without a closure
  // here, as the broker would, one with a closure on a worker through the
  // broker.
  const auto complete = [this, &ended] {
    for (ended_call& call : ended) {
      pending_response& pending = *static_cast<pending_response*>(call.record.data());
      if (pending.on_broker) {
        message_iterator rest(call.frames, call.count);
        pending.callback(call.how, rest);
        continue;
      }
      zmq::socket_t& command = get_command_socket();
      send_empty_frame(command, ZMQ_SNDMORE);
      send_char(command, kCompleteCall, ZMQ_SNDMORE);
      send_frame(command, call.record, ZMQ_SNDMORE);
      send_uint64(command, call.how, call.count > 0 ? ZMQ_SNDMORE : 0);
      if (call.count > 0) send_frame_list(command, call.frames, call.count);
    }
    ended.clear();
  };
  const auto take = [&client](uint64_t id, status how) {
    ended_call call;
    uint64_t connection = 0;
    call.record = client.take_call(client.pending.find(id), &connection);
    --client.connections[connection].pending;
    call.how = how;
    return call;
  };
  try {
    pollfd items[2] = {{descriptor, POLLIN, 0}, {wake, POLLIN, 0}};
    while (!client.quitting && client.pending.count(event_id) != 0) {
      uint64_t id = 0;
      zmq::message_t frames[kMaxReplyFrames];
      size_t count = 0;
      const int taken = take_reply(client, socket, &id, frames, &count);
      if (taken > 0) {
        ended.push_back(take(id, REPLIED));
        for (size_t i = 0; i < count; ++i) ended.back().frames[i] = std::move(frames[i]);
        ended.back().count = count;
        if (id == event_id) break;
        continue;
      }
      if (taken == 0) continue;
      const uint64_t now = clock_ms();
      if (now >= due) {
        ended.push_back(take(event_id, DEADLINE_EXCEEDED));
        break;
      }
      if (!ended.empty()) {
        lock.unlock();
        complete();
        lock.lock();
        continue;
      }
      lock.unlock();
      const uint64_t wait_ms = due == UINT64_MAX ? UINT64_MAX : due - now;
      const int ready = ::poll(items, 2, wait_ms > INT_MAX ? -1 : static_cast<int>(wait_ms));
      if (ready > 0 && items[1].revents != 0) clear_pokes(wake);
      lock.lock();
    }
  } catch (const zmq::error_t&) {
    // The context is going away: the broker ends the call.
  }
  // The broker reads the socket again: at once while calls on it are
  // pending (this thread may have taken in the news of their replies), and
  // it closes a connection whose last handle is gone once none is.
  client_side::connection_record& connection = client.connections[index];
  connection.reader = -1;
  reactor::set_woken(client.broker_wait, descriptor, reactor_index, true);
  // Asking the socket also has its next message signal the descriptor.
  bool more = false;
  try {
    more = !client.quitting && (socket.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
  } catch (const zmq::error_t&) {
    // The context is going away.
  }
  const bool hand_over = !client.quitting && (connection.pending > 0 || connection.dropped || more);
  lock.unlock();
  try {
    if (hand_over) {
      zmq::socket_t& command = get_command_socket();
      send_empty_frame(command, ZMQ_SNDMORE);
      send_char(command, kServeConnection, ZMQ_SNDMORE);
      send_uint64(command, index);
    }
    complete();
  } catch (const zmq::error_t&) {
    // The context is going away.
  }
  // Counted until here: the manager stays until every reader has left.
  lock.lock();
  if (--client.readers == 0) client.readers_gone.notify_all();
}

void client_connection::reply(std::vector<zmq::message_t>& frames) const {
  connection_manager::server_side& server = *manager->server_;
  // The first reply that a worker's handler sends to its own request also
  // reports that request handled.
  current_request* current = tls_current_request;
  const bool handled =
      current != nullptr && !current->replied && tls_worker_manager_id == manager->id_ &&
      current->connection->manager == manager &&
      current->connection->socket_index == socket_index &&
      current->connection->event_id == event_id && current->connection->sender == sender;
  bool more_input = false;
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    if (handled) current->replied = true;
    if (server.closed || socket_index >= server.sockets.size()) return;
    server.end_in_flight(peer_key(socket_index, sender), event_id, 0);
    if (handled) server.command_handled(tls_worker_index);
    // Never wait on a peer: a reply to a peer that cannot take it (gone, or
    // its queue full) is lost.
    zmq::socket_t& socket = *server.sockets[socket_index];
    zmq::message_t address[3] = {string_to_frame(sender), zmq::message_t(),
                                 string_to_frame(event_id)};
    if (send_frame_list(socket, address, 3, ZMQ_SNDMORE | ZMQ_DONTWAIT)) {
      send_frame_list(socket, frames, ZMQ_DONTWAIT);
    }
    // The send may have taken in the socket's news of a request that has
    // come since the broker last looked, which then would not wake it.
    more_input = (socket.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
  }
  if (more_input) {
    zmq::socket_t& socket = manager->get_command_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kServe, ZMQ_SNDMORE);
    send_uint64(socket, socket_index);
  }
}

}  // namespace rpcz
