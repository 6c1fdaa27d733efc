#pragma once

#include "Bank/PCM/MultiSampleSelectorParameterDescriptor.h"
#include "Bank/PCM/StartOffsetParameterDescriptor.h"
#include "Object/StorableServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ReadOnlyBoolParameter.h"
#include "Parameter/UuidParameter.h"
#include "Pool/PoolObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Calypter
{

class MultiSampleBase;

/** A step of a wave sequence's sample lane: which multisample plays for the
    length of the step and how. Children after "Probability": "MultiSample",
    "Channel Select", "Start Offset", "Reverse One-Shot", "Octave",
    "Transpose", "Tune", "Trim", "Has Reverse Sample", "Fixed Pitch".

    The UUID resolves through the context's open sample banks. The step keeps
    "Start Offset", "Channel Select" and "Has Reverse Sample" in line with
    what the multisample offers, and while it is retained (its program patch
    runs, or its sequencer retains it for a track) it holds one reference per
    key-zone sample on the start data of its start offset and direction.
    Those references go back with the values they were taken with before the
    UUID, the start offset or the direction changes.

    Threads: edits and messages on the editing thread; retain and release
    also from the sequencer's callers. The recursive mutex guards resolution,
    state updates, retain and release. Synthesis threads never take it: they
    read the resolved multisample, published as an atomic pointer, and the
    plain parameter values. */
class XR9Step : public StorableServerObject<ZarvProtocolMessage::XR9Step, RhythmicStepGeneratorStepBase>
{
public:
    using Message = ZarvProtocolMessage::XR9Step;

    /** Release options: give the start data back at once, or keep it idle. */
    static constexpr int32_t releaseAtOnce = 0;
    static constexpr int32_t releaseKeepIdle = 1;

    explicit XR9Step(const std::string& name = std::string());
    /** Releases and forgets with the current choice (option 1). */
    ~XR9Step() override;

    void writeToMessage(Message& message) const override;
    /** Under the updating flag; a new UUID releases and forgets the old one
        first, a changed start offset or direction releases the old start
        data; then the sample state is updated. */
    void readFromMessage(const Message& message) override;

    void onChildValueAboutToChange(Object* child, ParameterValue& newValue) override;
    void onParameterChanged(ServerObject* child) override;
    void onChildValueSuggested(ServerObject* child, const ParameterValue& value) override;

    // --- Sample state (editing side and the sequencer's callers) ------------
    /** Retains the start data of the current choice with the listener (one
        reference more) when resolved and retain is required. */
    void retainSampleStarts(PoolObject::LoadStatusListener* listener);
    /** Drops the resolved multisample when clear is set, resolves again and updates the state. */
    void refreshSampleState(bool clear);
    /** One reference back for the given start offset and direction, when retained. */
    void releaseSampleStarts(int32_t startOffset, bool reverse, int32_t option);
    /** Every reference back for the given start offset and direction, then
        the multisample forgotten; answers how many were given back. */
    int32_t releaseAndForget(int32_t startOffset, bool reverse, int32_t option);
    bool requiresRetain() const { return retainRequired.load(); }
    bool hasReverseSample() const { return hasReverse.isOn(); }
    int32_t getRetainCount() const;

    // --- Voice side (any thread; no lock, no allocation) --------------------
    /** The resolved multisample of an open bank, or null. */
    const MultiSampleBase* getResolvedMultiSample() const { return resolved.load(std::memory_order_acquire); }
    /** "Channel Select" while it is enabled, else 0 ("Stereo"). */
    int32_t getEffectiveChannelSelect() const
    {
        return channelSelect.isEnabled() ? channelSelect.getStoredValue() : 0;
    }

    UuidParameter& getMultiSampleParameter() { return multiSampleUuid; }
    IntParameter& getChannelSelect() { return channelSelect; }
    IntParameter& getStartOffset() { return startOffset; }
    BoolParameter& getReverseOneShot() { return reverseOneShot; }
    IntParameter& getOctave() { return octave; }
    IntParameter& getTranspose() { return transpose; }
    IntParameter& getTune() { return tune; }
    IntParameter& getTrim() { return trim; }
    ReadOnlyBoolParameter& getHasReverseSample() { return hasReverse; }
    IntParameter& getFixedPitch() { return fixedPitch; }
    const IntParameter& getOctave() const { return octave; }
    const IntParameter& getTranspose() const { return transpose; }
    const IntParameter& getTune() const { return tune; }
    const IntParameter& getTrim() const { return trim; }
    const IntParameter& getFixedPitch() const { return fixedPitch; }
    const IntParameter& getStartOffset() const { return startOffset; }
    const BoolParameter& getReverseOneShot() const { return reverseOneShot; }
    StartOffsetParameterDescriptor& getStartOffsetDescriptor() { return startOffsetDescriptor; }

private:
    bool isSampleChoice(const Object* child) const;
    void resolve();
    void updateSampleState();
    void releaseLocked(int32_t offset, bool reverse, int32_t option);
    /** Every reference back for the values; the multisample stays. */
    int32_t releaseAll(int32_t offset, bool reverse, int32_t option);
    /** The state update, then as many retains as released gave back and it did not take again. */
    void updateAndRetake(int32_t released);

    MultiSampleSelectorParameterDescriptor multiSampleDescriptor{*this};
    StartOffsetParameterDescriptor startOffsetDescriptor{"MultiSample Set Velocity Zone Start Offset"};

    UuidParameter multiSampleUuid{"MultiSample"};
    IntParameter channelSelect{"Channel Select"};
    IntParameter startOffset{"Start Offset"};
    BoolParameter reverseOneShot{"Reverse One-Shot"};
    IntParameter octave{"Octave"};
    IntParameter transpose{"Transpose"};
    IntParameter tune{"Tune"};
    IntParameter trim{"Trim"};
    ReadOnlyBoolParameter hasReverse{"Has Reverse Sample"};
    IntParameter fixedPitch{"Fixed Pitch"};

    std::atomic<const MultiSampleBase*> resolved{nullptr};
    bool updating = false;
    std::atomic<bool> retainRequired{false};
    int32_t retainCount = 0;
    /** References given back before a change, taken again after it. */
    int32_t pendingRetake = 0;
    PoolObject::LoadStatusListener* lastListener = nullptr;
    mutable std::recursive_mutex lock;
};

} // namespace Calypter
