// Client and server in one process, through generated stubs, on tcp and inproc.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TestServer.h"

using namespace rpcz_test;
using zarv::rpcz_test::EchoRequest;
using zarv::rpcz_test::EchoResponse;
using zarv::rpcz_test::PingRequest;
using zarv::rpcz_test::PingResponse;

namespace {

// The bool parameter picks the transport, true for tcp and false for inproc, so each TEST_P below
// runs once per transport against its own fixture.
class EndToEnd : public ::testing::TestWithParam<bool> {
 protected:
  std::string endpoint() { return GetParam() ? free_tcp_endpoint() : unique_inproc_endpoint(); }
};

// Runs as the closure of an asynchronous call. The event is borrowed, so it has to stay alive
// until the closure has run; the tests ensure that by waiting on it before they return.
void signal_event(rpcz::sync_event* event) { event->signal(); }

}  // namespace

TEST_P(EndToEnd, BlockingCallEchoes) {
  EchoFixture fixture(endpoint());
  EchoRequest request;
  request.set_text("hello");
  // The length is given because the payload starts with a zero byte: built from the bare literal,
  // the string would end there and be empty.
  request.set_payload(std::string("\0\1\2", 3));
  EchoResponse response;
  fixture.stub->Echo(request, &response, 5000);
  EXPECT_EQ("hello", response.text());
  EXPECT_EQ(std::string("\0\1\2", 3), response.payload());
}

TEST_P(EndToEnd, EmptyRequestAndEmptyResponseTravelAsEmptyFrames) {
  EchoFixture fixture(endpoint());
  EchoResponse response;
  // Preset so that the check below can tell a response that was cleared from one that was never
  // touched.
  response.set_text("stale");
  fixture.stub->Echo(EchoRequest(), &response, 5000);
  EXPECT_EQ("", response.text());  // cleared by the empty reply body
}

TEST_P(EndToEnd, AsynchronousCallRunsClosureAfterFillingResponse) {
  EchoFixture fixture(endpoint());
  EchoRequest request;
  request.set_text("async");
  EchoResponse response;
  rpcz::rpc call;
  call.set_deadline_ms(5000);
  rpcz::sync_event done;
  // This overload reports through the call object and the closure. The response, call and event
  // live on this stack, so the test must not leave before done.wait() returns.
  fixture.stub->Echo(request, &response, &call, rpcz::new_callback(&signal_event, &done));
  done.wait();
  EXPECT_EQ(rpcz::status::OK, call.get_status());
  EXPECT_EQ("async", response.text());
  call.wait();  // already ended: returns at once, also a second time
  call.wait();
}

TEST_P(EndToEnd, AsynchronousCallWithoutResponseObjectCompletes) {
  EchoFixture fixture(endpoint());
  rpcz::rpc call;
  rpcz::sync_event done;
  fixture.stub->Echo(EchoRequest(), nullptr, &call, rpcz::new_callback(&signal_event, &done));
  done.wait();
  EXPECT_EQ(rpcz::status::OK, call.get_status());
}

TEST_P(EndToEnd, UnimplementedMethodThrowsMinusFive) {
  EchoFixture fixture(endpoint());
  PingResponse response;
  try {
    fixture.stub->Ping(PingRequest(), &response, 5000);
    // Reached only when Ping returns normally; without it, a call that does not throw would pass
    // unnoticed.
    FAIL() << "Ping should throw";
  } catch (const rpcz::rpc_error& error) {
    EXPECT_EQ(rpcz::status::APPLICATION_ERROR, error.get_status());
    EXPECT_EQ(-5, error.get_application_error_code());
    EXPECT_EQ("Method Ping() not implemented.", error.get_error_message());
    EXPECT_STREQ("status: APPLICATION_ERROR(-5): Method Ping() not implemented.", error.what());
  }
}

