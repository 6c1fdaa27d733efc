#pragma once

#include "Utility/DeletedAtShutdown.h"

#include <zmq.hpp>

namespace Calypter
{
namespace API
{

/** The one ZeroMQ context of the process (1 I/O thread, at most 1023 sockets).

    Created on the first getInstance() and deleted with the other shut-down
    singletons (DeletedAtShutdown::deleteAll()), which terminates the context:
    termination waits until every socket made from it is closed, so close
    every socket before shut-down.
*/
class ZmqContext : public DeletedAtShutdown
{
public:
    /** The process-wide context, created on the first call.
        @throws zmq::error_t when ZeroMQ cannot create a context; no instance
                remains and the next call tries again. Callable from any thread. */
    static zmq::context_t* getInstance();

    ~ZmqContext() override;

private:
    ZmqContext();

    zmq::context_t context;
};

} // namespace API
} // namespace Calypter
