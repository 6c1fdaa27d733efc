#pragma once

#include "Bank/PCM/MultiSampleKeyZoneBase.h"

namespace Calypter
{

namespace Flat
{
struct KeyZone;
}

/** A key zone of a flat bank: its KeyZone table read in place. Tunings and
    extras are rounded to the nearest integer (halves away from zero). */
class MultiSampleKeyZoneFlat : public MultiSampleKeyZoneBase
{
public:
    MultiSampleKeyZoneFlat() = default;

    void bind(const Flat::KeyZone* zone, SampleBase* zoneSample)
    {
        table = zone;
        setSample(zoneSample);
    }

    /** tune (cents) × 10. */
    int32_t getTune() const override;
    int32_t getOriginalKey() const override;
    int32_t getBottomKey() const override;
    int32_t getTopKey() const override;
    bool isFixedPitch() const override;
    void getLevels(float& first, float& second) const override;
    int32_t getExtra0() const override { return extra(0); }
    int32_t getExtra1() const override { return extra(1); }
    int32_t getExtra2() const override { return extra(2); }
    int32_t getExtra3() const override { return extra(3); }
    int32_t getExtra4() const override { return extra(4); }
    int32_t getExtra5() const override { return extra(5); }
    int32_t getExtra6() const override { return extra(6); }
    /** 0, 1 or 2; a stored value above 2 reads as 0. */
    int32_t getChannelSelect() const override;
    bool hasExtras() const override;

private:
    int32_t extra(int index) const;

    const Flat::KeyZone* table = nullptr;
};

} // namespace Calypter
