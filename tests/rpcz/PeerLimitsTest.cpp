// What one peer may cost a server: requests in flight, replies queued for a
// peer that does not read, and frames above the size limit. Each case drives
// raw ZeroMQ peers against a server with small limits, and checks that
// another peer is served meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

struct WaitingCase {
  const char* name;
  int max_waiting;
  int64_t max_waiting_bytes;
  // Sent by one peer while its first request ("hold") is held.
  std::vector<std::pair<std::string, size_t>> requests;  // text, payload bytes
  std::vector<std::string> served;                       // of them, in order
};

void PrintTo(const WaitingCase& c, std::ostream* os) { *os << c.name; }

class WaitingLimits : public ::testing::TestWithParam<WaitingCase> {};

// The error code and text of a reply ("" when it is no error reply).
std::pair<int, std::string> error_of(const Frames& reply) {
  rpcz::rpc_response_header header;
  if (reply.size() != 4 || !header.ParseFromString(reply[2]) ||
      header.status() != rpcz::status::APPLICATION_ERROR) {
    return {0, ""};
  }
  return {header.application_error(), header.error()};
}

uint64_t event_id_of(const Frames& reply) {
  uint64_t id = 0;
  if (reply.size() >= 2 && reply[1].size() == 8) {
    for (int i = 7; i >= 0; --i) id = (id << 8) | static_cast<unsigned char>(reply[1][i]);
  }
  return id;
}

}  // namespace

TEST_P(WaitingLimits, RequestsPastThePeersQueueAreAnsweredBusyAtOnceTheOthersInOrder) {
  const WaitingCase& c = GetParam();
  rpcz::peer_limits limits;
  limits.max_waiting_requests = c.max_waiting;
  limits.max_waiting_request_bytes = c.max_waiting_bytes;
  LimitedServer fixture(limits);
  RawSocket flooder = fixture.peer();
  RawSocket other = fixture.peer();

  uint64_t id = 0;
  flooder.send(echo_request(++id, c.requests[0].first, c.requests[0].second));
  ASSERT_TRUE(eventually([&] { return !fixture.service.served().empty(); }));
  for (size_t i = 1; i < c.requests.size(); ++i) {
    flooder.send(echo_request(++id, c.requests[i].first, c.requests[i].second));
  }
  // Those past the queue are answered while the first is still held.
  const size_t refused = c.requests.size() - c.served.size();
  std::vector<uint64_t> busy;
  Frames reply;
  for (size_t i = 0; i < refused; ++i) {
    ASSERT_TRUE(flooder.receive(&reply, kWaitMs)) << "no answer to a refused request";
    EXPECT_EQ(rpcz::application_error::BUSY, error_of(reply).first);
    EXPECT_EQ(rpcz::kBusyText, error_of(reply).second);
    busy.push_back(event_id_of(reply));
  }
  EXPECT_EQ(refused, fixture.app.get_connection_manager()->refused_requests());
  EXPECT_EQ(std::vector<std::string>{"hold"}, fixture.service.served());

  // Another peer is taken while the first one's queue is full.
  other.send(echo_request(100, "other"));
  fixture.service.release();
  for (size_t i = 0; i < c.served.size(); ++i) {
    ASSERT_TRUE(flooder.receive(&reply, kWaitMs));
    EXPECT_EQ(c.served[i], text_of(reply));
  }
  ASSERT_TRUE(other.receive(&reply, kWaitMs));
  EXPECT_EQ("other", text_of(reply));
  // The refused ones were never handled.
  for (uint64_t refused_id : busy) {
    const std::string text = c.requests[refused_id - 1].first;
    const auto served = fixture.service.served();
    EXPECT_EQ(served.end(), std::find(served.begin(), served.end(), text)) << text;
  }

  // With its queue gone, the peer is served again.
  flooder.send(echo_request(200, "again"));
  ASSERT_TRUE(flooder.receive(&reply, kWaitMs));
  EXPECT_EQ("again", text_of(reply));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitingLimits,
    ::testing::Values(WaitingCase{"ByCount",
                                  2,
                                  int64_t(1) << 30,
                                  {{"hold", 0}, {"a2", 0}, {"a3", 0}, {"a4", 0}, {"a5", 0}},
                                  {"hold", "a2", "a3"}},
                      WaitingCase{"ByBytes",
                                  100,
                                  1000,
                                  {{"hold", 0}, {"big1", 600}, {"big2", 600}, {"small", 10}},
                                  {"hold", "big1", "small"}},
                      WaitingCase{"AFirstWaitingRequestIsAlwaysTaken",
                                  100,
                                  100,
                                  {{"hold", 500}, {"big", 500}, {"small", 0}},
                                  {"hold", "big"}}),
    [](const ::testing::TestParamInfo<WaitingCase>& info) { return info.param.name; });

