// The broker's event loop: socket closures and timed closures.
#include <gtest/gtest.h>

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
  EXPECT_EQ(0, reactor.loop());
  EXPECT_EQ((std::vector<std::string>{"past", "soon", "late-1", "late-2", "last"}), recorder.order);
  EXPECT_GE(rpcz::clock_ms(), now + 40);
  EXPECT_EQ(-1, reactor.process_timeouts());
}

TEST(Reactor, QuitFromASocketClosureStillRunsTheOthersOfThatTurn) {
  zmq::context_t context;
  rpcz::reactor reactor;
  Recorder recorder;
  recorder.reactor = &reactor;
  std::unique_ptr<zmq::socket_t> peer_a, peer_b;
  zmq::socket_t* a = readable_pair(context, "quit-a", &peer_a);
  zmq::socket_t* b = readable_pair(context, "quit-b", &peer_b);
  reactor.add_socket(a, rpcz::new_permanent_callback(&recorder, &Recorder::note_and_quit, std::string("a")));
  reactor.add_socket(b, rpcz::new_permanent_callback(&recorder, &Recorder::note, std::string("b")));
  // Unread messages keep the sockets readable: one turn only, since a quits.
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
    reactor.add_socket(socket, rpcz::new_permanent_callback(&recorder, &Recorder::note, std::string("x")));
    std::thread stopper([&context] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      context.shutdown();
    });
    result = reactor.loop();  // no timers: waits without limit until then
    stopper.join();
  }
  EXPECT_EQ(-1, result);
}
