#pragma once

#include "Utility/DeletedAtShutdown.h"

#include <zmq.hpp>

#include <memory>

namespace Calypter
{
namespace API
{

/** The one ZeroMQ context of the process (1 I/O thread, at most 1023 sockets).

    Created on the first getInstance() or getShared() and released with the
    other shut-down singletons (DeletedAtShutdown::deleteAll()). The context
    is terminated when its last owner lets go: the singleton and every holder
    of a getShared() share. A long-lived user (a client, a server) holds a
    share for as long as it has sockets or threads on the context, so the
    shut-down of the engine contexts cannot pull it from under them; a
    momentary user takes getInstance(). Termination waits until every socket
    made from the context is closed.
*/
class ZmqContext : public DeletedAtShutdown
{
public:
    /** The process-wide context, created on the first call.
        @throws zmq::error_t when ZeroMQ cannot create a context; no instance
                remains and the next call tries again. Callable from any thread. */
    static zmq::context_t* getInstance();

    /** A share of the process-wide context (created on the first call) that
        keeps it alive, also past the shut-down, until the share goes.
        @throws zmq::error_t as getInstance(). Callable from any thread. */
    static std::shared_ptr<zmq::context_t> getShared();

    /** Lets go of the singleton's share (terminating the context when no
        other share is held); the next call makes a new context. */
    ~ZmqContext() override;

private:
    ZmqContext();

    std::shared_ptr<zmq::context_t> context;
};

} // namespace API
} // namespace Calypter
