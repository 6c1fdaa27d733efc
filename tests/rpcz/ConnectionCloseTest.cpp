// A connection's socket closes once no handle of it is left and no call on it
// is pending: calls still pending end by their replies or deadlines, replies
// for a closed connection are dropped, and sockets do not pile up.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Eventually.h"
#include "RawSocket.h"
#include "TestServer.h"
#include "rpcz/rpc_channel_impl.h"

using namespace rpcz_test;
using zarv::rpcz_test::EchoRequest;
using zarv::rpcz_test::EchoResponse;

namespace {

std::string echo_body(const std::string& text) {
  EchoResponse response;
  response.set_text(text);
  return response.SerializeAsString();
}

std::string ok_header() {
  rpcz::rpc_response_header header;
  header.set_status(rpcz::status::OK);
  return header.SerializeAsString();
}

// Whether the router refuses a message to that peer (router_mandatory): the
// peer has gone. An empty message that does reach it is dropped there.
bool peer_gone(RawSocket& router, const std::string& identity) {
  try {
    zmq::message_t to(identity.data(), identity.size());
    if (!router.socket().send(to, zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
      return false;
    }
    router.socket().send(zmq::str_buffer(""), zmq::send_flags::dontwait);
    return false;
  } catch (const zmq::error_t& error) {
    return error.num() == EHOSTUNREACH;
  }
}

}  // namespace

// Far more connects than the context has sockets for, each used and dropped.
TEST(ConnectionClose, DroppedChannelsGiveTheirSocketsBack) {
  EchoFixture fixture(free_tcp_endpoint(), 2);
  for (int i = 0; i < 1200; ++i) {
    zarv::rpcz_test::TestService_Stub stub(fixture.app.create_rpc_channel(fixture.endpoint));
    EchoRequest request;
    request.set_text(std::to_string(i));
    EchoResponse response;
    stub.Echo(request, &response, 10000);
    ASSERT_EQ(std::to_string(i), response.text());
  }
}

// Kept channels run into the limit of sockets (the context's or the
// process's descriptors): connect throws instead of taking the runtime down,
// and works again once the channels are gone.
TEST(ConnectionClose, ConnectAtTheSocketLimitThrowsAndRecovers) {
  EchoFixture fixture(free_tcp_endpoint(), 1);
  rpcz::application_options options = options_with_workers(1);
  options.reconnect = false;
  rpcz::application app(options);
  const std::string nobody = free_tcp_endpoint();
  std::vector<std::unique_ptr<rpcz::rpc_channel>> kept;
  bool refused = false;
  while (!refused && kept.size() < 1100) {
    try {
      kept.push_back(app.create_rpc_channel(nobody));
    } catch (const zmq::error_t& error) {
      EXPECT_EQ(EMFILE, error.num());
      refused = true;
    }
  }
  ASSERT_TRUE(refused);
  kept.clear();
  // ZeroMQ frees closed sockets on its own thread, soon after.
  std::unique_ptr<rpcz::rpc_channel> channel;
  ASSERT_TRUE(eventually([&] {
    try {
      channel = app.create_rpc_channel(fixture.endpoint);
      return true;
    } catch (const zmq::error_t&) {
      return false;
    }
  }));
  zarv::rpcz_test::TestService_Stub stub(std::move(channel));
  EchoRequest request;
  request.set_text("again");
  EchoResponse response;
  stub.Echo(request, &response, 10000);
  EXPECT_EQ("again", response.text());
}

class ConnectionCloseAgainstRawServer : public ::testing::Test {
 protected:
  ConnectionCloseAgainstRawServer()
      : endpoint_(free_tcp_endpoint()), app_(options_with_workers(2)), router_(context_, ZMQ_ROUTER) {
    router_.socket().set(zmq::sockopt::router_mandatory, 1);
    router_.bind(endpoint_);
  }

  zmq::context_t context_;
  std::string endpoint_;
  rpcz::application app_;
  RawSocket router_;
};

// Calls pending when their channel is dropped still end: by their replies
// (the last one closing the socket while a duplicate of it waits behind it,
// which is dropped) or by their deadlines (a late reply then finds the socket
// gone); the socket is closed after either.
TEST_F(ConnectionCloseAgainstRawServer, PendingCallsEndAfterTheirChannelIsDropped) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "deadline");
    std::unique_ptr<zarv::rpcz_test::TestService_Stub> stub(
        new zarv::rpcz_test::TestService_Stub(app_.create_rpc_channel(endpoint_)));
    rpcz::rpc calls[2];
    EchoResponse responses[2];
    for (int i = 0; i < 2; ++i) {
      calls[i].set_deadline_ms(answered ? 60000 : 100);
      stub->Echo(EchoRequest(), &responses[i], &calls[i], nullptr);
    }
    Frames requests[2];
    for (Frames& request : requests) ASSERT_TRUE(router_.receive(&request));
    stub.reset();
    const std::string identity = requests[0][0];
    if (answered) {
      router_.send({identity, "", requests[0][2], ok_header(), echo_body("first")});
      router_.send({identity, "", requests[1][2], ok_header(), echo_body("second")});
      try
      {
          router_.send({identity, "", requests[1][2], ok_header(), echo_body("again")});
      }
      catch (const zmq::error_t&)
      {
          // The second reply closed the socket before the duplicate was sent.
      }
    }
    for (rpcz::rpc& call : calls) call.wait();
    if (answered) {
      EXPECT_TRUE(calls[0].ok()) << calls[0].to_string();
      EXPECT_TRUE(calls[1].ok()) << calls[1].to_string();
      EXPECT_EQ("first", responses[0].text());
      EXPECT_EQ("second", responses[1].text());
    } else {
      EXPECT_EQ(rpcz::status::DEADLINE_EXCEEDED, calls[0].get_status());
      EXPECT_EQ(rpcz::status::DEADLINE_EXCEEDED, calls[1].get_status());
      try {
        router_.send({identity, "", requests[0][2], ok_header(), echo_body("late")});
      } catch (const zmq::error_t&) {
        // The peer went already.
      }
    }
    EXPECT_TRUE(eventually([&] { return peer_gone(router_, identity); }));
  }
  // The runtime goes on serving new channels.
  zarv::rpcz_test::TestService_Stub stub(app_.create_rpc_channel(endpoint_));
  rpcz::rpc call;
  call.set_deadline_ms(60000);
  EchoResponse response;
  stub.Echo(EchoRequest(), &response, &call, nullptr);
  Frames request;
  ASSERT_TRUE(router_.receive(&request));
  router_.send({request[0], "", request[2], ok_header(), echo_body("fresh")});
  call.wait();
  EXPECT_EQ("fresh", response.text());
}

// A call made through a handle that does not own the connection, after the
// owning handles are gone, ends at once with TERMINATED.
TEST_F(ConnectionCloseAgainstRawServer, CallOnAClosedConnectionEndsTerminated) {
  rpcz::connection_handle owned = app_.get_connection_manager()->connect(endpoint_);
  rpcz::rpc_channel_impl channel(
      rpcz::connection_handle(owned.manager(), owned.connection_index()));
  owned = rpcz::connection_handle();
  zarv::rpcz_test::TestService_Stub stub(channel);
  rpcz::rpc call;
  call.set_deadline_ms(-1);
  stub.Echo(EchoRequest(), nullptr, &call, nullptr);
  call.wait();
  EXPECT_EQ(rpcz::status::TERMINATED, call.get_status());
}
