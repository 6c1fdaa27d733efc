#pragma once

#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "Performance/Voices/VoiceResources.h"
#include "SubRate/Midi/MidiNotes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

class Context;
class MidiMessage;
class PerformanceSoundServices;
class Program;
struct StealRequest;
class TimbreVoiceAllocator;

/** The run-time data that sounds one program of an instrument track: two
    channel-value sets (the input set takes the track's messages, the
    processing set is its copy for the block), the program (shared: an older
    program keeps sounding in its data while the track plays a new one), the
    track's voice allocator and a program block for the program's modulation.
    It also keeps what the allocator reads of the channel: the keys held in
    the order pressed, the stored controllers 64 and 66, the last velocity
    and a level factor.

    Its delayed activation (0 inactive, 1 pending, 2 active, 3 deactivation
    pending) attaches the program when it activates and detaches it when it
    deactivates; MIDI reaches the allocator in states 1-3 only. As a sound in
    transition it is released when the allocator has no voice, or when the
    input set holds no key, its damper is below 80 and controller 66 below 64.

    Built and deleted off the processing thread (deletion under the context's
    write lock); everything else runs on the engine's processing thread and
    allocates nothing. */
class SoundingInstrumentTrackData : public SoundingTrackData
{
public:
    static constexpr int maxHeldKeys = MidiNote::count;

    /** A channel-value set of the data: as modulation data it answers the
        allocator's sounding voices, the track's performance, the program
        block and the data. */
    class SoundingInstrumentTrackDataChannelValues : public SoundingTrackDataChannelValuesBase
    {
    public:
        SoundingInstrumentTrackDataChannelValues(SoundingInstrumentTrackData& owner, bool secondary);
        int32_t getProgramVoiceCount() const override;
        const PerformanceSoundServices* getOwner() const override;
        const PerformanceServices* getPerformanceServices() const override;
        const void* getModulationState() const override;
        const SoundingTrackData* getSoundingTrackData() const override { return &owner; }

    private:
        SoundingInstrumentTrackData& owner;
    };

    /** Data of track playing program (shared with the track's container);
        startMode 1 starts the sound-transition machine at once. Inactive
        until started. */
    SoundingInstrumentTrackData(SoundingDataOwner& track, std::shared_ptr<Program> program, int startMode);
    /** Data of a program outside any track (allocator tests, benchmarks):
        active from the start; the program must outlive it. */
    SoundingInstrumentTrackData(Context& context, Program& program, int startMode = 0);
    /** Under the context's write lock the allocator lets go of the data and
        the program share is given up. */
    ~SoundingInstrumentTrackData() override;

    Context& getContext() const { return context; }
    /** The input set, which the program's notes and modulators read. */
    const ChannelValues* getChannelValues() const override { return &inputValues; }
    ChannelValues* getPrimaryChannelValues() override { return &inputValues; }
    ChannelValues* getSecondaryChannelValues() override { return &processingValues; }
    /** The program block field that the program sets while attached. */
    uint64_t& getProgramBlock() { return programBlock; }
    /** The program starts sounding on this data (Program::activate with
        flag) / stops (Program::deactivate). */
    void activateProgram(bool flag);
    void deactivateProgram();
    TimbreVoiceAllocator& getVoiceAllocator() const { return *allocator; }
    /** The two sound-transition flags of the track's performance (not owned); null for none. */
    void setTransitionFlags(const ProgramPatchBase::TransitionFlags* flags) { transitionFlags = flags; }
    bool isSoundTransitionPending() const;

    // --- Sounding track data ----------------------------------------------------------
    /** The base's activation, then the program attaches (with the start flag)
        and the allocator starts with the current pedals. */
    void activate() override;
    /** The allocator lets its clusters go, the program detaches, then the
        base's deactivation. */
    void deactivate() override;
    /** The allocator hands its clusters back to the voice pool and drops
        its waiting notes, the program detaches, then the base's. */
    void leaveEngine() override;
    /** The base's step, then the input set's block. */
    void updateSubRate() override;
    /** The input set takes the message, with the held keys, the stored
        controllers 64 and 66 and the last velocity; a waiting transition
        that is now released begins its hold; then the allocator gets the
        message (activation states 1-3). */
    void receiveMidiMessage(const MidiMessage& message) override;
    /** The larger of the presses of note among the held keys and the
        allocator's key-down clusters and waiting note-ons of note. */
    int32_t countKeysDown(int32_t note) const override;
    /** Both sets back to the prototype; while active, every voice is
        released and the pedals read again. */
    void resetChannelValues() override;
    /** Both sets' key pressures to 0; while active, every voice is released. */
    void clearNoteState() override;
    /** While active, the allocator frees the voices not yet sounding and
        damps the sounding ones. */
    void allSoundOff() override;
    /** Both sets take the track's receive switches; while active the
        allocator reads the pedals again. */
    void refreshChannelFlags() override;
    /** The processing set becomes a copy of the input set. */
    void copyChannelValues() override;
    /** The program's "Mixer MIDI Control". */
    MixerMidiControl* getMixerMidiControl() const override;
    /** The program's "Volume" v (tenths of a decibel) as 10^(v / 200); 0 at
        -850 and below. */
    float getVolumeGain() const override;

    /** Voices of the allocator; without countReleased only those not yet released. */
    int32_t countSoundingVoices(bool countReleased) const;
    /** The allocator releases every voice, then the track's arpeggiator
        restarts its pattern. */
    void releaseAllVoices() override;
    /** A waiting sound (state 2) begins its hold. */
    void holdIfWaiting();

    // --- Sound transition ------------------------------------------------------------
    /** Hands every cluster of the allocator's holding lists to the voice pool's release. */
    void releaseVoices(StealRequest& request) override;
    /** The base's cost and the program's, field by field. */
    CostRecord getResourceCost() const override;
    /** The program's patches that hold or wait for a patch slot. */
    int32_t getNumPatchSlots() const override;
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
    /** The held keys and stored pedals back to nothing held. */
    void forgetKeys();

    Context& context;
    const VoiceResources& voiceParts;
    /** The instrument track; null for data outside a track. */
    SoundingDataOwner* const trackOwner;
    SoundingInstrumentTrackDataChannelValues inputValues;
    SoundingInstrumentTrackDataChannelValues processingValues;
    std::shared_ptr<Program> sharedProgram;
    std::unique_ptr<TimbreVoiceAllocator> allocator;
    uint64_t programBlock = 0;
    const ProgramPatchBase::TransitionFlags* transitionFlags = nullptr;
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
