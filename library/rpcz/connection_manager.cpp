// The manager's life and the threads' own sockets: it starts the workers and
// the broker, stops them, and gives each thread its DEALER to the frontend.
//
// Who owns which socket when: the frontend ROUTER is made here and handed to
// the broker thread, whose reactor owns it from then on. A thread's DEALER to
// the frontend is made on its first use and used by that thread alone; its
// frontend_slot closes it once, at the thread's exit or in the manager's
// destructor, whichever comes first (the slot's mutex keeps the two apart).
// A worker's own DEALER is the worker's (workers.cpp). The network sockets
// and the rules for sharing them: manager_state.h.
#include "rpcz/connection_manager.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

#include <google/protobuf/stubs/logging.h>

#include "rpcz/broker.h"
#include "rpcz/closure.h"
#include "rpcz/manager_state.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {

using internal::kQuit;
using internal::kRunClosure;
using internal::tls_worker_manager_id;
using internal::tls_worker_socket;

namespace {

std::atomic<uint64_t> next_manager_id{1};

// The frontend sockets the current thread holds, by manager id.
struct thread_sockets {
  uint64_t cached_id = 0;
  zmq::socket_t* cached = nullptr;
  std::vector<std::pair<uint64_t, std::shared_ptr<connection_manager::frontend_slot>>> slots;

  ~thread_sockets();
};

thread_local thread_sockets tls_sockets;
// Set once this thread's sockets are gone (at thread exit), for a manager
// destroyed later on the same thread, such as one held by a static object.
thread_local bool tls_sockets_gone = false;

thread_sockets::~thread_sockets() {
  tls_sockets_gone = true;
  for (auto& slot : slots) slot.second->close();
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
    worker_threads_.emplace_back(internal::worker_thread, this, id_, static_cast<uint64_t>(i),
                                 &handled_counts_[i], &inboxes_[i], server_.get(), context_,
                                 frontend_endpoint_, worker_start_hook);
  }
  sync_event ready;
  broker_thread_ =
      std::thread(&internal::broker::run, this, context_, worker_threads, &ready,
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

void connection_manager::add_closure(closure* callback) {
  zmq::socket_t& socket = get_command_socket();
  internal::handover_release(callback);
  send_empty_frame(socket, ZMQ_SNDMORE);
  send_char(socket, kRunClosure, ZMQ_SNDMORE);
  send_uint64(socket, reinterpret_cast<uint64_t>(callback));
}

void connection_manager::run() { terminated_.wait(); }

void connection_manager::terminate() { terminated_.signal(); }

}  // namespace rpcz
