// The state the threads of a connection_manager share, and the in-process
// protocol they speak. Private to the runtime.
//
// Who owns which socket when:
// - The broker creates every network socket on its own thread, and its
//   reactor owns the socket until the broker closes it (remove_socket, or the
//   reactor's destructor once the loop and finish() are done). The broker
//   closes a connection only under the client mutex, when no call on it is
//   pending and no caller reads it; the bound sockets stay until the loop has
//   ended and server_side::closed is set.
// - In between, a network socket is used by whichever thread holds its side's
//   mutex, under which its pointer is kept too: client_side::mutex for the
//   connected DEALERs (the broker, a caller sending its request, the one
//   caller reading its own reply), server_side::mutex for the bound ROUTERs
//   (the broker receiving, any thread replying or sending held replies).
// Why that is safe: ZeroMQ forbids two threads to use one socket at once and
// asks for a full memory barrier when a socket passes from one thread to
// another. Every use (a send, a receive, a look at its options) lies inside
// one critical section of that mutex, so no two overlap, and the mutex's
// unlock in one thread and lock in the next is the barrier.
// - Sleeping is no use of a socket: the broker waits in epoll_wait() and a
//   reader in poll() on the socket's ZMQ_FD, which only signals. That signal
//   is an edge that any use of the socket may take in, so a thread that used
//   a socket someone else sleeps on asks it for ZMQ_EVENTS afterwards and
//   wakes that one (the broker by a command, a reader by its wake descriptor).
// - The frontend ROUTER belongs to the broker thread alone; each thread's
//   DEALER to it, and each worker's, to that thread alone.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/stubs/logging.h>

#include "rpcz/connection_manager.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {
namespace internal {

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

inline char read_code(const zmq::message_t& frame) {
  return frame.size() == 1 ? *static_cast<const char*>(frame.data()) : 0;
}

inline uint64_t read_number(const zmq::message_t& frame) {
  uint64_t value = 0;
  GOOGLE_CHECK(frame_to_uint64(frame, &value)) << "Bad number frame in a runtime command";
  return value;
}

// What kBind carries as one object.
struct bind_command {
  connection_manager::request_handler handler;
  peer_limits limits;
  connection_manager::order_rule in_order;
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
// How soon the broker tries again the replies held for room in their peers'
// pipes (a pipe with room again also wakes it at once).
const uint64_t kHeldRetryMs = 5;

// One peer of a bound socket: its socket index and routing identity.
typedef std::pair<uint64_t, std::string> peer_key;
// One request at the workers.
struct ticket {
  uint64_t number;
  int64_t bytes;
};
// One request sent to a worker: its peer, event id and ticket, and whether
// its peer's later requests of that kind wait until it is handled.
struct sent_command {
  peer_key peer;
  std::string event_id;
  uint64_t ticket = 0;
  bool in_order = false;
};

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
  // Counted in the worker's handled count (the broker's own hand-offs;
  // requests are accounted for under the server mutex instead).
  bool counted = false;
};

// A request that waits for its turn: the command that will carry it to a
// worker, its event id and size, and whether it is one of its peer's
// requests that are handled one at a time in arrival order.
struct waiting_request {
  worker_command command;
  std::string event_id;
  int64_t bytes = 0;
  bool in_order = false;
};

// Refusals and other replies outside a peer's in-flight slots that wait for
// room in its pipe at most; past that they are dropped (a peer that does not
// read its replies cannot be answered).
const size_t kMaxHeldOtherReplies = 64;

// A reply that its peer's pipe had no room for: its frames, identity first,
// and whether it answers a request in flight (which keeps its slot, and
// counts its bytes, until the reply has gone).
struct held_reply {
  std::vector<zmq::message_t> frames;
  int64_t bytes = 0;
  bool answer = false;
};

// A peer's requests: those at the workers (being handled), by event id, and
// those waiting, in arrival order; and its replies held for room in its
// pipe, in the order they were sent.
struct peer_load {
  int64_t bytes = 0;  // of its requests in flight and of the answers held
  std::multimap<std::string, ticket> requests;
  int at_workers = 0;  // handed to a worker and not yet handled
  bool in_order_at_worker = false;
  std::deque<waiting_request> waiting;
  int64_t waiting_bytes = 0;
  std::deque<held_reply> held;
  size_t held_answers = 0;