TEST_P(EndToEnd, ManyThreadsShareOneStub) {
  EchoFixture fixture(endpoint());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&fixture, &good, t] {
      for (int i = 0; i < 50; ++i) {
        EchoRequest request;
        // Thread and round make each text distinct, such as "3:17", so a reply handed to the wrong
        // call fails the comparison.
        request.set_text(std::to_string(t) + ":" + std::to_string(i));
        EchoResponse response;
        fixture.stub->Echo(request, &response, 10000);
        if (response.text() == request.text()) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads times 50 calls; a single mismatched reply leaves the count short.
  EXPECT_EQ(400, good.load());
}

TEST_P(EndToEnd, LargePayloadRoundTrips) {
  EchoFixture fixture(endpoint());
  EchoRequest request;
  std::string payload(1 << 20, '\0');
  // The cast keeps the low 8 bits, so i = 9 gives 279 - 256 = 23. As 31 is odd, 256 neighbouring
  // bytes all differ, zero included, which exposes shifted or truncated data.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31);
  request.set_payload(payload);
  EchoResponse response;
  fixture.stub->Echo(request, &response, 10000);
  EXPECT_EQ(payload, response.payload());
}

INSTANTIATE_TEST_SUITE_P(Transports, EndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Becomes the last part of the test name, as in
                           // Transports/EndToEnd.LargePayloadRoundTrips/Tcp.
                           return info.param ? "Tcp" : "Inproc";
                         });

namespace {
// Atomic because several workers may run the hook at the same time.
std::atomic<int> hook_runs{0};
void count_hook() { ++hook_runs; }
void run_on_worker(std::thread::id* where, rpcz::sync_event* done) {
  *where = std::this_thread::get_id();
  // Signalled after the id is stored, so the waiting thread reads a finished value.
  done->signal();
}
}  // namespace

TEST(Application, StartHookRunsOncePerWorkerAndClosuresRunOnWorkers) {
  rpcz::application_options options;
  options.worker_threads = 4;
  options.worker_start_hook = &count_hook;
  // The counter is global and keeps its value when the test is repeated in one process.
  hook_runs = 0;
  rpcz::application app(options);
  EXPECT_EQ(4, hook_runs.load());  // the constructor returns once all workers run
  std::thread::id where;
  rpcz::sync_event done;
  app.get_connection_manager()->add_closure(rpcz::new_callback(&run_on_worker, &where, &done));
  done.wait();
  EXPECT_NE(std::this_thread::get_id(), where);
}

namespace {
// Answers Ping once a blocking Echo through `relay` has come back.
class RelayService : public EchoService {
 public:
  // Occupies its worker for the whole nested Echo. The flag is stored before the reply goes out,
  // so a client whose Ping has returned sees the final value.
  void Ping(const PingRequest&, rpcz::reply<PingResponse> response) override {
    EchoRequest request;
    request.set_text("relayed");
    EchoResponse echoed;
    relay->Echo(request, &echoed, 5000);
    relayed = echoed.text() == "relayed";
    response.send(PingResponse());
  }
  // Not owned; must be set before the first Ping arrives.
  zarv::rpcz_test::TestService_Stub* relay = nullptr;
  std::atomic<bool> relayed{false};
};
}  // namespace

// The relay channel and the server share one application with a single worker. Ping blocks that
// worker, so the nested Echo can end only if its reply is completed without a free worker.
TEST(Application, AHandlersBlockingCallEndsWhileItHoldsTheOnlyWorker) {
  EchoFixture other(free_tcp_endpoint());
  rpcz::application app(options_with_workers(1));
  RelayService service;
  zarv::rpcz_test::TestService_Stub relay(app.create_rpc_channel(other.endpoint));
  service.relay = &relay;
  rpcz::server server(app);
  server.register_service(&service);
  const std::string endpoint = unique_inproc_endpoint();
  server.bind(endpoint);
  zarv::rpcz_test::TestService_Stub stub(app.create_rpc_channel(endpoint));
  PingResponse response;
  // Longer than the nested call's 5000 ms, so that the inner deadline would expire first.
  stub.Ping(PingRequest(), &response, 20000);
  EXPECT_TRUE(service.relayed.load());
}

TEST(Application, SharedContextIsNotTerminatedByTheApplication) {
  // Declared outside the block, so it outlives the application, server and stub that use it.
  zmq::context_t context;
  const std::string endpoint = unique_inproc_endpoint();
  {
    rpcz::application_options options;
    options.zmq_context = &context;
    rpcz::application app(options);
    EXPECT_EQ(&context, app.get_context());
    EchoService service;
    rpcz::server server(app);
    server.register_service(&service);
    server.bind(endpoint);
    zarv::rpcz_test::TestService_Stub stub(app.create_rpc_channel(endpoint));
    EchoResponse response;
    stub.Echo(EchoRequest(), &response, 5000);
  }
  zmq::socket_t still_usable(context, ZMQ_PAIR);  // would throw on a terminated context
}
