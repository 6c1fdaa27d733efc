#pragma once

#include "Bank/PCM/MultiSampleSelectorParameterDescriptor.h"
#include "Bank/PCM/StartOffsetParameterDescriptor.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/ReadOnlyBoolParameter.h"
#include "Parameter/UuidParameter.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZoneBase.h"

#include <atomic>
#include <mutex>

namespace Calypter
{

/** A velocity layer that plays one multisample: "MultiSample" (its UUID),
    "Has Reverse Sample", "Channel Select", "Start Offset", "Alternate Start
    Offset" and "Reverse One-Shot" after the base children.

    The UUID resolves through the context's sample banks to a multisample of
    an open bank (or to none: the zone then accepts no velocity). While the
    bank keeps its precache unloaded the zone keeps its samples' starts
    cached: each acquisition takes one reference per needed start cache of
    every key-zone sample, for the start offsets and reverse flag current
    then; those references are given back with the same values before the
    UUID, a start offset or the reverse flag changes (also when a message is
    read), and taken again for the new values afterwards.

    Edit side; the recursive lock guards the multisample, the acquisitions
    and the cache calls. Voice code reads the plain values without it. */
class MultiSampleSetVelocityZone : public TypedStorableObjectBase<ZarvProtocolMessage::MultiSampleSet_VelocityZone,
                                                                 MultiSampleSetVelocityZoneBase>
{
public:
    explicit MultiSampleSetVelocityZone(const std::string& name = "Multisample Velocity Zone");
    /** Gives every acquisition back (the caches kept idle), then leaves its children. */
    ~MultiSampleSetVelocityZone() override;

    std::string getTypeNamePrefix() const override { return "MultiSample Zone "; }
    /** The base rule, a resolved multisample, no reverse sample and "Reverse One-Shot" off. */
    bool acceptsVelocity(int32_t velocity) const override;
    const MultiSampleBase* getMultiSample() const override { return multiSample.load(); }
    int32_t getStartOffset() const override { return startOffset.getStoredValue(); }
    int32_t getAlternateStartOffset() const override { return alternateStartOffset.getStoredValue(); }
    bool isReverseOneShot() const override { return reverseOneShot.isOn(); }
    /** "Channel Select" while it is enabled, else 0. */
    int32_t getChannelSelect() const override;
    bool hasReverseSample() const override { return hasReverse.isOn(); }
    /** "Channel Select" enabled and 0. */
    bool playsBothChannels() const override;
    bool keepsSampleStartsCached() const override { return keepsStartsCached.load(); }
    /** Not forced: one acquisition. Forced: the multisample resolved and
        updated again, then, with a running owner, one acquisition with its
        listener. */
    void acquireSampleStarts(PoolObject::LoadStatusListener* listener, bool force) override;
    /** Gives one acquisition back. */
    void releaseSampleStarts() override;
    /** Lets go of the unreferenced caches of the current choice. */
    void releaseUnusedStartCaches();

    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;

    void onChildValueAboutToChange(Object* child, ParameterValue& newValue) override;
    void onParameterChanged(ServerObject* child) override;
    void onChildValueSuggested(ServerObject* child, const ParameterValue& value) override;

    UuidParameter& getMultiSampleParameter() { return multiSampleUuid; }
    IntParameter& getChannelSelectParameter() { return channelSelect; }
    IntParameter& getStartOffsetParameter() { return startOffset; }
    IntParameter& getAlternateStartOffsetParameter() { return alternateStartOffset; }
    BoolParameter& getReverseOneShotParameter() { return reverseOneShot; }
    ReadOnlyBoolParameter& getHasReverseSampleParameter() { return hasReverse; }
    StartOffsetParameterDescriptor& getStartOffsetDescriptor() { return startOffsetDescriptor; }
    /** Acquisitions held. */
    int32_t getNumAcquisitions() const;

private:
    /** The UUID, the start offsets and the reverse flag: the four that choose the caches. */
    bool isPlaybackParameter(const Object* child) const;
    void resolveMultiSample();
    /** After a resolution: flags, enablement, offsets, then reacquire
        acquisitions again (at least one with a running owner). */
    void updateFromMultiSample(int32_t reacquire);
    /** One acquisition for the current values. */
    void acquireStartCaches(PoolObject::LoadStatusListener* listener);
    /** One acquisition back, with the values it was taken with. */
    void releaseStartCaches(bool keep);
    /** Every acquisition back; the multisample forgotten. Returns how many were given back. */
    int32_t dropMultiSample(bool keep);

    StartOffsetParameterDescriptor startOffsetDescriptor{"MultiSample Set Velocity Zone Start Offset"};
    MultiSampleSelectorParameterDescriptor multiSampleDescriptor{*this};
    UuidParameter multiSampleUuid{"MultiSample"};
    ReadOnlyBoolParameter hasReverse{"Has Reverse Sample"};
    IntParameter channelSelect{"Channel Select"};
    IntParameter startOffset{"Start Offset"};
    IntParameter alternateStartOffset{"Alternate Start Offset"};
    BoolParameter reverseOneShot{"Reverse One-Shot"};

    std::atomic<const MultiSampleBase*> multiSample{nullptr};
    std::atomic<bool> keepsStartsCached{false};
    int32_t acquisitions = 0;
    /** The choice the held acquisitions were taken with. */
    int32_t heldStartOffset = 0;
    int32_t heldAlternateStartOffset = 0;
    bool heldReverse = false;
    /** Acquisitions given back by a drop that a change takes again. */
    int32_t pendingReacquire = 0;
    bool reading = false;
    mutable std::recursive_mutex lock;
};

} // namespace Calypter