  bool idle() const {
    return requests.empty() && at_workers == 0 && waiting.empty() && held.empty();
  }
};

static_assert(kMaxReplyFrames <= kMaxRequestFrames, "a reply's frames fit a command");

// On a worker thread: its manager's id, the worker's own socket and index.
extern thread_local uint64_t tls_worker_manager_id;
extern thread_local zmq::socket_t* tls_worker_socket;
extern thread_local uint64_t tls_worker_index;
// On a worker thread while a request handler runs: that request, and whether
// a reply to it went out on the worker's socket already.
struct current_request {
  const client_connection* connection;
  bool replied;
};
extern thread_local current_request* tls_current_request;

// Wakes the thread that sleeps on an eventfd (a caller reading its own reply).
inline void poke(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

// Runs the worker of that index until it is told to quit.
void worker_thread(connection_manager* manager, uint64_t manager_id, uint64_t index,
                   std::atomic<uint64_t>* handled, connection_manager::worker_inbox* inbox,
                   connection_manager::server_side* server, zmq::context_t* context,
                   std::string frontend_endpoint, std::function<void()> start_hook);

}  // namespace internal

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

// The commands handed to one worker, in order. The worker sleeps on the
// condition variable while the queue is empty; once closed (the broker has
// ended) an empty queue hands out kWorkerQuit.
struct connection_manager::worker_inbox {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<internal::worker_command> commands;
  bool sleeping = false;
  bool closed = false;

  void push(internal::worker_command&& command) {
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

  internal::worker_command pop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (commands.empty() && !closed) {
      sleeping = true;
      ready.wait(lock);
      sleeping = false;
    }
    internal::worker_command command;
    if (commands.empty()) {
      command.code = internal::kWorkerQuit;
      return command;
    }
    command = std::move(commands.front());
    commands.pop_front();
    return command;
  }
};

// The bound sockets and the load of their peers. The broker receives
// requests on the sockets; whichever thread replies sends on them itself, so
// that a reply wakes no broker. Each use of a socket, and all of the
// accounting, is under the mutex (which also hands a socket from one thread
// to the next as ZeroMQ requires).
//
// A request goes to a worker only when one is free (it runs no request), so
// that a peer whose requests take long never holds up another's behind them;
// until then it waits in its peer's queue. The free workers take the peers'
// first waiting requests in turn, one peer after another. A peer's requests
// are taken in arrival order; one of them goes on only while the peer is
// within its in-flight limits and holds fewer than all workers (with more
// than one), and one marked in order only once the peer's previous such
// request is handled.
//
// A request is in flight from when it goes to a worker until ZeroMQ has
// taken its reply (before the peer can see it, so that a peer's next request
// always finds the previous one gone) or, without a reply, until its worker
// has handled it. The sockets are ZMQ_ROUTER_MANDATORY: a reply to a peer
// whose pipe is full is held, behind the others held for that peer, and sent
// once the pipe has room (whichever thread next uses the socket tries, and
// the broker retries while any is held); a reply to a peer that is gone is
// dropped. So a peer that does not read holds up only its own requests. A worker reports every request once handled: with its first
// reply when its handler sends one on the worker's own thread, else after
// the handler.
struct connection_manager::server_side {
  std::mutex mutex;
  bool closed = false;    // the broker has stopped: the sockets are going
  bool stopping = false;  // the workers have been told to quit: nothing more goes to them
  std::vector<zmq::socket_t*> sockets;  // by index, owned by the broker's reactor
  std::vector<peer_limits> limits;      // per socket
  std::vector<connection_manager::order_rule> orders;  // per socket; read by the broker only
  std::map<internal::peer_key, internal::peer_load> peer_loads;  // peers with requests here
  std::deque<internal::peer_key> turns;  // the peers with requests waiting, each once
  std::set<internal::peer_key> holding;  // the peers with replies held
  std::vector<std::deque<internal::sent_command>> sent;  // requests per worker, in order
  std::vector<uint64_t> free_workers;  // workers that run no request, the last freed last
  worker_inbox* inboxes = nullptr;     // the manager's, one per worker
  int workers_per_peer = 1;            // the most one peer's requests may hold at once
  uint64_t next_ticket = 1;

