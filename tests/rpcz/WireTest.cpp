// The frames on the wire, seen from a raw ROUTER (as a server) and a raw
// DEALER (as a client), and what the runtime does with malformed input.
#include <gtest/gtest.h>

#include <thread>

#include "RawSocket.h"
#include "RpczTest.rpcz.h"
#include "TestServer.h"
#include "rpcz/proto/rpcz.pb.h"
#include "../support/WaitFor.h"

using namespace rpcz_test;
using zarv::rpcz_test::EchoRequest;
using zarv::rpcz_test::EchoResponse;

namespace {

void signal_done(rpcz::sync_event* done) { done->signal(); }

// A client runtime whose channel talks to a raw ROUTER standing in for a server.
class ClientAgainstRawServer : public ::testing::Test {
 protected:
  // The raw socket is bound before the channel is created, so the runtime connects to an endpoint
  // that is already listening.
  ClientAgainstRawServer()
      : endpoint_(free_tcp_endpoint()), app_(options_with_workers(2)), router_(context_, ZMQ_ROUTER) {
    router_.bind(endpoint_);
    channel_ = app_.create_rpc_channel(endpoint_);
    // The stub gets a reference and only borrows the channel. The fixture keeps it for raw calls,
    // and because channel_ is declared before stub_ it is destroyed after it.
    stub_.reset(new zarv::rpcz_test::TestService_Stub(*channel_));
  }

  // Starts an asynchronous Echo and returns the request's frames as the
  // ROUTER sees them: [identity][""][event id][header][body].
  Frames start_call(rpcz::rpc* call, EchoResponse* response, const std::string& text = "x") {
    EchoRequest request;
    request.set_text(text);
    // Without a closure the call returns at once, which lets this same thread go on to play the
    // server.
    stub_->Echo(request, response, call, nullptr);
    Frames frames;
    // The ASSERT macros need a void function, so a timeout is only recorded as a failure here and
    // the function carries on.
    EXPECT_TRUE(router_.receive(&frames));
    return frames;
  }

  static std::string ok_body(const std::string& text) {
    EchoResponse response;
    response.set_text(text);
    return response.SerializeAsString();
  }

  // Waits for the call up to 10 s; false when it is still pending.
  static bool ends_soon(rpcz::rpc& call) {
    // wait() takes no time limit, so the status is polled first and wait() is reached only once
    // the call has left ACTIVE.
    if (!TestSupport::waitFor([&] { return call.get_status() != rpcz::status::ACTIVE; }, 10000)) return false;
    call.wait();
    return true;
  }

  // Declared before router_ so that it is destroyed after it: terminating a ZeroMQ context blocks
  // until its sockets are closed.
  zmq::context_t context_;
  std::string endpoint_;
  rpcz::application app_;
  RawSocket router_;
  std::unique_ptr<rpcz::rpc_channel> channel_;
  std::unique_ptr<zarv::rpcz_test::TestService_Stub> stub_;
};

}  // namespace

TEST_F(ClientAgainstRawServer, RequestIsDelimiterEventIdHeaderBody) {
  rpcz::rpc call;
  EchoResponse response;
  Frames frames = start_call(&call, &response, "hi");
  // The ROUTER socket puts the sender's identity in front, so the four frames sent by the client
  // arrive as five.
  ASSERT_EQ(5u, frames.size());
  EXPECT_EQ("", frames[1]);
  EXPECT_EQ(8u, frames[2].size());
  rpcz::rpc_request_header header;
  ASSERT_TRUE(header.ParseFromString(frames[3]));
  EXPECT_EQ("TestService", header.service());
  EXPECT_EQ("Echo", header.method());
  EXPECT_EQ(0, header.event_id());
  EXPECT_EQ(0, header.deadline());
  rpcz::rpc_request_header only_names;
  only_names.set_service("TestService");
  only_names.set_method("Echo");
  // Reading 0 above shows only the values. Comparing the bytes with a header holding just the two
  // names also shows that no other field was written.
  EXPECT_EQ(only_names.SerializeAsString(), frames[3]);
  EchoRequest body;
  ASSERT_TRUE(body.ParseFromString(frames[4]));
  EXPECT_EQ("hi", body.text());

  // The ROUTER uses the first frame to pick the peer and does not send it on. The empty fourth
  // frame is a header with every field at its default, which the client takes as OK.
  router_.send({frames[0], "", frames[2], "", ok_body("back")});
  ASSERT_TRUE(ends_soon(call));
  EXPECT_EQ(rpcz::status::OK, call.get_status());
  EXPECT_EQ("back", response.text());
}

