#pragma once

#include "Performance/ChannelValues.h"
#include "Performance/ProgramPatchBase.h"
#include "Performance/SoundingTrackData.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

class Context;
class MidiMessage;
class Program;
struct StealRequest;
class TimbreVoiceAllocator;

/** The run-time data of one sounding instrument track: its program, its
    activation, the keys held down in the order pressed, its stored sustain
    and sostenuto values and its level. It owns the track's voice allocator
    and hands it every channel message after updating its own state.

    Its activation starts at 2 (active); MIDI reaches the allocator in
    states 1-3. As a sound in transition it is released when the allocator
    has no voice, or when no key is held, the damper is below 80 and
    controller 66 below 64; it wants the hold while a voice sounds.

    Used on the engine's block thread (MIDI handling and control work);
    allocates nothing after construction. */
class SoundingInstrumentTrackData : public SoundingTrackData
{
public:
    static constexpr int maxHeldKeys = 128;

    /** Makes the track's allocator, bound to this track data; startMode 1
        starts the sound-transition machine. */
    SoundingInstrumentTrackData(Context& context, Program& program, int startMode = 0);
    ~SoundingInstrumentTrackData() override;

    Context& getContext() const { return context; }
    /** The track's channel values as the program reads them (controller 64
        decides "Damper Control"). */
    const ChannelValues* getChannelValues() const override { return &channelValues; }
    /** The program starts sounding on this data (Program::activate with
        flag) / stops (Program::deactivate). Edit side, between blocks. */
    void activateProgram(bool flag);
    void deactivateProgram();
    TimbreVoiceAllocator& getVoiceAllocator() const { return *allocator; }
    /** The two sound-transition flags of the track's performance (not owned); null for none. */
    void setTransitionFlags(const ProgramPatchBase::TransitionFlags* flags) { transitionFlags = flags; }
    bool isSoundTransitionPending() const;

    /** Updates the channel values, the held keys, the stored controllers 64 and 66 and the last
        velocity; a waiting transition that is now released begins its hold;
        then the allocator gets the message (activation states 1-3). */
    void receiveMidiMessage(const MidiMessage& message) override;

    // --- Sound transition ------------------------------------------------------------
    /** Hands every cluster of the allocator's holding lists to the voice pool's release. */
    void releaseVoices(StealRequest& request) override;
    bool isReleased() const override;
    bool wantsHoldAfterRelease() const override;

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
    std::unique_ptr<TimbreVoiceAllocator> allocator;
    const ProgramPatchBase::TransitionFlags* transitionFlags = nullptr;
    ChannelValues channelValues;
    bool programActive = false;
    std::array<uint8_t, maxHeldKeys> heldKeys{};
    int numHeldKeys = 0;
    int32_t controller64 = 0;
    int32_t controller66 = 0;
    int32_t lastVelocity = 100;
    float levelFactor = 1.0f;
    int32_t lastVoiceEndedCount = 0;
};

} // namespace Calypter
