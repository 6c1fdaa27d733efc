// Destroying the runtime with calls pending ends every call: no caller is
// left blocked and every completion closure runs once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RawSocket.h"
#include "TestServer.h"

using namespace rpcz_test;
using zarv::rpcz_test::EchoRequest;
using zarv::rpcz_test::EchoResponse;

namespace {

struct RunCounter {
  std::atomic<int> runs{0};
};

void count_runs(RunCounter* counter) { ++counter->runs; }

}  // namespace

TEST(Shutdown, BlockedCallersAndPendingClosuresAreReleased) {
  zmq::context_t context;
  const std::string endpoint = free_tcp_endpoint();
  RawSocket silent(context, ZMQ_ROUTER);  // takes requests and never answers
  silent.bind(endpoint);
  std::unique_ptr<rpcz::application> app(new rpcz::application(options_with_workers(2)));
  zarv::rpcz_test::TestService_Stub stub(app->create_rpc_channel(endpoint));

  std::vector<std::thread> blocked;
  std::atomic<int> terminated{0};
  for (int i = 0; i < 3; ++i) {
    blocked.emplace_back([&stub, &terminated] {
      EchoResponse response;
      try {
        stub.Echo(EchoRequest(), &response, -1);
      } catch (const rpcz::rpc_error& error) {
        if (error.get_status() == rpcz::status::TERMINATED) ++terminated;
      }
    });
  }
  const int kAsync = 10;
  rpcz::rpc calls[kAsync];
  RunCounter counters[kAsync];
  for (int i = 0; i < kAsync; ++i) {
    calls[i].set_deadline_ms(i % 2 ? -1 : 600000);
    stub.Echo(EchoRequest(), nullptr, &calls[i], rpcz::new_callback(&count_runs, &counters[i]));
  }
  Frames request;
  for (int i = 0; i < 3 + kAsync; ++i) ASSERT_TRUE(silent.receive(&request));

  app.reset();
  for (auto& thread : blocked) thread.join();
  EXPECT_EQ(3, terminated.load());
  for (int i = 0; i < kAsync; ++i) {
    EXPECT_EQ(rpcz::status::TERMINATED, calls[i].get_status());
    EXPECT_EQ(1, counters[i].runs.load());
    calls[i].wait();
  }
}

TEST(Shutdown, CallInFlightToOwnServerEnds) {
  std::unique_ptr<EchoFixture> fixture(new EchoFixture(unique_inproc_endpoint(), 2));
  rpcz::rpc call;
  EchoRequest slow;
  slow.set_delay_ms(200);
  fixture->stub->Echo(slow, nullptr, &call, nullptr);
  while (fixture->service.echo_calls.load() == 0) std::this_thread::yield();
  // The server waits for the handler it is running; the call then ends with
  // the reply or, when the runtime stops first, with TERMINATED.
  fixture.reset();
  call.wait();
  EXPECT_TRUE(call.get_status() == rpcz::status::OK ||
              call.get_status() == rpcz::status::TERMINATED)
      << call.to_string();
}

TEST(Shutdown, DestroyedServerDispatchesNothingMore) {
  const std::string endpoint = unique_inproc_endpoint();
  rpcz::application app(options_with_workers(2));
  std::unique_ptr<EchoService> service(new EchoService);
  std::unique_ptr<rpcz::server> server(new rpcz::server(app));
  server->register_service(service.get());
  server->bind(endpoint);
  zarv::rpcz_test::TestService_Stub stub(app.create_rpc_channel(endpoint));
  EchoResponse response;
  stub.Echo(EchoRequest(), &response, 5000);
  server.reset();
  service.reset();
  // Requests still reach the bound socket; nothing answers and nothing breaks.
  EXPECT_THROW(stub.Echo(EchoRequest(), &response, 100), rpcz::rpc_error);
}

TEST(Shutdown, ThreadsThatCalledKeepNoSocketOpen) {
  // An own context is terminated at the end; it would wait for ever on a
  // frontend socket left open by a thread that is still alive.
  std::unique_ptr<EchoFixture> fixture(new EchoFixture(unique_inproc_endpoint()));
  std::atomic<bool> called{false}, release{false};
  std::thread alive([&] {
    EchoResponse response;
    fixture->stub->Echo(EchoRequest(), &response, 5000);
    called = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!called) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fixture.reset();  // returns although `alive` still runs
  release = true;
  alive.join();
}

TEST(Shutdown, RunReturnsAfterTerminate) {
  rpcz::application app(options_with_workers(1));
  std::thread runner([&app] { app.run(); });
  app.terminate();
  runner.join();
}

namespace {
// Destroyed after main() returns, when the main thread's own sockets are gone.
struct LateOwner {
  ~LateOwner() { app.reset(); }
  std::unique_ptr<rpcz::application> app;
};
LateOwner late_owner;
}  // namespace

TEST(Shutdown, RuntimeHeldByAStaticObjectStopsAtExit) {
  late_owner.app.reset(new rpcz::application(options_with_workers(1)));
  late_owner.app->get_connection_manager()->get_frontend_socket();
}
