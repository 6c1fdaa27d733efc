#pragma once

#include <string>
#include <vector>

#include <zmq.hpp>

namespace rpcz_test {

typedef std::vector<std::string> Frames;

// A plain ZeroMQ socket for talking to the runtime frame by frame.
class RawSocket {
 public:
  RawSocket(zmq::context_t& context, int type);
  void bind(const std::string& endpoint) { socket_.bind(endpoint); }
  void connect(const std::string& endpoint) { socket_.connect(endpoint); }
  void send(const Frames& frames);
  // One whole message, or false when none came within timeout_ms.
  bool receive(Frames* frames, int timeout_ms = 10000);
  // For options and monitors.
  zmq::socket_t& socket() { return socket_; }

 private:
  zmq::socket_t socket_;
};

std::string le64(uint64_t value);
uint64_t from_le64(const std::string& bytes);

}  // namespace rpcz_test