TEST(PeerLimits, RequestsPastTheInFlightLimitWaitAndAreAllServedInOrder) {
  rpcz::peer_limits limits;
  limits.max_requests_in_flight = 2;
  limits.max_waiting_requests = 1000;
  LimitedServer fixture(limits);
  RawSocket peer = fixture.peer();
  const int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) peer.send(echo_request(i + 1, "r" + std::to_string(i)));
  Frames reply;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(peer.receive(&reply, kWaitMs)) << "no reply to request " << i;
    EXPECT_EQ("r" + std::to_string(i), text_of(reply));
  }
  EXPECT_EQ(0u, fixture.app.get_connection_manager()->refused_requests());
}

namespace {

// Echo whose calls of a text starting with "hold" wait, each, until let go
// on; it counts how many of those run at once.
class TurnstileService : public zarv::rpcz_test::TestService {
 public:
  void Echo(const EchoRequest& request, rpcz::reply<EchoResponse> reply) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      served_.push_back(request.text());
      if (request.text().compare(0, 4, "hold") == 0) {
        ++running_;
        most_ = std::max(most_, running_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return passes_ > 0; });
        --passes_;
        --running_;
      } else {
        changed_.notify_all();
      }
    }
    EchoResponse response;
    response.set_text(request.text());
    reply.send(response);
  }

  // Lets one held call go on.
  void pass() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++passes_;
    changed_.notify_all();
  }
  void pass_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    passes_ = 1 << 20;
    changed_.notify_all();
  }

  // Waits until `count` calls have started.
  bool wait_for_served(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                             [&] { return served_.size() >= count; });
  }

  std::vector<std::string> served() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
  }
  int running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }
  int most_at_once() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int passes_ = 0;
  int running_ = 0;
  int most_ = 0;
  std::vector<std::string> served_;
};

struct TurnstileServer {
  explicit TurnstileServer(int workers, rpcz::server::request_order order)
      : endpoint(unique_inproc_endpoint()), app(options_with_workers(workers)), server(app) {
    server.register_service(&service, order);
    server.bind(endpoint);
  }

  RawSocket peer() {
    RawSocket socket(*app.get_context(), ZMQ_DEALER);
    socket.connect(endpoint);
    return socket;
  }

  std::string endpoint;
  rpcz::application app;
  TurnstileService service;
  rpcz::server server;
};

}  // namespace

TEST(PeerLimits, APeerWhoseCallsAllWaitLeavesAWorkerToTheOthers) {
  for (const int workers : {2, 3, 5}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    TurnstileServer fixture(workers, rpcz::server::request_order::concurrent);
    RawSocket flooder = fixture.peer();
    RawSocket other = fixture.peer();
    const int kHeld = 10;
    for (int i = 0; i < kHeld; ++i) flooder.send(echo_request(i + 1, "hold" + std::to_string(i)));
    // The flooder's calls take every worker but one.
    ASSERT_TRUE(fixture.service.wait_for_served(size_t(workers - 1)));
    // Calls of the other peer are served one after another meanwhile.
    Frames reply;
    for (int i = 0; i < 3; ++i) {
      other.send(echo_request(100 + i, "other" + std::to_string(i)));
      ASSERT_TRUE(other.receive(&reply, kWaitMs)) << "another peer was not served";
      EXPECT_EQ("other" + std::to_string(i), text_of(reply));
    }
    EXPECT_EQ(workers - 1, fixture.service.running());
    fixture.service.pass_all();
    for (int i = 0; i < kHeld; ++i) ASSERT_TRUE(flooder.receive(&reply, kWaitMs)) << "call " << i;
    EXPECT_EQ(workers - 1, fixture.service.most_at_once());
  }
}

