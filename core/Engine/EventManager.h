#pragma once

#include "Engine/EventManagerBase.h"
#include "MIDI/MidiInputDevice.h"

#include <stdexcept>

namespace Calypter
{

class Context;
struct EngineResources;

/** Thrown by EventManager's calls when the engine dropped the message (its
    input ring stayed full): the message had no effect. */
class MidiMessageDropped : public std::runtime_error
{
public:
    MidiMessageDropped() : std::runtime_error("EventManager: the engine's MIDI input is full") {}
};

/** Lets a remote client play the instrument: notes and raw MIDI messages
    enter the engine through the MIDI input "Event Manager" of the engine's
    external MIDI group, exactly as if a MIDI port had received them.

    Channels are numbered 1-16 (clamped), notes and velocities are cut to 7
    bits (velocity: its low byte, at most 127); raw messages pass unchanged.
    Calls arrive on the RPC workers' threads, several at once, and take no
    context lock. A call whose message the engine dropped throws
    MidiMessageDropped. The engine makes it in its initialisation and deletes it in
    its shutdown. */
class EventManager : public EventManagerBase, public MidiInputDevice
{
public:
    static constexpr const char* deviceName = "Event Manager";

    /** Joins the engine's external MIDI group (none without an engine). */
    explicit EventManager(Context& context);
    /** Leaves the group. */
    ~EventManager() override;

    void noteOn(int32_t channel, int32_t note, int32_t velocity) override;
    void noteOff(int32_t channel, int32_t note, int32_t velocity) override;
    void rawMidiMessage(const uint8_t* bytes, std::size_t length) override;

    /** The three bytes of a note message (a note-on or note-off status). */
    static MidiMessage makeNoteMessage(uint8_t status, int32_t channel, int32_t note, int32_t velocity);

private:
    void dispatch(const MidiMessage& message);

    const EngineResources& engineParts;
};

} // namespace Calypter