// Reads the ids out of four consecutive requests on one channel, ending each call before the next
// starts. The first id is taken as found, and each later one must follow from the one before it.
TEST_F(ClientAgainstRawServer, EventIdsFollowTheDoublingSequence) {
  rpcz::rpc calls[4];
  EchoResponse responses[4];
  uint64_t ids[4];
  for (int i = 0; i < 4; ++i) {
    Frames request = start_call(&calls[i], &responses[i]);
    ids[i] = from_le64(request[2]);
    // Only the end of the call matters here, so the body is empty and the status is not checked.
    router_.send({request[0], "", request[2], "", ""});
    ASSERT_TRUE(ends_soon(calls[i]));
  }
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(rpcz::internal::next_event_id(ids[i - 1]), ids[i]);
    // The bound is the modulus 2^63 - 165 itself, since a remainder is always below it.
    EXPECT_LT(ids[i], 9223372036854775643ULL);
  }
  // Known start values step by the rule, modulo 2^64 then modulo 2^63 - 165.
  EXPECT_EQ(2u, rpcz::internal::next_event_id(1));
  // Doubling 2^64 - 1 wraps to 2^64 - 2, which is twice the modulus plus 328, so both sides are
  // 328. Reducing before the wrap would give another result.
  EXPECT_EQ(0xFFFFFFFFFFFFFFFEULL % 9223372036854775643ULL,
            rpcz::internal::next_event_id(0xFFFFFFFFFFFFFFFFULL));
  EXPECT_EQ(165u, rpcz::internal::next_event_id(1ULL << 62));  // 2^63 mod (2^63 - 165)
  EXPECT_EQ(0u, rpcz::internal::next_event_id(1ULL << 63));    // 2^64 wraps to 0
}

TEST_F(ClientAgainstRawServer, MalformedRepliesAreDroppedWithoutHarm) {
  rpcz::rpc call;
  EchoResponse response;
  Frames request = start_call(&call, &response);
  const std::string& identity = request[0];
  const std::string& id = request[2];
  // Flipping the lowest bit keeps the id at 8 bytes, so this reply is well formed and fails only
  // because no call has that id.
  std::string wrong_id = le64(from_le64(id) ^ 1);
  // None of these may complete the call or disturb the runtime.
  const std::vector<Frames> bad = {
      {identity, "", wrong_id, "", ok_body("wrong id")},
      {identity, "", id.substr(0, 7), "", ok_body("short id")},
      {identity, "", id + "x", "", ok_body("long id")},
      {identity, "garbage", id, "", ok_body("no delimiter")},
      {identity, ""},
      {identity, "\xff\xfe\x01"},
      {identity, std::string(100, '\x07'), std::string(3, '\0')},
  };
  for (const Frames& frames : bad) router_.send(frames);
  // A dropped reply leaves nothing to wait for, so the runtime gets a fixed time to take in all
  // the bad ones before the call is checked to be still pending.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rpcz::status::ACTIVE, call.get_status());
  // Uses the same identity and id as the bad replies, so success shows that both the pending call
  // and the connection outlived them.
  router_.send({identity, "", id, "", ok_body("good")});
  ASSERT_TRUE(ends_soon(call));
  EXPECT_EQ(rpcz::status::OK, call.get_status());
  EXPECT_EQ("good", response.text());
  // A second reply for the same event id finds no pending call.
  router_.send({identity, "", id, "", ok_body("again")});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The response object still belongs to the finished call; a late reply that was matched to it
  // would have changed the text to "again".
  EXPECT_EQ("good", response.text());
}