  uint64_t add_in_flight(const internal::peer_key& peer, const std::string& event_id,
                         int64_t bytes) {
    internal::peer_load& load = peer_loads[peer];
    load.bytes += bytes;
    load.requests.emplace(event_id, internal::ticket{next_ticket, bytes});
    return next_ticket++;
  }

  // Ends one request of the peer with that event id: the given ticket, or
  // any (0). False when there is none (a second reply, or a reply after its
  // worker moved on).
  bool end_in_flight(const internal::peer_key& peer, const std::string& event_id, uint64_t number) {
    auto load = peer_loads.find(peer);
    if (load == peer_loads.end()) return false;
    auto range = load->second.requests.equal_range(event_id);
    for (auto it = range.first; it != range.second; ++it) {
      if (number != 0 && it->second.number != number) continue;
      load->second.bytes -= it->second.bytes;
      load->second.requests.erase(it);
      if (load->second.idle()) peer_loads.erase(load);
      return true;
    }
    return false;
  }

  // Sends a whole reply (identity first) without waiting: 1 when ZeroMQ
  // took it, 0 when its peer's pipe is full (the frames are kept), -1 when
  // its peer is gone.
  static int try_send(zmq::socket_t& socket, std::vector<zmq::message_t>& frames) {
    zmq::message_t& identity = frames.front();
    for (;;) {
      if (zmq_msg_send(identity.handle(), socket.handle(), ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0) break;
      const int err = zmq_errno();
      if (err == EINTR) continue;
      if (err == EAGAIN) return 0;
      if (err == EHOSTUNREACH) return -1;
      throw zmq::error_t();
    }
    // The pipe that took the first frame takes the message's others.
    send_frame_list(socket, frames.data() + 1, frames.size() - 1, ZMQ_DONTWAIT);
    return 1;
  }

  // Sends what is held for the peer, in order, as far as its pipe takes it.
  // True when an answer went (the peer may go on).
  bool flush(const internal::peer_key& peer) {
    auto load = peer_loads.find(peer);
    bool freed = false;
    if (load != peer_loads.end()) {
      std::deque<internal::held_reply>& held = load->second.held;
      zmq::socket_t& socket = *sockets[peer.first];
      while (!held.empty()) {
        // Sent, or dropped as its peer is gone.
        if (try_send(socket, held.front().frames) == 0) break;
        if (held.front().answer) {
          load->second.bytes -= held.front().bytes;
          --load->second.held_answers;
          freed = true;
        }
        held.pop_front();
      }
      if (!held.empty()) return freed;
      if (load->second.idle()) peer_loads.erase(load);
    }
    holding.erase(peer);
    return freed;
  }

  // Sends what is held for every peer as far as their pipes take it, then
  // hands on what the peers may send now.
  void flush_held() {
    if (holding.empty() || closed) return;
    // Takes in the sockets' news of room in their peers' pipes.
    uint64_t asked = UINT64_MAX;
    for (const internal::peer_key& peer : holding) {
      if (peer.first == asked) continue;
      asked = peer.first;
      (void)sockets[peer.first]->get(zmq::sockopt::events);
    }
    bool freed = false;
    for (auto it = holding.begin(); it != holding.end();) {
      const internal::peer_key peer = *it++;
      freed = flush(peer) || freed;
    }
    if (freed) hand_out();
  }

  // Sends a reply (identity first) to its peer, behind those held for it,
  // or holds it while the peer's pipe is full; `answer`: it answers a
  // request that was in flight, whose slot it keeps until it has gone.
  // Other replies are held only up to kMaxHeldOtherReplies per peer.
  void deliver(const internal::peer_key& peer, std::vector<zmq::message_t>&& frames, bool answer) {
    if (holding.count(peer) != 0) flush_held();
    if (holding.count(peer) == 0 && try_send(*sockets[peer.first], frames) != 0) return;
    internal::peer_load& load = peer_loads[peer];
    if (!answer && load.held.size() - load.held_answers >= internal::kMaxHeldOtherReplies) {
      if (load.idle()) peer_loads.erase(peer);
      return;
    }
    internal::held_reply reply;
    for (const zmq::message_t& frame : frames) reply.bytes += static_cast<int64_t>(frame.size());
    reply.frames = std::move(frames);
    reply.answer = answer;
    if (answer) {
      load.bytes += reply.bytes;
      ++load.held_answers;
    }
    load.held.push_back(std::move(reply));
    holding.insert(peer);
  }

  // A request a worker has left: it is no longer in flight, nor at the
  // workers.
  void leave_worker(const internal::sent_command& command) {
    if (command.ticket != 0) end_in_flight(command.peer, command.event_id, command.ticket);
    auto load = peer_loads.find(command.peer);
    if (load == peer_loads.end()) return;
    --load->second.at_workers;
    if (command.in_order) load->second.in_order_at_worker = false;
    if (load->second.idle()) peer_loads.erase(load);
  }

  // The worker of that index has handled its oldest request: it is free
  // again and takes the next one waiting, if any.
  void command_handled(uint64_t worker) {
    if (worker >= sent.size() || sent[worker].empty()) return;
    leave_worker(sent[worker].front());
    sent[worker].pop_front();
    if (sent[worker].empty() && !stopping) free_workers.push_back(worker);
    hand_out();
  }

  // Whether the peer's first waiting request may go to a worker now.
  bool may_start(const internal::peer_key& peer, const internal::peer_load& load) const {
    const internal::waiting_request& next = load.waiting.front();
    if (next.in_order && load.in_order_at_worker) return false;
    if (load.at_workers >= workers_per_peer) return false;
    if (load.requests.empty() && load.held_answers == 0) return true;
    const peer_limits& limit = limits[peer.first];
    return static_cast<int64_t>(load.requests.size() + load.held_answers) <
               limit.max_requests_in_flight &&
           load.bytes + next.bytes <= limit.max_request_bytes_in_flight;
  }

  // Whether a request of `bytes` from the peer may wait for its turn.
  bool may_wait(const internal::peer_key& peer, int64_t bytes) const {
    auto found = peer_loads.find(peer);
    if (found == peer_loads.end() || found->second.waiting.empty()) return true;
    const peer_limits& limit = limits[peer.first];
    return static_cast<int64_t>(found->second.waiting.size()) < limit.max_waiting_requests &&
           found->second.waiting_bytes + bytes <= limit.max_waiting_request_bytes;
  }

  // Queues a request behind its peer's, then hands out what may go.
  void add_waiting(const internal::peer_key& peer, internal::waiting_request&& request) {
    internal::peer_load& load = peer_loads[peer];
    if (load.waiting.empty()) turns.push_back(peer);
    load.waiting_bytes += request.bytes;
    load.waiting.push_back(std::move(request));
    hand_out();
  }

  // Gives the free workers the first waiting request of one peer after the
  // other, as far as each peer may go on.
  void hand_out() {
    while (!free_workers.empty() && !turns.empty() && !stopping && !closed) {
      bool started = false;
      for (size_t left = turns.size(); left > 0 && !started; --left) {
        internal::peer_key peer = std::move(turns.front());
        turns.pop_front();
        auto load = peer_loads.find(peer);
        if (load == peer_loads.end() || load->second.waiting.empty()) continue;
        if (!may_start(peer, load->second)) {
          turns.push_back(std::move(peer));
          continue;
        }
        const uint64_t worker = free_workers.back();
        free_workers.pop_back();
        internal::waiting_request next = std::move(load->second.waiting.front());
        load->second.waiting.pop_front();
        load->second.waiting_bytes -= next.bytes;
        internal::sent_command command;
        command.peer = peer;
        command.event_id = next.event_id;
        command.in_order = next.in_order;
        command.ticket = add_in_flight(peer, next.event_id, next.bytes);
        ++load->second.at_workers;
        if (next.in_order) load->second.in_order_at_worker = true;
        if (!load->second.waiting.empty()) turns.push_back(std::move(peer));
        sent[worker].push_back(std::move(command));
        inboxes[worker].push(std::move(next.command));
        started = true;
      }
      if (!started) return;
    }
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

namespace internal {

// Takes in one message waiting on a connection socket (under the client
// mutex): 1 when it answers a pending call (its event id and at most
// kMaxReplyFrames frames after it are given back), 0 when it is dropped (not
// a reply, or no call waits for it), -1 when none is waiting.
inline int take_reply(const connection_manager::client_side& client, zmq::socket_t& socket,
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

}  // namespace internal
}  // namespace rpcz
