#pragma once

#include "Context/CostRecord.h"
#include "Context/FixedMixerCostAllocationTracker.h"
#include "Parameter/Modulation/DelayedActivationBase.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Shared/QftStateMachine.h"
#include "Performance/Shared/SoundingDataView.h"
#include "Performance/Voices/SoundingDataOwner.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

class ChannelValues;
class Context;
class MidiMessage;
class PerformanceServices;
class MixerMidiControl;
class Program;
class Track;
class TrackEffectRack;

/** The run-time data that makes a track's sound: a sound-transition
    machine, its delayed activation, the program it plays (an instrument
    track's; none for audio and aux tracks) and the effect rack whose slots
    count for it (neither owned; both outlive it).

    Before it may sound it claims the track's fixed mixer cost (4000) and one
    of the engine's mixer channels (start); when no channel is free it waits
    (activation pending) and activates on the first block at which the cost
    is committed and a channel held; a refused cost switches its track off.

    Activation states: 0 inactive, 1 activation pending, 2 active,
    3 deactivation pending; the engine's track-data passes reach it only in
    states 2 and 3. The cost and channel bookkeeping runs under the
    sound-transition lock, only tried on the sub-rate side (a busy lock
    leaves the state for the next block). */
class SoundingTrackData : public QftStateMachine, public DelayedActivationBase, public SoundingDataView
{
public:
    /** The channel values of one sounding data (the primary or the
        secondary record): the controllers come from the track's own channel
        values while its "Enable Other Controllers" is on, the damper while
        its "Enable Damper" is on, else from the shared prototype. */
    class SoundingTrackDataChannelValuesBase : public ChannelValues
    {
    public:
        SoundingTrackDataChannelValuesBase(SoundingDataOwner& track, bool secondary);
        /** The same for a track that may be null: without one, the
            prototype's values with both switches on. */
        SoundingTrackDataChannelValuesBase(Context& context, SoundingDataOwner* track, bool secondary);
        bool isSecondarySet() const { return getValueSetSelector(); }
        /** Applies the track's two switches again. */
        void refreshFlags(SoundingDataOwner& track);
        /** The data's track: 2 when the data is not active or its "Enable" is off. */
        int32_t getOwningTrackState() const override;
        /** switchOffForInsufficientCost of the data's track. */
        bool switchOffOwningTrack() const override;
        /** Of the data's program. */
        float getPitchLfoFrequencyMacro() const override;
    };

    /** The fixed mixer cost a sounding track claims. */
    static constexpr int32_t fixedMixerCost = 4000;

    /** startMode 1 starts the sound-transition machine at once; track (may
        be null) is switched off when the cost is refused and has its
        performance's routing refreshed. */
    SoundingTrackData(Context& context, Program& program, int startMode = 0, SoundingDataOwner* track = nullptr);
    /** Data of track without a program; rack (may be null) is the rack
        whose insert effects count for it. */
    SoundingTrackData(SoundingDataOwner& track, TrackEffectRack* rack, int startMode);
    /** Data of track playing program (may be null), with rack. */
    SoundingTrackData(SoundingDataOwner& track, Program* program, TrackEffectRack* rack, int startMode);
    /** Gives back what it holds. */
    ~SoundingTrackData() override;

    /** Null for data without a program (audio and aux tracks). */
    Program* getProgram() const { return program; }
    Track* getTrack() const { return track; }
    TrackEffectRack* getEffectRack() const { return effectRack; }
    /** The performance of the data's track; null without one. */
    PerformanceServices* getPerformanceServices() const;
    /** The performance's slot among the engine's performance slots; -1 for none. */
    int32_t getPerformanceSlotIndex() const final;
    /** The channel values the program's notes and modulators read; none here. */
    const ChannelValues* getChannelValues() const override { return nullptr; }
    SoundingTrackData& asSoundingTrackData() final { return *this; }

    /** Activation state 2 or 3. */
    bool isActive() const { return isActivated(); }

    /** The data becomes its track's current sound: reserves the fixed mixer
        cost (refused: the track is switched off and false comes back), asks
        the sound-transition manager to end transitions when the waiting data
        already use up the free channels, counts itself waiting, then
        activates at once or, when a channel or the cost must wait, in a
        later block. Not on the sub-rate side. */
    bool start(bool flag);
    using QftStateMachine::start;
    bool getStartFlag() const { return startFlag; }
    /** Once per block on the sub-rate side: a switched-away data stops
        waiting; the activation step; the sound-transition step. */
    virtual void updateSubRate();
    /** Once per block after the effects: the data's input routing in its
        mixer channel record; nothing here. */
    virtual void updateInputRouting() {}

