#pragma once

#include "Context/CostRecord.h"
#include "Performance/QftStateMachine.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

class ChannelValues;
class Context;
class MidiMessage;
class Program;

/** The run-time data that makes a track's sound with one program: a
    sound-transition machine, its delayed activation and the program it
    plays (not owned; the program outlives it).

    Activation states: 0 inactive, 1 activation pending, 2 active,
    3 deactivation pending; the engine's track-data passes reach it only in
    states 2 and 3. The state is atomic: the audio threads read it. */
class SoundingTrackData : public QftStateMachine
{
public:
    /** startMode 1 starts the sound-transition machine at once. */
    SoundingTrackData(Context& context, Program& program, int startMode = 0);
    ~SoundingTrackData() override;

    Program& getProgram() const { return program; }
    /** The channel values the program's notes and modulators read; none here. */
    virtual const ChannelValues* getChannelValues() const { return nullptr; }

    int32_t getActivationState() const { return activationState.load(std::memory_order_relaxed); }
    void setActivationState(int32_t state) { activationState.store(state, std::memory_order_relaxed); }
    /** Activation state 2 or 3. */
    bool isActive() const;

    /** The mixer channel it writes, or -1 while it holds none. Any thread. */
    int32_t getMixerChannel() const { return mixerChannel.load(std::memory_order_relaxed); }
    void setMixerChannel(int32_t channel) { mixerChannel.store(channel, std::memory_order_relaxed); }

    /** A channel message of the track, on the engine's block thread; nothing here. */
    virtual void receiveMidiMessage(const MidiMessage& message);

    /** No cost, buses or effect slots of its own yet. */
    CostRecord getResourceCost() const override { return CostRecord(); }
    int32_t getNumBuses() const override { return 0; }
    int32_t getNumEffectSlots() const override { return 0; }
    /** The program's patches that hold a patch slot. */
    int32_t getNumPatchSlots() const override;

private:
    Program& program;
    std::atomic<int32_t> activationState{0};
    std::atomic<int32_t> mixerChannel{-1};
};

} // namespace Calypter
