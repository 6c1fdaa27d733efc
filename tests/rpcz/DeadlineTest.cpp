// Deadlines exist only on the calling side: a call whose deadline passes first
// ends DEADLINE_EXCEEDED and its late reply is dropped; -1 waits for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../support/WaitFor.h"
#include "RawSocket.h"
#include "TestServer.h"
#include "rpcz/connection_manager.h"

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

namespace {

void signal_caught_up(rpcz::sync_event* event) { event->signal(); }

// A client runtime against a raw ROUTER on an in-process endpoint of the same
// context, so that a reply the ROUTER has sent is in the client's socket at
// once. block_broker() holds the broker thread inside a reply's completion
// until release() (or the end of the test): what the callers do meanwhile
// reaches the broker only afterwards, in order.
class DeadlineWithHeldBroker : public ::testing::Test {
 protected:
  DeadlineWithHeldBroker()
      : endpoint_(unique_inproc_endpoint()),
        router_(context_, ZMQ_ROUTER),
        app_(shared_context_options(&context_)) {
    router_.bind(endpoint_);
    connection_ = app_.get_connection_manager()->connect(endpoint_);
    stub_.reset(new zarv::rpcz_test::TestService_Stub(app_.create_rpc_channel(endpoint_)));
  }
  ~DeadlineWithHeldBroker() override { release(); }

  static rpcz::application_options shared_context_options(zmq::context_t* context) {
    rpcz::application_options options = options_with_workers(2);
    options.zmq_context = context;
    return options;
  }

  // How a call sent on connection_ ended; shared with its callback, which
  // may run as late as the runtime's shutdown.
  struct Outcome {
    std::atomic<int> status{-1};
    rpcz::sync_event done;
  };

  // Sends a call on connection_ whose callback records its outcome (and
  // then runs `then`, on the thread that ended the call).
  std::shared_ptr<Outcome> send_raw(int64_t deadline_ms, bool on_broker,
                                    std::function<void()> then = {}) {
    auto outcome = std::make_shared<Outcome>();
    std::vector<zmq::message_t> frames;
    frames.emplace_back("header", 6);
    frames.emplace_back("body", 4);
    connection_.send_request(
        frames, deadline_ms,
        [outcome, then](rpcz::connection_manager::status status, rpcz::message_iterator&) {
          outcome->status = status;
          outcome->done.signal();
          if (then) then();
        },
        on_broker);
    return outcome;
  }

  void answer(const Frames& request, const std::string& text = "") {
    EchoResponse response;
    response.set_text(text);
    router_.send({request[0], "", request[2], "", response.SerializeAsString()});
  }

  // Has the broker take in a reply whose completion runs on it and waits
  // there for release().
  void block_broker() {
    std::shared_ptr<Outcome> blocker = send_raw(-1, true, [this] {
      entered_.signal();
      released_.wait();
    });
    Frames request;
    ASSERT_TRUE(router_.receive(&request));
    answer(request);
    ASSERT_TRUE(TestSupport::waitFor([this] { return entered_.is_signalled(); }));
  }
  void release() { released_.signal(); }

  // Returns once the broker has handled every command this thread sent it.
  void broker_caught_up() {
    rpcz::sync_event ran;
    app_.get_connection_manager()->add_closure(rpcz::new_callback(&signal_caught_up, &ran));
    ran.wait();
  }

  zmq::context_t context_;
  std::string endpoint_;
  RawSocket router_;
  rpcz::sync_event entered_, released_;
  rpcz::application app_;
  rpcz::connection_handle connection_;
  std::unique_ptr<zarv::rpcz_test::TestService_Stub> stub_;
};

}  // namespace

// A caller sends its request itself and only then tells the broker of its
// deadline: a reply that comes first (here while the broker is held) leaves
// the broker no deadline to arm when it gets to it. A later call, which no
// one answers, still ends by its own deadline.
TEST_F(DeadlineWithHeldBroker,
       ACallAfterOneAnsweredBeforeItsDeadlineReachedTheBrokerEndsByItsDeadline) {
  block_broker();
  std::shared_ptr<Outcome> answered = send_raw(300, false);
  Frames request;
  ASSERT_TRUE(router_.receive(&request));
  answer(request);
  release();  // the broker takes that reply in before the deadline's command
  ASSERT_TRUE(TestSupport::waitFor([&] { return answered->done.is_signalled(); }));
  EXPECT_EQ(rpcz::connection_manager::REPLIED, answered->status.load());
  broker_caught_up();

  std::shared_ptr<Outcome> unanswered = send_raw(300, false);
  ASSERT_TRUE(router_.receive(&request));
  // Far beyond the deadline: without its timer the call would never end.
  EXPECT_TRUE(TestSupport::waitFor([&] { return unanswered->done.is_signalled(); }, 20000))
      << "the call's deadline was never armed";
  EXPECT_EQ(rpcz::connection_manager::DEADLINE_EXCEEDED, unanswered->status.load());
}

// The same when a waiting caller reads the connection: it takes in a timed
// call's reply before the broker hears of that deadline, and a second waiter
// on the connection, which leaves the reading to it, ends by its deadline
// through the broker's timer while the reader waits on.
TEST_F(DeadlineWithHeldBroker, AWaiterThatLeavesTheReadingToAnotherEndsByItsDeadline) {
  block_broker();
  // Never timed, so that its reader waits until it is answered.
  rpcz::rpc read;
  EchoResponse read_response;
  stub_->Echo(EchoRequest(), &read_response, &read, nullptr);
  Frames read_request;
  ASSERT_TRUE(router_.receive(&read_request));
  std::thread reader([&read] { read.wait(); });
  struct answered_then_joined {
    std::function<void()> answer;
    std::thread& thread;
    ~answered_then_joined() {
      answer();  // a second answer is dropped
      thread.join();
    }
  } join_reader{[&] { answer(read_request, "read"); }, reader};

  // With the broker held, only the reader can take its reply in.
  rpcz::rpc timed;
  timed.set_deadline_ms(300);
  EchoResponse timed_response;
  stub_->Echo(EchoRequest(), &timed_response, &timed, nullptr);
  Frames request;
  ASSERT_TRUE(router_.receive(&request));
  answer(request, "timed");
  ASSERT_TRUE(TestSupport::waitFor([&] { return timed.get_status() != rpcz::status::ACTIVE; }));
  timed.wait();
  EXPECT_EQ(rpcz::status::OK, timed.get_status()) << timed.to_string();
  release();
  broker_caught_up();

  rpcz::rpc waited;
  waited.set_deadline_ms(300);
  EchoResponse waited_response;
  stub_->Echo(EchoRequest(), &waited_response, &waited, nullptr);
  ASSERT_TRUE(router_.receive(&request));
  rpcz::sync_event waited_done;
  std::thread waiter([&] {
    waited.wait();
    waited_done.signal();
  });
  const bool ended = TestSupport::waitFor([&] { return waited_done.is_signalled(); }, 20000);
  EXPECT_TRUE(ended) << "the waiter's deadline was never armed";
  EXPECT_EQ(rpcz::status::ACTIVE, read.get_status()) << "the reader still reads";
  answer(read_request, "read");  // ends the reader, which then hands the socket back
  waiter.join();
  EXPECT_EQ(rpcz::status::DEADLINE_EXCEEDED, waited.get_status()) << waited.to_string();
}
