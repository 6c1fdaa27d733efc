// What one peer may cost a server: requests in flight, replies queued for a
// peer that does not read, and frames above the size limit. Each case drives
// raw ZeroMQ peers against a server with small limits, and checks that
// another peer is served meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "RawSocket.h"
#include "RpczTest.rpcz.h"
#include "TestServer.h"
#include "rpcz/proto/rpcz.pb.h"

using namespace rpcz_test;
using zarv::rpcz_test::EchoRequest;
using zarv::rpcz_test::EchoResponse;

namespace {

constexpr int kWaitMs = 10000;

// Echo that logs the texts it serves, in order; a text starting with "hold"
// waits until release().
class GateService : public zarv::rpcz_test::TestService {
 public:
  void Echo(const EchoRequest& request, rpcz::reply<EchoResponse> reply) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      served_.push_back(request.text());
      if (request.text().compare(0, 4, "hold") == 0) {
        opened_.wait(lock, [this] { return open_; });
      }
    }
    EchoResponse response;
    response.set_text(request.text());
    reply.send(response);
  }

  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

  std::vector<std::string> served() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::vector<std::string> served_;
};

std::string header(const std::string& method = "Echo") {
  rpcz::rpc_request_header h;
  h.set_service("TestService");
  h.set_method(method);
  return h.SerializeAsString();
}

// The frames of an Echo request as a DEALER peer sends them.
Frames echo_request(uint64_t event_id, const std::string& text, size_t payload_bytes = 0) {
  EchoRequest request;
  request.set_text(text);
  request.set_payload(std::string(payload_bytes, 'p'));
  return {"", le64(event_id), header(), request.SerializeAsString()};
}

std::string text_of(const Frames& reply) {
  EchoResponse response;
  if (reply.size() != 4 || !response.ParseFromString(reply[3])) return "<malformed>";
  return response.text();
}

// One server with a single worker (so that requests are served in the
// order they reach it) and the given limits, on an in-process endpoint.
struct LimitedServer {
  explicit LimitedServer(const rpcz::peer_limits& limits,
                         const std::string& where = unique_inproc_endpoint())
      : endpoint(where), app(options_with_workers(1)), server(app) {
    server.register_service(&service);
    server.bind(endpoint, limits);
  }

  RawSocket peer() {
    RawSocket socket(*app.get_context(), ZMQ_DEALER);
    socket.connect(endpoint);
    return socket;
  }

  std::string endpoint;
  rpcz::application app;
  GateService service;
  rpcz::server server;
};

struct InFlightCase {
  const char* name;
  int max_requests;
  int64_t max_bytes;
  // Sent by one peer while its first request ("hold") is held.
  std::vector<std::pair<std::string, size_t>> requests;  // text, payload bytes
  std::vector<std::string> served;                       // of them, in order
};

void PrintTo(const InFlightCase& c, std::ostream* os) { *os << c.name; }

class InFlightLimits : public ::testing::TestWithParam<InFlightCase> {};

}  // namespace

TEST_P(InFlightLimits, APeerAtItsLimitIsRefusedUntilItsRequestsAreHandled) {
  const InFlightCase& c = GetParam();
  rpcz::peer_limits limits;
  limits.max_requests_in_flight = c.max_requests;
  limits.max_request_bytes_in_flight = c.max_bytes;
  LimitedServer fixture(limits);
  RawSocket flooder = fixture.peer();
  RawSocket other = fixture.peer();

  uint64_t id = 0;
  for (const auto& request : c.requests) flooder.send(echo_request(++id, request.first, request.second));
  ASSERT_TRUE(eventually([&] { return !fixture.service.served().empty(); }));
  const uint64_t refused = c.requests.size() - c.served.size();
  ASSERT_TRUE(eventually([&] { return fixture.app.get_connection_manager()->refused_requests() == refused; }));

  // Another peer is taken while the first one is at its limit.
  other.send(echo_request(100, "other"));
  fixture.service.release();
  Frames reply;
  for (size_t i = 0; i < c.served.size(); ++i) {
    ASSERT_TRUE(flooder.receive(&reply, kWaitMs));
    EXPECT_EQ(c.served[i], text_of(reply));
  }
  ASSERT_TRUE(other.receive(&reply, kWaitMs));
  EXPECT_EQ("other", text_of(reply));

  // With its requests handled, the peer is served again; the refused ones
  // never were.
  flooder.send(echo_request(200, "again"));
  ASSERT_TRUE(flooder.receive(&reply, kWaitMs));
  EXPECT_EQ("again", text_of(reply));
  std::vector<std::string> expected = c.served;
  expected.push_back("other");
  expected.push_back("again");
  EXPECT_EQ(expected, fixture.service.served());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InFlightLimits,
    ::testing::Values(
        InFlightCase{"ByCount", 2, int64_t(1) << 30,
                     {{"hold", 0}, {"a2", 0}, {"a3", 0}, {"a4", 0}}, {"hold", "a2"}},
        InFlightCase{"ByBytes", 100, 1000,
                     {{"hold", 0}, {"big1", 600}, {"big2", 600}, {"small", 10}},
                     {"hold", "big1", "small"}},
        InFlightCase{"AFirstRequestIsAlwaysTaken", 100, 100,
                     {{"hold", 500}, {"small", 0}}, {"hold"}}),
    [](const ::testing::TestParamInfo<InFlightCase>& info) { return info.param.name; });

