#pragma once

#include "MIDI/MidiHandler.h"

#include <cstdint>

namespace Calypter
{

class Context;

namespace Testing
{

/** The simulator's handling of MIDI program changes: a program change n on
    a channel changes the program of every instrument track of the current
    performance that listens on that channel to the library's program-bank
    entry n of the bank that the track's bank select (controllers 0 and 32)
    names; nothing when the bank has no such entry. Changes are carried out in
    the order they came, so the latest one stays. System-exclusive messages are
    left to the engine.

    The audio thread posts the change to the edit-transaction FIFOs (nothing
    polls for it); the "Edit Transaction" thread hands it to the engine's
    background task queue, which carries it out. A change that finds the
    audio thread's FIFO full is dropped, as every other post of that thread. */
class SimulatorMidiHandler : public MidiHandler
{
public:
    explicit SimulatorMidiHandler(Context& context) : context(context) {}

    /** Audio thread: posts the change; allocates nothing, takes no lock. */
    void programChange(const MidiMessage& message) override;
    bool handleSysEx(const MidiMessage&) override { return false; }

private:
    /** "Edit Transaction" thread: queues the change on the background task queue. */
    static void hand(Context& context, int32_t change);
    /** Background task thread: the program change of the tracks. */
    static void apply(Context& context, int channel, int number);

    Context& context;
};

} // namespace Testing
} // namespace Calypter