    /** Commits the cost and takes a channel when it holds none (tried lock
        on the sub-rate side); whether both are held. */
    bool isReadyToActivate() override;
    /** Claims what it still lacks and has the performance's routing rebuilt. */
    void activate() override;
    /** Gives the channel, the waiting count and the cost back; then inactive
        and the sound-transition machine idle. */
    void deactivate() override;
    /** Taken out of its track on the processing thread (between blocks) to
        be deleted elsewhere: what the engine's threads use of it goes back
        here (derived data: their voices). The channel, the waiting count and
        the cost go back when the sound-transition lock can be had at once,
        else at deletion; then inactive. */
    virtual void leaveEngine();

    const FixedMixerCostAllocationTracker& getCostTracker() const { return costTracker; }

    /** The mixer channel it writes, or -1 while it holds none. Any thread. */
    int32_t getMixerChannel() const final { return mixerChannel.load(std::memory_order_relaxed); }
    const std::atomic<int32_t>& getMixerChannelSource() const final { return mixerChannel; }
    void setMixerChannel(int32_t channel) { mixerChannel.store(channel, std::memory_order_relaxed); }
    /** Holds a mixer channel or waits for one. */
    bool isSounding() const { return getMixerChannel() != -1 || isWaitingForChannel(); }
    /** Counted among the data waiting for a mixer channel. */
    bool isWaitingForChannel() const { return waitingForChannel.load(std::memory_order_relaxed); }

    /** A channel message of the track, on the engine's block thread: an
        active data whose sound was switched away and that nothing holds any
        more begins its hold. Derived data take the message first. */
    virtual void receiveMidiMessage(const MidiMessage& message);
    /** The key-downs of note that the data still holds: notes started and
        not yet ended by a note-off; none here. */
    virtual int32_t countKeysDown(int32_t /*note*/) const { return 0; }
    /** The track's channel values went back to the prototype; nothing here. */
    virtual void resetChannelValues() {}
    /** Ends the notes it sounds and forgets their keys (a panic); nothing here. */
    virtual void clearNoteState() {}
    /** All sound off: every voice it sounds ends at once, whatever holds
        it (key, pedal or Hold); nothing here. */
    virtual void allSoundOff() {}
    /** The performance releases the voices of its instrument tracks: every
        voice not yet released, and the track's arpeggiator restarts its
        pattern; nothing here. */
    virtual void releaseAllVoices() {}
    /** The track's "Enable Damper" and "Enable Other Controllers" changed; nothing here. */
    virtual void refreshChannelFlags() {}
    /** The primary channel values are copied into the secondary ones; nothing here. */
    virtual void copyChannelValues() {}
    /** The channel-value records of the data (modulation data); null here. */
    virtual ChannelValues* getPrimaryChannelValues() { return nullptr; }
    virtual ChannelValues* getSecondaryChannelValues() { return nullptr; }
    /** The track's mixer switches for controllers 7, 10 and 11; null here. */
    virtual MixerMidiControl* getMixerMidiControl() const { return nullptr; }
    /** The data's gain as a linear factor; 1 here. */
    virtual float getVolumeGain() const { return 1.0f; }
    /** The data is an audio or aux track's own (SoundingAudioTrackData):
        the track's per-block steps call its operations directly. */
    bool isAudioTrackData() const { return audioTrackData; }

    /** The fixed mixer cost held. */
    CostRecord getResourceCost() const override;
    /** 1 while it holds a mixer channel or waits for one. */
    int32_t getNumBuses() const override { return isSounding() ? 1 : 0; }
    /** The rack's insert effects that hold or wait for a processing slot. */
    int32_t getNumEffectSlots() const override;
    /** The program's patches that hold a patch slot. */
    int32_t getNumPatchSlots() const override;

protected:
    /** Set by SoundingAudioTrackData's constructor only. */
    bool audioTrackData = false;

private:
    /** The bookkeeping of deactivate; false (nothing changed) when only
        tried and the lock was busy. */
    bool giveBack(bool tryOnly);
    /** isReadyToActivate with the lock held. */
    bool claim();
    void routingChanged();

    Program* program;
    SoundingDataOwner* owner;
    Track* track;
    TrackEffectRack* effectRack = nullptr;
    FixedMixerCostAllocationTracker costTracker{"SoundingTrackData"};
    bool startFlag = false;
    /** Inside the sub-rate activation step: the lock is only tried. */
    bool onSubRate = false;
    std::atomic<int32_t> mixerChannel{-1};
    std::atomic<bool> waitingForChannel{false};
};

} // namespace Calypter
