#pragma once

#include "CallOutcome.h"
#include "Engine/EventManagerBase.h"

namespace Calypter
{

class Client;

/** Plays notes and sends MIDI messages on the client's connected instrument
    through its event service. Best effort: a failed or timed-out call is
    ignored; nothing is sent before the client's first connection attempt.
    Each call blocks the caller for up to the client's request time-out. */
class RemoteEventManager : public EventManagerBase
{
public:
    /** client is not owned and outlives the manager. */
    explicit RemoteEventManager(Client& client);

    void noteOn(int32_t channel, int32_t note, int32_t velocity) override;
    void noteOff(int32_t channel, int32_t note, int32_t velocity) override;
    void rawMidiMessage(const uint8_t* bytes, std::size_t length) override;

    /** Why the calling thread's last call ended as it did. */
    CallOutcome getLastOutcome() const;

private:
    Client& client;
    LastCallOutcome lastOutcome;
};

} // namespace Calypter
