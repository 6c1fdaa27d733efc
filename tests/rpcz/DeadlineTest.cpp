// Deadlines exist only on the calling side: a call whose deadline passes first
// ends DEADLINE_EXCEEDED and its late reply is dropped; -1 waits for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RawSocket.h"
#include "TestServer.h"

using namespace rpcz_test;
using zarv::rpcz_test::EchoRequest;
using zarv::rpcz_test::EchoResponse;

namespace {

class DeadlineAgainstRawServer : public ::testing::Test {
 protected:
  DeadlineAgainstRawServer()
      : endpoint_(free_tcp_endpoint()), app_(options_with_workers(3)), router_(context_, ZMQ_ROUTER) {
    router_.bind(endpoint_);
    stub_.reset(new zarv::rpcz_test::TestService_Stub(app_.create_rpc_channel(endpoint_)));
  }

  static std::string body(const std::string& text) {
    EchoResponse response;
    response.set_text(text);
    return response.SerializeAsString();
  }

  zmq::context_t context_;
  std::string endpoint_;
  rpcz::application app_;
  RawSocket router_;
  std::unique_ptr<zarv::rpcz_test::TestService_Stub> stub_;
};

struct Completion {
  std::atomic<int> runs{0};
  rpcz::sync_event done;
};

void count_run(Completion* completion) {
  if (++completion->runs == 1) completion->done.signal();
}

}  // namespace

TEST_F(DeadlineAgainstRawServer, PassedDeadlineEndsTheCallAndTheLateReplyIsDropped) {
  EchoResponse response;
  response.set_text("untouched");
  rpcz::rpc call;
  call.set_deadline_ms(100);
  Completion completion;
  stub_->Echo(EchoRequest(), &response, &call, rpcz::new_callback(&count_run, &completion));
  Frames request;
  ASSERT_TRUE(router_.receive(&request));
  call.wait();
  EXPECT_EQ(rpcz::status::DEADLINE_EXCEEDED, call.get_status());
  EXPECT_EQ(0, call.get_application_error_code());
  EXPECT_EQ("", call.get_error_message());
  EXPECT_EQ("status: DEADLINE_EXCEEDED", call.to_string());
  router_.send({request[0], "", request[2], "", body("late")});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(1, completion.runs.load());
  EXPECT_EQ("untouched", response.text());
}

TEST_F(DeadlineAgainstRawServer, BlockingCallThrowsDeadlineExceeded) {
  EchoResponse response;
  try {
    stub_->Echo(EchoRequest(), &response, 50);
    FAIL() << "no reply: the call must time out";
  } catch (const rpcz::rpc_error& error) {
    EXPECT_EQ(rpcz::status::DEADLINE_EXCEEDED, error.get_status());
    EXPECT_STREQ("status: DEADLINE_EXCEEDED", error.what());
  }
}

// A call due sooner than every pending one ends by its own deadline, and the
// later one is still pending then.
TEST_F(DeadlineAgainstRawServer, AnEarlierDeadlineEndsFirstWhileALaterOneWaits)
{
    EchoResponse late_response, early_response;
    rpcz::rpc late, early;
    late.set_deadline_ms(60000);
    early.set_deadline_ms(50);
    stub_->Echo(EchoRequest(), &late_response, &late, nullptr);
    Frames request;
    ASSERT_TRUE(router_.receive(&request));
    stub_->Echo(EchoRequest(), &early_response, &early, nullptr);
    early.wait();
    EXPECT_EQ(rpcz::status::DEADLINE_EXCEEDED, early.get_status());
    EXPECT_EQ(rpcz::status::ACTIVE, late.get_status());
    router_.send({request[0], "", request[2], "", body("late")});
    late.wait();
    EXPECT_EQ(rpcz::status::OK, late.get_status());
}

TEST_F(DeadlineAgainstRawServer, MinusOneHasNoTimer) {
  EchoResponse response;
  rpcz::rpc call;  // deadline -1 by default
  stub_->Echo(EchoRequest(), &response, &call, nullptr);
  Frames request;
  ASSERT_TRUE(router_.receive(&request));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rpcz::status::ACTIVE, call.get_status());
  router_.send({request[0], "", request[2], "", body("eventually")});
  call.wait();
  EXPECT_EQ(rpcz::status::OK, call.get_status());
  EXPECT_EQ("eventually", response.text());
}

TEST(Deadline, ZeroAlwaysExceedsEvenAgainstAFastServer) {
  EchoFixture fixture(unique_inproc_endpoint());
  for (int i = 0; i < 20; ++i) {
    rpcz::rpc call;
    call.set_deadline_ms(0);
    fixture.stub->Echo(EchoRequest(), nullptr, &call, nullptr);
    call.wait();
    EXPECT_EQ(rpcz::status::DEADLINE_EXCEEDED, call.get_status());
  }
}

TEST(Deadline, SlowServerTimesOutAndTheRuntimeGoesOn) {
  EchoFixture fixture(free_tcp_endpoint());
  EchoRequest slow;
  slow.set_delay_ms(300);
  EchoResponse response;
  EXPECT_THROW(fixture.stub->Echo(slow, &response, 30), rpcz::rpc_error);
  EchoRequest fast;
  fast.set_text("fast");
  fixture.stub->Echo(fast, &response, 5000);
  EXPECT_EQ("fast", response.text());
}

// Replies and deadlines land in the same few milliseconds: every call must
// complete exactly once, as OK or as DEADLINE_EXCEEDED.
TEST(Deadline, ReplyRacingTheDeadlineCompletesExactlyOnce) {
  EchoFixture fixture(free_tcp_endpoint(), 4);
  const int kCalls = 300;
  std::vector<std::unique_ptr<rpcz::rpc>> calls;
  std::vector<std::unique_ptr<Completion>> completions;
  std::vector<std::unique_ptr<EchoResponse>> responses;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back(new rpcz::rpc);
    completions.emplace_back(new Completion);
    responses.emplace_back(new EchoResponse);
    calls.back()->set_deadline_ms(i % 4);
    EchoRequest request;
    request.set_delay_ms(i % 3);
    fixture.stub->Echo(request, responses.back().get(), calls.back().get(),
                       rpcz::new_callback(&count_run, completions.back().get()));
  }
  int ok = 0, exceeded = 0;
  for (int i = 0; i < kCalls; ++i) {
    completions[i]->done.wait();
    calls[i]->wait();
    if (calls[i]->get_status() == rpcz::status::OK) ++ok;
    if (calls[i]->get_status() == rpcz::status::DEADLINE_EXCEEDED) ++exceeded;
  }
  EXPECT_EQ(kCalls, ok + exceeded);
  // Let every late reply and timer arrive; nothing may complete a second time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(1, completions[i]->runs.load()) << i;
}
