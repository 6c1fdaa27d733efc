// The call state, its text form, the exceptions, the closures and the
// completion latch.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <google/protobuf/stubs/common.h>

#include "RpczStrict.rpcz.h"
#include "TestServer.h"
#include "rpcz/sync_event.h"

using namespace rpcz_test;

TEST(CallState, ToStringOfEachOutcome) {
  struct Case {
    rpcz::status_code status;
    int code;
    std::string text;
    std::string expected;
  };
  // The code appears in the text only for APPLICATION_ERROR, even when it is 0, and the ": " with
  // the message follows only when there is a message.
  const std::vector<Case> cases = {
      {rpcz::status::INACTIVE, 0, "", "status: INACTIVE"},
      {rpcz::status::OK, 0, "", "status: OK"},
      {rpcz::status::DEADLINE_EXCEEDED, 0, "", "status: DEADLINE_EXCEEDED"},
      {rpcz::status::APPLICATION_ERROR, 0, "", "status: APPLICATION_ERROR(0)"},
      {rpcz::status::APPLICATION_ERROR, -2, "", "status: APPLICATION_ERROR(-2)"},
      {rpcz::status::APPLICATION_ERROR, -5, "Method Ping() not implemented.",
       "status: APPLICATION_ERROR(-5): Method Ping() not implemented."},
      {rpcz::status::TERMINATED, 0, "", "status: TERMINATED"},
  };
  for (const Case& c : cases) {
    rpcz::rpc call;
    // set_failed() carries the code and text along with the status. The other outcomes go through
    // set_status() alone, so the checks below expect code 0 and an empty text for them.
    if (c.status == rpcz::status::APPLICATION_ERROR) {
      call.set_failed(c.code, c.text);
    } else {
      call.set_status(c.status);
    }
    EXPECT_EQ(c.expected, call.to_string());
    rpcz::rpc_error error(call);
    EXPECT_EQ(c.expected, error.what());
    EXPECT_EQ(c.status, error.get_status());
    EXPECT_EQ(c.code, error.get_application_error_code());
    EXPECT_EQ(c.text, error.get_error_message());
    // The copy must carry the same text; EXPECT_STREQ compares the characters, so the two may hold
    // separate buffers.
    rpcz::rpc_error copy = error;
    EXPECT_STREQ(error.what(), copy.what());
  }
  // -1 is the default and means no deadline.
  rpcz::rpc fresh;
  EXPECT_EQ(-1, fresh.get_deadline_ms());
}

TEST(CallState, WaitBeforeTheCallIsMadeIsAFatalCheck) {
  rpcz::rpc call;
  try {
    call.wait();
    FAIL();
  } catch (const google::protobuf::FatalException& e) {
    EXPECT_NE(std::string::npos, e.message().find("Request must be sent before calling wait()"));
  }
}

TEST(CallState, ReusingACallStateIsAFatalCheck) {
  EchoFixture fixture(unique_inproc_endpoint());
  rpcz::rpc call;
  fixture.stub->Echo(zarv::rpcz_test::EchoRequest(), nullptr, &call, nullptr);
  // The first call has to end before the second attempt, so that the state is refused for having
  // been used once and not for being still in flight.
  call.wait();
  EXPECT_THROW(fixture.stub->Echo(zarv::rpcz_test::EchoRequest(), nullptr, &call, nullptr),
               google::protobuf::FatalException);
}

namespace {

// Counts destructions over all instances, so a test compares differences and not totals. Declaring
// the copy constructor suppresses the implicit move, so passing a Tracker on by value from an
// existing object makes another counted object.
struct Tracker {
  static int destroyed;
  Tracker() = default;
  Tracker(const Tracker&) = default;
  ~Tracker() { ++destroyed; }
};
int Tracker::destroyed = 0;

void delete_bound(int* object, Tracker) { delete object; }

struct Counter {
  int calls = 0;
  void add(int amount) { calls += amount; }
};

}  // namespace

TEST(Closure, OneShotDeletesItselfEvenWhenItDeletesWhatIsBound) {
  // The temporary Tracker dies at the end of this statement, before the count is read below, so it
  // does not add to the expected two.
  rpcz::closure* once = rpcz::new_callback(&delete_bound, new int(5), Tracker());
  const int before = Tracker::destroyed;
  // This frees the closure as well as the bound int, so once must not be touched afterwards.
  once->run();
  // The by-value copy made for the call and the bound one held by the closure.
  EXPECT_EQ(before + 2, Tracker::destroyed);

  Counter counter;
  // A permanent closure does not delete itself, hence the unique_ptr. It is declared after counter
  // and so is destroyed first. Two runs with the bound 2 add up to 4.
  std::unique_ptr<rpcz::closure> permanent(rpcz::new_permanent_callback(&counter, &Counter::add, 2));
  permanent->run();
  permanent->run();
  EXPECT_EQ(4, counter.calls);
}