TEST(PeerLimits, RepliesQueuedForAPeerThatDoesNotReadAreBounded) {
  rpcz::peer_limits limits;
  limits.max_queued_replies = 2;
  LimitedServer fixture(limits);
  RawSocket silent(*fixture.app.get_context(), ZMQ_DEALER);
  silent.socket().set(zmq::sockopt::rcvhwm, 1);
  silent.connect(fixture.endpoint);
  RawSocket other = fixture.peer();

  const int kRequests = 10;
  for (int i = 0; i < kRequests; ++i) silent.send(echo_request(i + 1, "r" + std::to_string(i)));
  ASSERT_TRUE(eventually([&] { return fixture.service.served().size() == size_t(kRequests); }));
  // The other peer's reply leaves the worker after all of those, so once it
  // is here the server has dealt with every reply to the silent peer.
  other.send(echo_request(100, "other"));
  Frames reply;
  ASSERT_TRUE(other.receive(&reply, kWaitMs));
  EXPECT_EQ("other", text_of(reply));

  // What was kept is in the silent peer's in-process pipe already (it left
  // the server before the other peer's reply), in order.
  int kept = 0;
  while (silent.receive(&reply, 0)) {
    EXPECT_EQ("r" + std::to_string(kept), text_of(reply));
    ++kept;
  }
  EXPECT_GE(kept, 1);
  // The server's queue, plus one message the peer's own socket holds.
  EXPECT_LE(kept, limits.max_queued_replies + 1);

  // Once the peer has read its queue, a new request is answered. (Sent
  // before that, its reply may find the queue still full and be dropped.)
  silent.send(echo_request(200, "after"));
  ASSERT_TRUE(silent.receive(&reply, kWaitMs));
  EXPECT_EQ("after", text_of(reply));
}

namespace {

// Bytes a raw TCP peer sends before it waits for the server to hang up.
struct OversizedCase {
  const char* name;
  std::function<void(const std::string& endpoint, zmq::context_t& context)> send;
};

void PrintTo(const OversizedCase& c, std::ostream* os) { *os << c.name; }

class OversizedInput : public ::testing::TestWithParam<OversizedCase> {};

int tcp_port_of(const std::string& endpoint) {
  return std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
}

// Sends the bytes on a plain TCP connection and waits until the server
// closes it.
void send_raw_and_wait_for_close(const std::string& endpoint, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(tcp_port_of(endpoint)));
  ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(ssize_t(bytes.size()), ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  timeval timeout = {kWaitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  char buffer[256];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
  }
  ::close(fd);
  EXPECT_EQ(0, n) << "the server kept the connection";
}

// Sends one request whose body is above the limit and waits until the
// server drops the connection.
void send_oversized_frame_and_wait_for_close(const std::string& endpoint, zmq::context_t& context) {
  RawSocket peer(context, ZMQ_DEALER);
  peer.socket().set(zmq::sockopt::reconnect_ivl, -1);
  const std::string monitor = unique_inproc_endpoint();
  ASSERT_EQ(0, zmq_socket_monitor(peer.socket().handle(), monitor.c_str(), ZMQ_EVENT_DISCONNECTED));
  zmq::socket_t events(context, ZMQ_PAIR);
  events.connect(monitor);
  peer.connect(endpoint);
  peer.send(echo_request(1, "oversized", 64 * 1024));
  zmq::pollitem_t item = {events.handle(), 0, ZMQ_POLLIN, 0};
  ASSERT_EQ(1, zmq::poll(&item, 1, std::chrono::milliseconds(kWaitMs))) << "the server kept the connection";
}

}  // namespace

TEST_P(OversizedInput, IsRefusedWithoutAllocatingItAndOthersAreServed) {
  rpcz::peer_limits limits;
  limits.max_message_bytes = 16 * 1024;
  LimitedServer fixture(limits, free_tcp_endpoint());
  zmq::context_t context;
  GetParam().send(fixture.endpoint, context);

  zarv::rpcz_test::TestService_Stub stub(fixture.app.create_rpc_channel(fixture.endpoint));
  EchoRequest request;
  request.set_text("other");
  request.set_payload(std::string(8 * 1024, 'p'));
  EchoResponse response;
  stub.Echo(request, &response, kWaitMs);
  EXPECT_EQ("other", response.text());
  EXPECT_EQ(std::vector<std::string>{"other"}, fixture.service.served());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OversizedInput,
    ::testing::Values(
        // A ZeroMQ 1.0 greeting announcing a frame of 2^62 bytes.
        OversizedCase{"GreetingOfAHugeFrame",
                      [](const std::string& endpoint, zmq::context_t&) {
                        send_raw_and_wait_for_close(endpoint,
                                                    std::string("\xff\x40\0\0\0\0\0\0\0\0", 10));
                      }},
        OversizedCase{"FrameAboveTheLimit", send_oversized_frame_and_wait_for_close}),
    [](const ::testing::TestParamInfo<OversizedCase>& info) { return info.param.name; });
