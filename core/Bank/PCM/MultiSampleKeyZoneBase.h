#pragma once

#include <cstdint>

namespace Calypter
{

class SampleBase;

/** One key zone of a multisample: the notes from getBottomKey to getTopKey
    play its sample. Tunings in tenths of a cent. Read-only. */
class MultiSampleKeyZoneBase
{
public:
    MultiSampleKeyZoneBase() = default;
    virtual ~MultiSampleKeyZoneBase() = default;

    MultiSampleKeyZoneBase(const MultiSampleKeyZoneBase&) = delete;
    MultiSampleKeyZoneBase& operator=(const MultiSampleKeyZoneBase&) = delete;

    virtual int32_t getTune() const = 0;
    /** MIDI note of the recorded pitch. */
    virtual int32_t getOriginalKey() const = 0;
    virtual int32_t getBottomKey() const = 0;
    virtual int32_t getTopKey() const = 0;
    virtual bool isFixedPitch() const = 0;
    /** Two level factors (percent / 100); 0 where absent. */
    virtual void getLevels(float& first, float& second) const = 0;
    virtual int32_t getExtra0() const = 0;
    virtual int32_t getExtra1() const = 0;
    virtual int32_t getExtra2() const = 0;
    virtual int32_t getExtra3() const = 0;
    virtual int32_t getExtra4() const = 0;
    virtual int32_t getExtra5() const = 0;
    virtual int32_t getExtra6() const = 0;
    /** 0 original, 1 left, 2 right. */
    virtual int32_t getChannelSelect() const = 0;
    virtual bool hasExtras() const = 0;

    /** The sample the zone plays (set by the bank). */
    SampleBase* getSample() const { return sample; }
    void setSample(SampleBase* zoneSample) { sample = zoneSample; }

protected:
    SampleBase* sample = nullptr;
};

} // namespace Calypter
