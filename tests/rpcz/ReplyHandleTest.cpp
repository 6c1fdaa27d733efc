// The ownership rules of the reply handle and of the stubs' channels.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "TestServer.h"

using namespace rpcz_test;
using zarv::rpcz_test::EchoRequest;
using zarv::rpcz_test::EchoResponse;
using zarv::rpcz_test::PingRequest;
using zarv::rpcz_test::PingResponse;

namespace {

// Echo keeps its reply handle for the test to answer, replace or drop; Ping
// drops its handle at once.
class HoldingService : public zarv::rpcz_test::TestService {
 public:
  void Echo(const EchoRequest& request, rpcz::reply<EchoResponse> response) override {
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(request.text());
    held.push_back(std::move(response));
    changed.notify_all();
  }

  void Ping(const PingRequest&, rpcz::reply<PingResponse>) override {}

  // Waits until `count` Echo calls are held.
  void wait_for(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return held.size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<rpcz::reply<EchoResponse>> held;
  std::vector<std::string> texts;
};

struct HoldingFixture {
  HoldingFixture() : endpoint(unique_inproc_endpoint()), app(options_with_workers(2)), server(app) {
    server.register_service(&service);
    server.bind(endpoint);
    stub.reset(new zarv::rpcz_test::TestService_Stub(app.create_rpc_channel(endpoint)));
  }

  std::string endpoint;
  rpcz::application app;
  HoldingService service;
  rpcz::server server;
  std::unique_ptr<zarv::rpcz_test::TestService_Stub> stub;
};

// A channel that only notes its own destruction.
class NotingChannel : public rpcz::rpc_channel {
 public:
  explicit NotingChannel(bool* destroyed) : destroyed_(destroyed) {}
  ~NotingChannel() override { *destroyed_ = true; }
  void call_method(const std::string&, const google::protobuf::MethodDescriptor*,
                   const google::protobuf::Message&, google::protobuf::Message*, rpcz::rpc*,
                   rpcz::closure*) override {}
  void call_method_raw(const std::string&, const std::string&, const std::string&,
                       std::string*, rpcz::rpc*, rpcz::closure*) override {}

 private:
  bool* destroyed_;
};

}  // namespace

// A handler that drops its reply handle gives the caller the error at once:
// the status is APPLICATION_ERROR (NO_REPLY), never the deadline.
TEST(ReplyHandle, DroppedUnansweredGivesTheCallerAnErrorReply) {
  HoldingFixture fixture;
  PingResponse response;
  try {
    fixture.stub->Ping(PingRequest(), &response, 60000);
    FAIL() << "the call succeeded";
  } catch (const rpcz::rpc_error& error) {
    EXPECT_EQ(rpcz::status::APPLICATION_ERROR, error.get_status());
    EXPECT_EQ(rpcz::application_error::NO_REPLY, error.get_application_error_code());
    EXPECT_EQ(rpcz::kNoReplyText, error.get_error_message());
  }
}

// Handles moved into storage answer from another thread; a held handle that
// is replaced or destroyed unanswered ends its own call with the error, and
// every call ends exactly once.
TEST(ReplyHandle, MovedHandlesAnswerLaterOrErrOnceWhenDropped) {
  HoldingFixture fixture;
  const int calls = 3;
  std::vector<EchoResponse> responses(calls);
  std::vector<std::unique_ptr<rpcz::rpc>> states;
  for (int i = 0; i < calls; ++i) {
    states.emplace_back(new rpcz::rpc);
    states.back()->set_deadline_ms(60000);
    EchoRequest request;
    request.set_text("call " + std::to_string(i));
    fixture.stub->Echo(request, &responses[i], states.back().get(), nullptr);
    fixture.service.wait_for(static_cast<std::size_t>(i) + 1);
  }

  std::thread answering([&] {
    std::lock_guard<std::mutex> lock(fixture.service.mutex);
    EchoResponse answer;
    answer.set_text("answered " + fixture.service.texts[0]);
    fixture.service.held[0].send(answer);
    EXPECT_TRUE(fixture.service.held[0].replied());
    // Replacing an unanswered handle drops it: its call ends with the error.
    fixture.service.held[1] = std::move(fixture.service.held[2]);
    // Destroying the handles: the one moved into slot 1 errs, the moved-from
    // one and the answered one send nothing more.
    fixture.service.held.clear();
  });
  answering.join();

  for (auto& state : states) state->wait();
  EXPECT_EQ(rpcz::status::OK, states[0]->get_status());
  EXPECT_EQ("answered call 0", responses[0].text());
  for (int i = 1; i < calls; ++i) {
    EXPECT_EQ(rpcz::status::APPLICATION_ERROR, states[i]->get_status()) << i;
    EXPECT_EQ(rpcz::application_error::NO_REPLY, states[i]->get_application_error_code()) << i;
  }
}

// A stub made over a unique_ptr owns its channel; one made over a reference
// borrows it.
TEST(Stub, OwnsOrBorrowsItsChannelByType) {
  bool destroyed = false;
  {
    zarv::rpcz_test::TestService_Stub owning(std::make_unique<NotingChannel>(&destroyed));
  }
  EXPECT_TRUE(destroyed);

  destroyed = false;
  NotingChannel channel(&destroyed);
  {
    zarv::rpcz_test::TestService_Stub borrowing(channel, "Other");
    EXPECT_EQ(&channel, &borrowing.channel());
  }
  EXPECT_FALSE(destroyed);
}
