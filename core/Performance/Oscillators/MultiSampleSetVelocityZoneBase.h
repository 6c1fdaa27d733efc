#pragma once

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Object/ServerObject.h"
#include "Parameter/IntParameter.h"
#include "Parameter/SlopedDiscreteRange.h"
#include "Pool/PoolObject.h"

#include <array>
#include <cstdint>
#include <string>

namespace Calypter
{

class MultiSampleBase;
class Voice;
struct PcmOscInitOverrides;

/** One velocity layer of a multisample set: the velocities it answers
    ("Velocity Zone", with fades around its fade starts), its "Level"
    (0-100 %) and "Detune" (cents), and what sounds: one multisample or one
    wave sequence (the derived zone kinds).

    Edited on the edit side; voice code reads the plain values (levels,
    weights, flags) without a lock. */
class MultiSampleSetVelocityZoneBase : public ServerObject
{
public:
    using Message = ZarvProtocolMessage::MultiSampleSet_VelocityZone;

    explicit MultiSampleSetVelocityZoneBase(const std::string& name);
    ~MultiSampleSetVelocityZoneBase() override;

    virtual std::string getTypeNamePrefix() const { return std::string(); }
    /** bottom <= v <= top and "Level" not 0. */
    virtual bool acceptsVelocity(int32_t velocity) const;
    virtual const MultiSampleBase* getMultiSample() const { return nullptr; }
    /** Start-offset choices (StartOffsetParameterDescriptor values). */
    virtual int32_t getStartOffset() const { return 0; }
    virtual int32_t getAlternateStartOffset() const { return getStartOffset(); }
    virtual bool isReverseOneShot() const { return false; }
    /** PcmOscChannelSelectType of a stereo sample. */
    virtual int32_t getChannelSelect() const { return 0; }
    virtual bool hasReverseSample() const = 0;
    virtual bool playsBothChannels() const { return true; }
    virtual bool keepsSampleStartsCached() const { return false; }
    /** Takes the start caches of the zone's samples; nothing here. */
    virtual void acquireSampleStarts(PoolObject::LoadStatusListener* /*listener*/, bool /*force*/) {}
    /** Gives one acquisition back; nothing here. */
    virtual void releaseSampleStarts() {}
    /** A zone whose steps drive its voices (a wave sequence) answers true:
        the voice becomes one of its note's oscillator voices and record names
        the step it starts with (a refused voice keeps no block and record
        stays as it came). False here: the zone plays its multisample itself. */
    virtual bool startSequencedVoice(Voice& /*voice*/, PcmOscInitOverrides& /*record*/) { return false; }

    virtual void writeToMessage(Message& message) const = 0;
    virtual void readFromMessage(const Message& message) = 0;

    /** w = weight of the velocity x "Level" x 0.01: {w x (1 + left),
        w x (1 + right), 0, 0}; left and right are the key zone's level
        offsets already divided by 100. Any thread. */
    std::array<float, 4> getGains(int32_t velocity, float left, float right) const;

    /** level_percent, detune_cents and velocity_zone. */
    void writeBaseToMessage(Message& message) const;
    /** The same back; an absent range reads as the default range. */
    void readBaseFromMessage(const Message& message);

    /** The start-cache load listener of the voice-model patch that owns the
        zone while it runs (state 2 or 3); null otherwise. */
    PoolObject::LoadStatusListener* findLoadListenerHost() const;

    IntParameter& getLevel() { return level; }
    IntParameter& getDetune() { return detune; }
    SlopedDiscreteRange& getVelocityZone() { return velocityZone; }
    /** "Level" in percent. Any thread. */
    int32_t getLevelPercent() const { return level.getStoredValue(); }
    /** "Detune" in cents. Any thread. */
    int32_t getDetuneCents() const { return detune.getStoredValue(); }

protected:
    IntParameter level;
    IntParameter detune;
    SlopedDiscreteRange velocityZone;
};

} // namespace Calypter