TEST(PeerLimits, CallsOfAServiceInArrivalOrderRunOneAtATimePerPeerInTheOrderSent) {
  TurnstileServer fixture(3, rpcz::server::request_order::arrival);
  RawSocket first = fixture.peer();
  RawSocket second = fixture.peer();
  const int kCalls = 6;
  for (int i = 0; i < kCalls; ++i) first.send(echo_request(i + 1, "hold-a" + std::to_string(i)));
  ASSERT_TRUE(fixture.service.wait_for_served(1));
  // The other peer's calls are its own sequence, beside the first's.
  second.send(echo_request(100, "b0"));
  Frames reply;
  ASSERT_TRUE(second.receive(&reply, kWaitMs));
  EXPECT_EQ("b0", text_of(reply));
  for (int i = 0; i < kCalls; ++i) {
    // Only the first's oldest call runs; the next starts once it is answered.
    std::vector<std::string> started;
    for (const std::string& text : fixture.service.served()) {
      if (text.compare(0, 6, "hold-a") == 0) started.push_back(text);
    }
    ASSERT_EQ(size_t(i + 1), started.size());
    EXPECT_EQ("hold-a" + std::to_string(i), started.back());
    fixture.service.pass();
    ASSERT_TRUE(first.receive(&reply, kWaitMs));
    EXPECT_EQ("hold-a" + std::to_string(i), text_of(reply));
    if (i + 1 < kCalls) ASSERT_TRUE(fixture.service.wait_for_served(size_t(i + 3)));
  }
  EXPECT_EQ(1, fixture.service.most_at_once());
}

TEST(PeerLimits, APeerThatDoesNotReadIsHeldToItsLimitsAndGetsEveryAnswerOnceItReads) {
  rpcz::peer_limits limits;
  limits.max_queued_replies = 2;
  limits.max_requests_in_flight = 2;
  limits.max_waiting_requests = 3;
  LimitedServer fixture(limits);
  RawSocket silent(*fixture.app.get_context(), ZMQ_DEALER);
  silent.socket().set(zmq::sockopt::rcvhwm, 1);
  silent.connect(fixture.endpoint);
  RawSocket other = fixture.peer();

  const int kRequests = 20;
  for (int i = 0; i < kRequests; ++i) silent.send(echo_request(i + 1, "r" + std::to_string(i)));
  ASSERT_TRUE(
      eventually([&] { return fixture.app.get_connection_manager()->refused_requests() > 0; }));
  other.send(echo_request(100, "other"));
  Frames reply;
  ASSERT_TRUE(other.receive(&reply, kWaitMs));
  EXPECT_EQ("other", text_of(reply));
  // Handled at most: what its pipe takes (the server's queue and the one
  // message the peer's socket holds), the answers held in its places in
  // flight, and the other peer's request.
  EXPECT_LE(fixture.service.served().size(),
            size_t(limits.max_queued_replies + 1 + limits.max_requests_in_flight + 1));

  // Once it reads, every request is answered once: those handled in order,
  // the others refused.
  std::vector<int> answers(kRequests, 0);
  std::vector<std::string> texts;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(silent.receive(&reply, kWaitMs)) << i << " of " << kRequests << " answered";
    const uint64_t id = event_id_of(reply);
    ASSERT_TRUE(id >= 1 && id <= uint64_t(kRequests)) << id;
    ++answers[id - 1];
    if (error_of(reply).first == rpcz::application_error::BUSY) continue;
    texts.push_back(text_of(reply));
    EXPECT_EQ("r" + std::to_string(id - 1), texts.back());
  }
  EXPECT_EQ(std::vector<int>(kRequests, 1), answers);
  std::vector<std::string> served = fixture.service.served();
  served.erase(std::remove(served.begin(), served.end(), "other"), served.end());
  EXPECT_EQ(served, texts);
  EXPECT_EQ(size_t(kRequests) - texts.size(),
            fixture.app.get_connection_manager()->refused_requests());
  EXPECT_FALSE(silent.receive(&reply, 0));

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
