#pragma once

#include <cstdint>

namespace rpcz {

// What one peer may cost a bound (serving) socket. A peer is one connection
// to it (one routing identity). Well-behaved peers never reach these limits;
// they keep a peer that floods requests or never reads its replies from
// growing the server's memory or starving the other peers.
struct peer_limits {
  // The largest frame a peer may send (ZMQ_MAXMSGSIZE), in bytes. A peer
  // that announces a larger one is disconnected before anything of that
  // size is allocated. -1: no limit. Above the largest legitimate request
  // (a whole object's stored form can reach tens of MiB).
  int64_t max_message_bytes = int64_t(64) << 20;
  // Replies queued in ZeroMQ for one peer (ZMQ_SNDHWM, in messages). Past
  // it the server holds that peer's replies until its pipe has room, each
  // keeping its request's place in flight (so a peer that does not read its
  // replies soon has nothing more handled; its refusals are held up to a
  // bound, then dropped).
  int max_queued_replies = 32;
  // Requests of one peer at the workers (being handled), by count and by
  // bytes. A peer with nothing there always gets its next request handled.
  int max_requests_in_flight = 16;
  int64_t max_request_bytes_in_flight = int64_t(128) << 20;
  // Requests of one peer that wait, in arrival order, until the peer's
  // earlier ones are handled (or a worker is free), by count and by bytes.
  // A request past either limit is answered at once with the error BUSY;
  // a peer with nothing waiting may always queue one.
  int max_waiting_requests = 1024;
  int64_t max_waiting_request_bytes = int64_t(64) << 20;
};

}  // namespace rpcz