// How each reply shape ends the call on the calling side.
TEST_F(ClientAgainstRawServer, ReplyShapesEndTheCallAsExpected) {
  rpcz::rpc_response_header error_header;
  // The expected result is still APPLICATION_ERROR with code 42 and the text "custom": a status
  // other than OK in the header ends the call as an application error, while its code and text
  // pass through unchanged.
  error_header.set_status(rpcz::rpc_response_header::DEADLINE_EXCEEDED);  // not OK, not APP_ERROR
  error_header.set_application_error(42);
  error_header.set_error("custom");
  struct Case {
    const char* name;
    // An empty list makes the reply stop right after the event id; a list of one gives a header
    // and no body.
    std::vector<std::string> tail;  // frames after the event id
    rpcz::status_code status;
    int code;
    std::string text;
    std::string response_text;
  };
  // A missing header, a missing body and bytes that do not parse share the code -4. Unlike the
  // malformed replies of the previous test, these carry a matching event id, so they end the call
  // instead of being dropped.
  const std::vector<Case> cases = {
      {"ok", {"", ok_body("a")}, rpcz::status::OK, 0, "", "a"},
      {"extra frames ignored", {"", ok_body("b"), "extra", "more"}, rpcz::status::OK, 0, "", "b"},
      {"header without body", {""}, rpcz::status::APPLICATION_ERROR, -4, "", "untouched"},
      {"no header", {}, rpcz::status::APPLICATION_ERROR, -4, "", "untouched"},
      {"garbage header", {"\xff\xff\xff", ""}, rpcz::status::APPLICATION_ERROR, -4, "", "untouched"},
      {"garbage body", {"", "\xff\xff\xff"}, rpcz::status::APPLICATION_ERROR, -4, "", ""},
      {"error header", {error_header.SerializeAsString(), ""}, rpcz::status::APPLICATION_ERROR, 42,
       "custom", "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rpcz::rpc call;
    EchoResponse response;
    // Preset so that the checks can tell a response that was never written from one that was
    // parsed: "a" replaces this text, while an error reply must leave it alone.
    response.set_text("untouched");
    Frames request = start_call(&call, &response);
    Frames reply = {request[0], "", request[2]};
    reply.insert(reply.end(), c.tail.begin(), c.tail.end());
    router_.send(reply);
    ASSERT_TRUE(ends_soon(call));
    EXPECT_EQ(c.status, call.get_status());
    EXPECT_EQ(c.code, call.get_application_error_code());
    EXPECT_EQ(c.text, call.get_error_message());
    // A failed parse may leave the message partly changed, so its content is not checked in that
    // case. The conversion to std::string makes this compare characters, not pointers.
    if (c.name != std::string("garbage body")) {
      EXPECT_EQ(c.response_text, response.text());
    }
  }
}

// A caller waiting for its call on a connection that has other calls pending
// (one with a closure, one polled without waiting): each ends with its own
// reply, whichever is answered first, and the waiter still returns.
TEST_F(ClientAgainstRawServer, AWaitingCallerAndTheOtherCallsOnItsConnectionEachGetTheirReply) {
  // Both orders are needed: the waiter's reply may come while the other calls are pending, or
  // after they have all ended.
  for (const bool waiter_first : {false, true}) {
    SCOPED_TRACE(waiter_first ? "waiter answered first" : "others answered first");
    rpcz::rpc waited, with_closure, polled;
    EchoResponse waited_response, closure_response, polled_response;
    waited.set_deadline_ms(30000);  // bounds the join below should a reply be lost
    Frames waited_request = start_call(&waited, &waited_response, "w");
    std::thread waiter([&waited] { waited.wait(); });
    // Joins on every way out of the loop body, including the early return of a failed ASSERT,
    // since destroying a thread that is still joinable terminates the process. Being declared
    // after the thread and the call, it runs before either is destroyed.
    struct joined {
      std::thread& thread;
      ~joined() { thread.join(); }
    } join_waiter{waiter};
    rpcz::sync_event closure_done;
    EchoRequest request;
    request.set_text("c");
    // Made by hand because start_call passes no closure. Each request is received before the next
    // call starts, so the frames at hand are known to belong to that call.
    stub_->Echo(request, &closure_response, &with_closure,
                rpcz::new_callback(&signal_done, &closure_done));
    Frames closure_request;
    ASSERT_TRUE(router_.receive(&closure_request));
    Frames polled_request = start_call(&polled, &polled_response, "p");
    const auto answer = [this](const Frames& to, const std::string& text) {
      router_.send({to[0], "", to[2], "", ok_body(text)});
    };
    if (waiter_first) answer(waited_request, "to waiter");
    // The polled call was sent after the one with the closure but is answered before it, so
    // replies must be matched by event id and not by order.
    answer(polled_request, "to polled");
    answer(closure_request, "to closure");
    ASSERT_TRUE(ends_soon(polled));
    ASSERT_TRUE(TestSupport::waitFor([&] { return closure_done.is_signalled(); }, 10000));
    if (!waiter_first) {
      // Both other calls have ended by now, and their replies must not have released the waiter's
      // call.
      EXPECT_EQ(rpcz::status::ACTIVE, waited.get_status());
      answer(waited_request, "to waiter");
    }
    // This also calls wait() on a call that the other thread may be waiting for, so two threads
    // can wait on the same one.
    ASSERT_TRUE(ends_soon(waited));
    EXPECT_EQ(rpcz::status::OK, waited.get_status());
    EXPECT_EQ("to waiter", waited_response.text());
    EXPECT_EQ(rpcz::status::OK, with_closure.get_status());
    EXPECT_EQ("to closure", closure_response.text());
    EXPECT_EQ(rpcz::status::OK, polled.get_status());
    EXPECT_EQ("to polled", polled_response.text());
  }
}

TEST_F(ClientAgainstRawServer, RawCallSendsBytesAndReceivesBody) {
  rpcz::rpc call;
  std::string answer;
  // The length is given because the data starts with a zero byte; built from the bare literal, the
  // string would be empty.
  channel_->call_method_raw("Svc", "Meth", std::string("\0raw", 4), &answer, &call, nullptr);
  Frames frames;
  ASSERT_TRUE(router_.receive(&frames));
  ASSERT_EQ(5u, frames.size());
  EXPECT_EQ(std::string("\0raw", 4), frames[4]);
  router_.send({frames[0], "", frames[2], "", "reply-bytes"});
  ASSERT_TRUE(ends_soon(call));
  EXPECT_EQ("reply-bytes", answer);

  rpcz::rpc dropped;
  // With no place to store the answer, the reply body is discarded and the call still ends with
  // OK.
  channel_->call_method_raw("Svc", "Meth", "", nullptr, &dropped, nullptr);
  ASSERT_TRUE(router_.receive(&frames));
  router_.send({frames[0], "", frames[2], "", "ignored"});
  ASSERT_TRUE(ends_soon(dropped));
  EXPECT_EQ(rpcz::status::OK, dropped.get_status());
}

namespace {

// A server runtime serving EchoService, fed by a raw DEALER.
class ServerAgainstRawClient : public ::testing::Test {
 protected:
  ServerAgainstRawClient()
      : fixture_(free_tcp_endpoint()), dealer_(context_, ZMQ_DEALER) {
    // The fixture's constructor has already bound the endpoint by the time the dealer connects.
    dealer_.connect(fixture_.endpoint);
  }

  static std::string header(const std::string& service, const std::string& method) {
    rpcz::rpc_request_header h;
    h.set_service(service);
    h.set_method(method);
    return h.SerializeAsString();
  }

  // Sends a request and returns the reply (without the delimiter), or an
  // empty list when none came within timeout_ms.
  Frames call(const Frames& request, int timeout_ms = 5000) {
    // A DEALER adds no frames of its own, so callers pass the empty delimiter themselves as the
    // first frame.
    dealer_.send(request);
    Frames reply;
    // Whatever message arrives next is returned, without comparing event ids, so requests have to
    // be made one at a time.
    dealer_.receive(&reply, timeout_ms);
    return reply;
  }

  zmq::context_t context_;
  EchoFixture fixture_;
  RawSocket dealer_;
};

}  // namespace

TEST_F(ServerAgainstRawClient, ReplyCarriesTheSameEventIdBytes) {
  const std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  EchoRequest request;
  request.set_text("mirror");
  Frames reply = call({"", id, header("TestService", "Echo"), request.SerializeAsString()});
  ASSERT_EQ(4u, reply.size());
  EXPECT_EQ("", reply[0]);
  EXPECT_EQ(id, reply[1]);
  EXPECT_EQ("", reply[2]);  // an OK header serializes to nothing
  EchoResponse response;
  ASSERT_TRUE(response.ParseFromString(reply[3]));
  EXPECT_EQ("mirror", response.text());
  // The server treats the event id as opaque bytes of any length.
  reply = call({"", "any-length-id", header("TestService", "Echo"), ""});
  ASSERT_EQ(4u, reply.size());
  EXPECT_EQ("any-length-id", reply[1]);
  // An empty request body parses as a request with no text or payload, and the answer echoing
  // those serializes to nothing.
  EXPECT_EQ("", reply[3]);
}

TEST_F(ServerAgainstRawClient, RuntimeErrorRepliesCarryTheirCodes) {
  rpcz::rpc_request_header with_extras;
  with_extras.set_service("TestService");
  with_extras.set_method("Echo");
  with_extras.set_event_id(77);
  // A deadline in the header does not affect the server: the last row below sends this one and
  // expects a normal OK reply.
  with_extras.set_deadline(5);
  struct Case {
    const char* name;
    std::string header;
    std::string body;
    int code;
    std::string text;
  };
  // Each failing row spoils one thing and keeps the rest valid, so its code can be tied to that
  // one cause. A code of 0 marks a row that must succeed.
  const std::vector<Case> cases = {
      {"unparsable header", "\xff\xff\xff", "", -1, ""},
      {"unknown service", header("NoService", "Echo"), "", -2, ""},
      {"unknown method", header("TestService", "NoMethod"), "", -3, ""},
      {"unparsable body", header("TestService", "Echo"), "\xff\xff\xff", -4, ""},
      {"unimplemented", header("TestService", "Ping"), "", -5, "Method Ping() not implemented."},
      {"extras in header are ignored", with_extras.SerializeAsString(), "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows can share the event id 9, since each reply is taken in before the next request goes
    // out.
    Frames reply = call({"", le64(9), c.header, c.body});
    ASSERT_EQ(4u, reply.size());
    EXPECT_EQ(le64(9), reply[1]);
    rpcz::rpc_response_header response_header;
    ASSERT_TRUE(response_header.ParseFromString(reply[2]));
    if (c.code == 0) {
      EXPECT_EQ(rpcz::rpc_response_header::OK, response_header.status());
      continue;
    }
    EXPECT_EQ(rpcz::rpc_response_header::APPLICATION_ERROR, response_header.status());
    EXPECT_EQ(c.code, response_header.application_error());
    EXPECT_EQ(c.text, response_header.error());
    // An error reply keeps the four-frame shape and leaves the body frame empty.
    EXPECT_EQ("", reply[3]);
  }
}

TEST_F(ServerAgainstRawClient, MalformedRequestsGetNoReplyAndHarmNothing) {
  EchoRequest request;
  request.set_text("ok");
  // A request is accepted only with exactly four frames: empty delimiter, event id, header and
  // body. The rows have one, two, three or five frames, or four with a filled delimiter.
  const std::vector<Frames> bad = {
      {"not-empty", le64(1), header("TestService", "Echo"), ""},  // no delimiter
      {""},                                                        // nothing after it
      {"", le64(2)},                                               // no header
      {"", le64(3), header("TestService", "Echo")},                // no body
      {"", le64(4), header("TestService", "Echo"), "", "extra"},   // two bodies
      {"\xde\xad\xbe\xef"},
  };
  for (const Frames& frames : bad) {
    // Silence can only be seen by waiting it out, so the limit is short; the six rows take about
    // 0.6 s together.
    Frames reply = call(frames, 100);
    EXPECT_TRUE(reply.empty()) << reply.size();
  }
  // The server still serves.
  Frames reply = call({"", le64(5), header("TestService", "Echo"), request.SerializeAsString()});
  ASSERT_EQ(4u, reply.size());
  // The id 5 is used by none of the bad requests, so a late reply to one of them would show up
  // here as a mismatch.
  EXPECT_EQ(le64(5), reply[1]);
}

TEST(ServerBinding, SameServiceOnTwoEndpointsAnswersThroughEach) {
  EchoFixture fixture(free_tcp_endpoint());
  const std::string second = unique_inproc_endpoint();
  // The server is already serving its first endpoint when it is given this one, and the service is
  // not registered again.
  fixture.server.bind(second);
  // This stub owns its channel, and being declared after the fixture it is destroyed before the
  // application that the channel belongs to.
  zarv::rpcz_test::TestService_Stub other(fixture.app.create_rpc_channel(second));
  EchoRequest request;
  request.set_text("two");
  EchoResponse a, b;
  fixture.stub->Echo(request, &a, 5000);
  other.Echo(request, &b, 5000);
  EXPECT_EQ("two", a.text());
  EXPECT_EQ("two", b.text());
}

TEST(ServerBinding, BindToAnAddressInUseThrows) {
  EchoFixture fixture(free_tcp_endpoint());
  rpcz::server second(fixture.app);
  // The fixture's own server holds this port. The failure must reach the caller of bind() as an
  // exception, although both servers share one running application.
  EXPECT_THROW(second.bind(fixture.endpoint), zmq::error_t);
  EXPECT_THROW(second.bind("nonsense://x"), zmq::error_t);
  // A bad endpoint is reported when the channel is created, not at the first call.
  EXPECT_THROW(fixture.app.create_rpc_channel("nonsense://x"), zmq::error_t);
  // The runtime goes on serving.
  EchoResponse response;
  // The blocking form throws when the call fails, so returning normally is the check.
  fixture.stub->Echo(EchoRequest(), &response, 5000);
}
