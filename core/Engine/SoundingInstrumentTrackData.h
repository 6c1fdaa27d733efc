#pragma once

#include "Performance/ProgramPatchBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

class Context;
class MidiMessage;
class Program;
class TimbreVoiceAllocator;

/** The run-time data of one sounding instrument track: its program, its
    activation, the keys held down in the order pressed, its stored sustain
    and sostenuto values and its level. It owns the track's voice allocator
    and hands it every channel message after updating its own state.

    Used on the engine's block thread (MIDI handling and control work);
    allocates nothing after construction. */
class SoundingInstrumentTrackData
{
public:
    static constexpr int maxHeldKeys = 128;

    /** Makes the track's allocator, bound to this track data. */
    SoundingInstrumentTrackData(Context& context, Program& program);
    ~SoundingInstrumentTrackData();
    SoundingInstrumentTrackData(const SoundingInstrumentTrackData&) = delete;
    SoundingInstrumentTrackData& operator=(const SoundingInstrumentTrackData&) = delete;

    Context& getContext() const { return context; }
    Program& getProgram() const { return program; }
    TimbreVoiceAllocator& getVoiceAllocator() const { return *allocator; }

    /** 1 activated, not yet sounding; 2 and 3 sounding; MIDI reaches the
        allocator in states 1-3. */
    int32_t getActivationState() const { return activationState; }
    void setActivationState(int32_t state) { activationState = state; }
    /** The two sound-transition flags of the track's performance (not owned); null for none. */
    void setTransitionFlags(const ProgramPatchBase::TransitionFlags* flags) { transitionFlags = flags; }
    bool isSoundTransitionPending() const;

    /** Updates the held keys, the stored controllers 64 and 66 and the last
        velocity, then passes the message to the allocator (states 1-3). */
    void receiveMidiMessage(const MidiMessage& message);

    int getNumHeldKeys() const { return numHeldKeys; }
    /** The held keys in the order pressed (a key once per press). */
    int getHeldKey(int index) const { return heldKeys[static_cast<size_t>(index)]; }
    bool isKeyHeld(int key) const;
    int32_t getController64() const { return controller64; }
    int32_t getController66() const { return controller66; }
    int32_t getLastVelocity() const { return lastVelocity; }
    float getLevelFactor() const { return levelFactor; }
    void setLevelFactor(float factor) { levelFactor = factor; }

    /** The track's last voice has ended: a waiting sound transition goes on. */
    void lastVoiceEnded() { ++lastVoiceEndedCount; }
    int32_t getLastVoiceEndedCount() const { return lastVoiceEndedCount; }

private:
    Context& context;
    Program& program;
    std::unique_ptr<TimbreVoiceAllocator> allocator;
    int32_t activationState = 2;
    const ProgramPatchBase::TransitionFlags* transitionFlags = nullptr;
    std::array<uint8_t, maxHeldKeys> heldKeys{};
    int numHeldKeys = 0;
    int32_t controller64 = 0;
    int32_t controller66 = 0;
    int32_t lastVelocity = 100;
    float levelFactor = 1.0f;
    int32_t lastVoiceEndedCount = 0;
};

} // namespace Calypter
