// The broker's event loop: socket handlers and timed closures.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rpcz/clock.h"
#include "rpcz/closure.h"
#include "rpcz/reactor.h"

namespace {

struct Recorder {
  std::vector<std::string> order;
  rpcz::reactor* reactor = nullptr;
  void note(std::string what) { order.push_back(what); }
  void note_and_quit(std::string what) {
    order.push_back(what);
    reactor->set_should_quit();
  }
};

// A handler that takes in every message waiting on the socket without
// waiting, and calls `on_message` with each.
rpcz::reactor::socket_handler draining(zmq::socket_t* socket, std::function<void(zmq::message_t&)> on_message) {
  return [socket, on_message] {
    bool any = false;
    zmq::message_t message;
    while (socket->recv(message, zmq::recv_flags::dontwait)) {
      any = true;
      on_message(message);
    }
    return any ? rpcz::reactor::served::all : rpcz::reactor::served::nothing;
  };
}

// A PAIR socket whose peer has already sent one message, so it is readable.
zmq::socket_t* readable_pair(zmq::context_t& context, const std::string& name,
                             std::unique_ptr<zmq::socket_t>* peer) {
  auto* socket = new zmq::socket_t(context, ZMQ_PAIR);
  socket->bind("inproc://reactor-" + name);
  peer->reset(new zmq::socket_t(context, ZMQ_PAIR));
  (*peer)->connect("inproc://reactor-" + name);
  (*peer)->send(zmq::str_buffer("x"), zmq::send_flags::none);
  return socket;
}

}  // namespace

TEST(Reactor, TimedClosuresRunInTimeThenScheduleOrder) {
  rpcz::reactor reactor;
  Recorder recorder;
  recorder.reactor = &reactor;
  const uint64_t now = rpcz::clock_ms();
  reactor.run_closure_at(now + 30, rpcz::new_callback(&recorder, &Recorder::note, std::string("late-1")));
  reactor.run_closure_at(now + 30, rpcz::new_callback(&recorder, &Recorder::note, std::string("late-2")));
  reactor.run_closure_at(now + 40, rpcz::new_callback(&recorder, &Recorder::note_and_quit, std::string("last")));
  reactor.run_closure_at(now + 10, rpcz::new_callback(&recorder, &Recorder::note, std::string("soon")));
  reactor.run_closure_at(now - 10, rpcz::new_callback(&recorder, &Recorder::note, std::string("past")));
  // Cancelled before it is due: never runs, and the loop does not wait for it.
  reactor.cancel(
      reactor.run_closure_at(now + 20, rpcz::new_callback(&recorder, &Recorder::note, std::string("cancelled"))));
  reactor.cancel(
      reactor.run_closure_at(now + 1000000, rpcz::new_callback(&recorder, &Recorder::note, std::string("far"))));
  EXPECT_EQ(0, reactor.loop());
  EXPECT_EQ((std::vector<std::string>{"past", "soon", "late-1", "late-2", "last"}), recorder.order);
  EXPECT_GE(rpcz::clock_ms(), now + 40);
  EXPECT_EQ(-1, reactor.process_timeouts());
}

TEST(Reactor, QuitFromASocketHandlerStillRunsTheOthersOfThatPass) {
  zmq::context_t context;
  rpcz::reactor reactor;
  Recorder recorder;
  recorder.reactor = &reactor;
  std::unique_ptr<zmq::socket_t> peer_a, peer_b;
  zmq::socket_t* a = readable_pair(context, "quit-a", &peer_a);
  zmq::socket_t* b = readable_pair(context, "quit-b", &peer_b);
  reactor.add_socket(a, draining(a, [&recorder](zmq::message_t&) { recorder.note_and_quit("a"); }));
  reactor.add_socket(b, draining(b, [&recorder](zmq::message_t&) { recorder.note("b"); }));
  // One pass only, since a quits.
  EXPECT_EQ(0, reactor.loop());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), recorder.order);
  // A timer far away does not hold back the loop's return value.
  reactor.run_closure_at(rpcz::clock_ms() + 100000, rpcz::new_callback(&recorder, &Recorder::note, std::string("never")));
  EXPECT_GT(reactor.process_timeouts(), 90000);
}

TEST(Reactor, TerminatedContextEndsTheLoopWithMinusOne) {
  zmq::context_t context;
  int result = 0;
  {
    rpcz::reactor reactor;
    auto* socket = new zmq::socket_t(context, ZMQ_PAIR);
    socket->set(zmq::sockopt::linger, 0);
    socket->bind("inproc://reactor-term");
    Recorder recorder;
    reactor.add_socket(socket, draining(socket, [&recorder](zmq::message_t&) { recorder.note("x"); }));
    std::thread stopper([&context] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      context.shutdown();
    });
    result = reactor.loop();  // no timers: waits without limit until then
    stopper.join();
  }
  EXPECT_EQ(-1, result);
}

