#pragma once

#include "Context/SharedThreadTimer.h"
#include "MIDI/MidiHandler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Calypter
{

class Context;

namespace Testing
{

/** The simulator's handling of MIDI program changes: a program change n on
    a channel changes the program of every instrument track of the current
    performance that listens on that channel to the library's program-bank
    entry n of the bank that the track's bank select (controllers 0 and 32)
    names; nothing when the bank has no such entry. The latest program change
    wins over one not yet carried out. System-exclusive messages are left to
    the engine.

    The audio thread only notes the change; the handler's timer hands it to
    the engine's background task queue, which carries it out. */
class SimulatorMidiHandler : public MidiHandler, private SharedThreadTimer
{
public:
    static constexpr int32_t pollMs = 20;

    explicit SimulatorMidiHandler(Context& context);
    ~SimulatorMidiHandler() override;

    /** Audio thread: notes the change; allocates nothing, takes no lock. */
    void programChange(const MidiMessage& message) override;
    bool handleSysEx(const MidiMessage&) override { return false; }

private:
    /** What a queued change needs; it outlives the handler. */
    struct State
    {
        explicit State(Context& owner) : context(owner) {}
        Context& context;
        /** Held while a change is carried out; closed once the handler is gone. */
        std::mutex lock;
        bool closed = false;
    };

    /** Timer thread: hands the noted change to the background task queue. */
    void timerCallback() override;
    /** Background task thread: the program change of the tracks. */
    static void apply(Context& context, int channel, int number);

    Context& context;
    /** The noted change, channel << 8 | number; -1 when none. */
    std::atomic<int32_t> pending{-1};
    std::shared_ptr<State> state;
};

} // namespace Testing
} // namespace Calypter
