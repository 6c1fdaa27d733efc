#pragma once

#include "API/Message/EventMessages.rpcz.h"

namespace Calypter
{

class EventManagerBase;
class Server;

/** The event service on the instrument: a client plays notes and sends raw
    MIDI messages into the engine, through the engine's event manager, as if
    a MIDI input had received them.

    Each call hands the request to the event manager first and replies
    RESULT_OK after it, or RESULT_MEMORY_ERROR when the engine dropped the
    message because its input stayed full; out-of-range channels, notes and velocities are the
    event manager's to clamp. While the context has no engine or no event
    manager (before the engine's initialisation made it, or after its
    shutdown) the call dispatches nothing and answers RESULT_NO_OBJECT.
    is_internal is not read. No context lock is taken. Handlers run on RPC
    worker threads and never let an exception out (it answers
    RESULT_GENERIC_FAILURE); the server serves one client's calls of this
    service one at a time, in the order sent, so that its MIDI reaches the
    engine in that order. */
class EventServiceImpl : public ZarvProtocolMessage::EventService
{
public:
    /** server is not owned and outlives the service. */
    explicit EventServiceImpl(Server& server);

    void NoteOn(const ZarvProtocolMessage::NoteOnRequest& request,
                rpcz::reply<ZarvProtocolMessage::NoteOnResponse> reply) override;
    void NoteOff(const ZarvProtocolMessage::NoteOffRequest& request,
                 rpcz::reply<ZarvProtocolMessage::NoteOffResponse> reply) override;
    void RawMidiMessage(const ZarvProtocolMessage::RawMidiMessageRequest& request,
                        rpcz::reply<ZarvProtocolMessage::RawMidiMessageResponse> reply) override;

private:
    EventManagerBase* findEventManager() const;

    Server& server;
};

} // namespace Calypter