namespace {

// Answers Loose with a message that cannot be serialized (a required field
// is missing) and reports what the reply handle threw.
class StrictServiceImpl : public rpcz_strict::StrictService {
 public:
  void Loose(const rpcz_strict::Other&, rpcz::reply<rpcz_strict::StrictMessage> response) override {
    try {
      response.send(rpcz_strict::StrictMessage());
    } catch (const rpcz::invalid_message_error& error) {
      // A send() that throws has not used up the reply, so an error can still go out through the
      // same handle. Without it the caller would learn nothing until its deadline.
      response.send_error(7, error.what());
    }
  }
};

}  // namespace

TEST(CallState, UnserializableMessagesThrowInvalidMessageError) {
  const std::string endpoint = unique_inproc_endpoint();
  rpcz::application app(options_with_workers(2));
  StrictServiceImpl service;
  rpcz::server server(app);
  server.register_service(&service);
  server.bind(endpoint);
  rpcz_strict::StrictService_Stub stub(app.create_rpc_channel(endpoint));

  rpcz_strict::StrictMessage response;
  rpcz::rpc call;
  try {
    // The request fails to serialize on the calling thread, so the exception comes straight out of
    // the stub and there is nothing to wait for.
    stub.Strict(rpcz_strict::StrictMessage(), &response, &call, nullptr);
    FAIL();
  } catch (const rpcz::invalid_message_error& error) {
    EXPECT_STREQ("Request serialization failed.", error.what());
  }
  // The failed attempt leaves the call state as if it had never been used.
  EXPECT_EQ(rpcz::status::INACTIVE, call.get_status());

  try {
    // Here the request is fine and the response fails on the server, so the caller sees an
    // application error instead of invalid_message_error.
    stub.Loose(rpcz_strict::Other(), &response, 5000);
    FAIL();
  } catch (const rpcz::rpc_error& error) {
    EXPECT_EQ(7, error.get_application_error_code());
    EXPECT_EQ("Invalid response message", error.get_error_message());
  }
}

TEST(Stub, ExplicitServiceNameIsSentAndUnknownNamesGetMinusTwo) {
  const std::string endpoint = unique_inproc_endpoint();
  rpcz::application app(options_with_workers(2));
  EchoService service;
  rpcz::server server(app);
  // The given name replaces the schema's: the service is not reachable as "TestService", which the
  // second stub relies on.
  server.register_service(&service, "OtherService");
  server.bind(endpoint);
  zarv::rpcz_test::TestService_Stub renamed(app.create_rpc_channel(endpoint), "OtherService");
  zarv::rpcz_test::TestService_Stub by_schema_name(app.create_rpc_channel(endpoint));
  zarv::rpcz_test::EchoResponse response;
  renamed.Echo(zarv::rpcz_test::EchoRequest(), &response, 5000);
  EXPECT_EQ(1, service.echo_calls.load());
  try {
    by_schema_name.Echo(zarv::rpcz_test::EchoRequest(), &response, 5000);
    FAIL();
  } catch (const rpcz::rpc_error& error) {
    // The missing ": " part shows that this error comes without a message.
    EXPECT_STREQ("status: APPLICATION_ERROR(-2)", error.what());
  }
}

TEST(Stub, GeneratedBaseDescribesItsMethods) {
  EchoService service;
  const google::protobuf::ServiceDescriptor* descriptor = zarv::rpcz_test::TestService::descriptor();
  ASSERT_NE(nullptr, descriptor);
  EXPECT_EQ(descriptor, service.GetDescriptor());
  EXPECT_EQ("TestService", descriptor->name());
  // Compares addresses: the prototypes must be the shared default instances themselves. The
  // indexes follow the order of methods in the schema, so reordering them there breaks these
  // checks.
  EXPECT_EQ(&zarv::rpcz_test::EchoRequest::default_instance(),
            &service.GetRequestPrototype(descriptor->method(0)));
  EXPECT_EQ(&zarv::rpcz_test::PingResponse::default_instance(),
            &service.GetResponsePrototype(descriptor->method(1)));
}

// The latch wakes every waiter, stays signalled, and may be destroyed by a
// waiter the moment wait() returns while the signaller is still inside
// signal().
TEST(SyncEvent, WakesAllWaitersAndMayBeDestroyedByTheWaiter) {
  rpcz::sync_event gate;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      gate.wait();
      ++woken;
    });
  }
  EXPECT_FALSE(gate.is_signalled());
  // A waiter thread may not have reached wait() yet; it still gets through, because the latch
  // stays signalled.
  gate.signal();
  gate.signal();
  // Joining first makes the count exact, and the threads use gate and woken by reference.
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(4, woken.load());
  EXPECT_TRUE(gate.is_signalled());
  gate.wait();  // returns at once

  // Repeated because the window between the wake-up and the end of signal() is narrow.
  for (int i = 0; i < 500; ++i) {
    auto* event = new rpcz::sync_event;
    std::thread signaller([event] { event->signal(); });
    event->wait();
    // Deleted before the join on purpose: joining first would guarantee that signal() had returned
    // and the race would go untested.
    delete event;
    signaller.join();
  }
}
