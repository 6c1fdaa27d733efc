#pragma once

#include "Object/ServerObject.h"

#include <cstdint>

namespace Calypter
{

class ArpeggiatorTarget;
class MidiMessage;

/** The typed child of an arpeggiator slot for the type "Off": an
    arpeggiator that does nothing. Every MIDI message passes on to the
    owner, the running and channel-mode queries answer false, the other
    run-time operations do nothing. A real arpeggiator derives from it.

    The run-time operations run on the sub-rate side (the thread that
    processes the owner's MIDI and blocks); they allocate nothing. */
class ArpeggiatorSlotBase : public ServerObject
{
public:
    /** A slot of target (may be null; not owned, it outlives the slot). */
    explicit ArpeggiatorSlotBase(ArpeggiatorTarget* target, const std::string& name = "Arpeggiator");
    ~ArpeggiatorSlotBase() override;

    ArpeggiatorTarget* getTarget() const { return target; }

    /** One sub-rate block. */
    virtual void processBlock() {}
    /** A MIDI message of the owner's channel; true when the owner is to play
        it itself as well. */
    virtual bool handleMidiEvent(const MidiMessage& message);
    /** Stops the arpeggiator and forgets its keys and pedals. */
    virtual void reset() {}
    /** Clears the table of held notes (the key pressures of its channel). */
    virtual void clearHeldNotes() {}
    /** Puts the pattern back to its start, releasing its notes. */
    virtual void resetEngine() {}
    /** As resetEngine, keeping the step length. */
    virtual void restartEngine() {}
    /** The owner starts sounding: the arpeggiator follows its channel. */
    virtual void startChannelMode() {}
    /** The owner stops sounding. */
    virtual void stopChannelMode() {}
    virtual bool isChannelMode() const { return false; }
    /** Whether a pattern is running. */
    virtual bool isEngineRunning() const { return false; }
    /** The owner's receive switches changed: its channel values are read again. */
    virtual void updateChannelValues() {}
    /** Released: the target's channel holds no key, its damper (64) is below
        80 and controller 66 below 64; true when the target has no channel
        values. */
    virtual bool isIdle() const;

private:
    ArpeggiatorTarget* target;
};

} // namespace Calypter
