#pragma once

#include <cstdint>

namespace Calypter
{
class Context;
}

/** What an arpeggiator's note engine needs of its owner: the receiver of
    its notes and the engine context whose event pool and block counter it
    uses. Called on the thread that processes the owner's arpeggiator; the
    note calls must not allocate or block. */
class ArpeggiatorOwner
{
public:
    virtual ~ArpeggiatorOwner() = default;
    /** Note-on of key (0..127) with velocity (127 when bit 7 is set). */
    virtual void sendNoteOn(int32_t key, int32_t velocity) = 0;
    virtual void sendNoteOff(int32_t key, int32_t velocity) = 0;
    /** The grid correction waiting to be applied, in tempo clocks. */
    virtual double getPendingStartDelay() const { return 0.0; }
    /** Null when the owner has none. */
    virtual Calypter::Context* getContext() const = 0;
};
