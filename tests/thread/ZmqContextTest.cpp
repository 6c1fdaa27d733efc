/*
 * Covers the life of the process-wide ZeroMQ context: one shared instance with fixed settings, its
 * end when the shutdown objects are deleted, and the new one that the next request makes. A shared
 * pointer taken beforehand keeps the old context usable past that point. Pairs of inproc sockets
 * show that a context works, since both ends must come from the same one.
 */
#include "API/ZmqContext.h"
#include "Utility/DeletedAtShutdown.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using Calypter::API::ZmqContext;

TEST(ZmqContextTest, OneContextPerProcessConfiguredOnce)
{
    zmq::context_t* first = ZmqContext::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ZmqContext::getInstance(), first);
    EXPECT_EQ(first->get(zmq::ctxopt::io_threads), 1);
    EXPECT_EQ(first->get(zmq::ctxopt::max_sockets), 1023);

    // Sockets made from it talk over inproc.
    zmq::socket_t a(*first, zmq::socket_type::pair);
    zmq::socket_t b(*first, zmq::socket_type::pair);
    a.bind("inproc://zmq-context-test");
    b.connect("inproc://zmq-context-test");
    a.send(zmq::str_buffer("ping"), zmq::send_flags::none);
    zmq::message_t message;
    ASSERT_TRUE(b.recv(message));
    EXPECT_EQ(message.to_string(), "ping");
}

TEST(ZmqContextTest, ShutdownTerminatesTheContextAndANewOneFollows)
{
    zmq::context_t* context = ZmqContext::getInstance();
    ASSERT_NE(context, nullptr);

    // A socket in a receive learns of the termination (ETERM); it closes its
    // socket, which lets the termination finish. The termination starts once
    // the socket exists (a socket made after it would fail to be made).
    int receiveError = 0;
    std::promise<void> socketMade;
    std::thread user([&] {
        zmq::socket_t socket(*context, zmq::socket_type::pull);
        socket.set(zmq::sockopt::linger, 0);
        socket.bind("inproc://zmq-context-shutdown");
        // Set after the bind, so the main thread can't begin the shutdown while the socket is
        // still being prepared.
        socketMade.set_value();
        zmq::message_t message;
        try
        {
            (void) socket.recv(message);
        }
        catch (const zmq::error_t& error)
        {
            receiveError = error.num();
        }
    });
    socketMade.get_future().wait();
    Calypter::DeletedAtShutdown::deleteAll();
    // The join comes before the check because receiveError is a plain int written by the other
    // thread.
    user.join();
    EXPECT_EQ(receiveError, ETERM);

    // The earlier pointer is dead by now. The two addresses aren't compared, as the allocator may
    // hand out the same one again.
    zmq::context_t* fresh = ZmqContext::getInstance();
    ASSERT_NE(fresh, nullptr);
    zmq::socket_t socket(*fresh, zmq::socket_type::pair);
    EXPECT_NO_THROW(socket.bind("inproc://zmq-context-after-shutdown"));
}

TEST(ZmqContextTest, AShareKeepsItsContextPastTheShutdown)
{
    // Declared before the sockets, so they close first. Ending a context waits for its open
    // sockets, so the reverse order would hang.
    std::shared_ptr<zmq::context_t> share = ZmqContext::getShared();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share.get(), ZmqContext::getInstance());

    Calypter::DeletedAtShutdown::deleteAll();
    // Comparing addresses proves something here: the share keeps the old context alive, so a new
    // one can't take its place in memory.
    EXPECT_NE(ZmqContext::getInstance(), share.get()) << "the singleton is a new context";

    // The held context still works.
    zmq::socket_t a(*share, zmq::socket_type::pair);
    zmq::socket_t b(*share, zmq::socket_type::pair);
    a.bind("inproc://zmq-context-share");
    b.connect("inproc://zmq-context-share");
    a.send(zmq::str_buffer("still here"), zmq::send_flags::none);
    zmq::message_t message;
    ASSERT_TRUE(b.recv(message));
    EXPECT_EQ(message.to_string(), "still here");
}