namespace {

// Answers each message on its socket with the same bytes; quits on "quit".
struct Echoer {
  zmq::socket_t* socket = nullptr;
  rpcz::reactor* reactor = nullptr;
  void echo(zmq::message_t& message) {
    if (message.to_string() == "quit") reactor->set_should_quit();
    socket->send(message, zmq::send_flags::none);
  }
};

}  // namespace

// The loop sleeps between messages; whichever watched socket a message comes
// in on, from another thread, wakes it and is served, also when the other
// socket was served just before, or a timed closure ran meanwhile.
TEST(Reactor, SleepingLoopServesMessagesOnEverySocket) {
  zmq::context_t context;
  rpcz::reactor reactor;
  Echoer echoers[2];
  zmq::socket_t peers[2] = {zmq::socket_t(context, ZMQ_PAIR), zmq::socket_t(context, ZMQ_PAIR)};
  for (int i = 0; i < 2; ++i) {
    const std::string endpoint = "inproc://reactor-sleep-" + std::to_string(i);
    echoers[i].socket = new zmq::socket_t(context, ZMQ_PAIR);
    echoers[i].socket->set(zmq::sockopt::linger, 0);
    echoers[i].socket->bind(endpoint);
    echoers[i].reactor = &reactor;
    peers[i].set(zmq::sockopt::linger, 0);
    peers[i].connect(endpoint);
    Echoer* echoer = &echoers[i];
    reactor.add_socket(echoer->socket,
                       draining(echoer->socket, [echoer](zmq::message_t& message) { echoer->echo(message); }));
  }
  Recorder recorder;
  const uint64_t now = rpcz::clock_ms();
  for (int ms = 5; ms <= 60; ms += 5) {
    reactor.run_closure_at(now + ms, rpcz::new_callback(&recorder, &Recorder::note, std::string("tick")));
  }
  std::thread client([&peers] {
    const int pattern[] = {0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1};
    for (int round = 0; round < 20; ++round) {
      for (int which : pattern) {
        const std::string text = std::to_string(round) + "/" + std::to_string(which);
        peers[which].send(zmq::buffer(text), zmq::send_flags::none);
        zmq::message_t reply;
        (void)peers[which].recv(reply);
        EXPECT_EQ(text, reply.to_string());
        if (round % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    }
    peers[1].send(zmq::str_buffer("quit"), zmq::send_flags::none);
    zmq::message_t reply;
    (void)peers[1].recv(reply);
  });
  EXPECT_EQ(0, reactor.loop());
  client.join();
  EXPECT_FALSE(recorder.order.empty());
}

// A handler that sends on another socket may take in that socket's pending
// commands, and with them the signal of messages waiting there; once touched,
// the loop serves that socket again before it sleeps, so no message is
// stranded.
TEST(Reactor, ASocketAnotherHandlerSentOnIsServedBeforeTheLoopSleeps) {
  zmq::context_t context;
  rpcz::reactor reactor;
  zmq::socket_t* a = new zmq::socket_t(context, ZMQ_PAIR);
  zmq::socket_t* b = new zmq::socket_t(context, ZMQ_PAIR);
  zmq::socket_t peer_a(context, ZMQ_PAIR), peer_b(context, ZMQ_PAIR);
  for (auto* socket : {a, b, &peer_a, &peer_b}) socket->set(zmq::sockopt::linger, 0);
  a->bind("inproc://reactor-cross-a");
  b->bind("inproc://reactor-cross-b");
  peer_a.connect("inproc://reactor-cross-a");
  peer_b.connect("inproc://reactor-cross-b");
  // a's messages make it send on b; b answers each of its own.
  size_t b_index = 0;
  reactor.add_socket(a, draining(a, [&reactor, &b_index, b](zmq::message_t& message) {
    if (message.to_string() == "quit") reactor.set_should_quit();
    b->send(zmq::str_buffer("from a"), zmq::send_flags::none);
    reactor.touch(b_index);
  }));
  int served_on_b = 0;
  b_index = reactor.add_socket(b, draining(b, [&served_on_b, b](zmq::message_t&) {
    ++served_on_b;
    b->send(zmq::str_buffer("from b"), zmq::send_flags::none);
  }));
  const int rounds = 3000;
  bool stranded = false;
  std::thread peers([&] {
    // Long enough for any load; a stranded message would wait forever.
    peer_b.set(zmq::sockopt::rcvtimeo, 30000);
    for (int round = 0; round < rounds && !stranded; ++round) {
      peer_b.send(zmq::str_buffer("to b"), zmq::send_flags::none);
      peer_a.send(zmq::str_buffer("to a"), zmq::send_flags::none);
      for (int answer = 0; answer < 2 && !stranded; ++answer) {
        zmq::message_t reply;
        stranded = !peer_b.recv(reply);
      }
    }
    peer_a.send(zmq::str_buffer("quit"), zmq::send_flags::none);
  });
  EXPECT_EQ(0, reactor.loop());
  peers.join();
  EXPECT_FALSE(stranded);
  EXPECT_EQ(rounds, served_on_b);
}
