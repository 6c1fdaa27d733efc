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
  // Replies queued for one peer (ZMQ_SNDHWM, in messages); past it that
  // peer's replies are dropped and its calls end by their deadlines. Twice
  // max_requests_in_flight, so that a peer that reads its replies loses none.
  int max_queued_replies = 32;
  // Requests of one peer that have been handed to the workers and not yet
  // handled, by count and by bytes. While a peer is at either limit its
  // further requests are dropped unanswered; the socket keeps being read.
  // A peer with nothing in flight always gets its next request handled.
  int max_requests_in_flight = 16;
  int64_t max_request_bytes_in_flight = int64_t(128) << 20;
};

}  // namespace rpcz
