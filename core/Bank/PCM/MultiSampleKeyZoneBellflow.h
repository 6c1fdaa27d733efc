#pragma once

#include "Bank/PCM/MultiSampleKeyZoneBase.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** A key zone of a legacy upload bank: the fields of its 22-byte record in
    host order and the values derived when the record was applied. Filled
    by the upload session on its thread; voices read it without a lock. */
class MultiSampleKeyZoneBellflow : public MultiSampleKeyZoneBase
{
public:
    struct Record
    {
        uint16_t sampleIndex = 0;
        uint8_t channelSelect = 0;
        uint8_t topKey = 0;
        uint8_t originalKey = 0;
        uint8_t zoneFlags = 0;
        int16_t tuneCents = 0;
        int8_t levelByte1 = 0;
        uint8_t extraCentred = 0;
        std::array<int8_t, 6> extraBytes{};
        int8_t tuneTenths = 0;
        int8_t levelByte2 = 0;
    };

    Record record;
    int32_t bottomKey = 0;
    std::array<float, 2> levelPercent{};
    std::array<float, 7> extraValues{};

    int32_t getTune() const override { return record.tuneCents * 10 + record.tuneTenths; }
    int32_t getOriginalKey() const override { return record.originalKey; }
    int32_t getBottomKey() const override { return bottomKey; }
    int32_t getTopKey() const override { return record.topKey; }
    bool isFixedPitch() const override { return (record.zoneFlags & 1) != 0; }
    void getLevels(float& first, float& second) const override;
    int32_t getExtra0() const override { return extra(0); }
    int32_t getExtra1() const override { return extra(1); }
    int32_t getExtra2() const override { return extra(2); }
    int32_t getExtra3() const override { return extra(3); }
    int32_t getExtra4() const override { return extra(4); }
    int32_t getExtra5() const override { return extra(5); }
    int32_t getExtra6() const override { return extra(6); }
    /** 0 original, 1 left, 2 right; a stored value above 2 reads as 0. */
    int32_t getChannelSelect() const override { return record.channelSelect <= 2 ? record.channelSelect : 0; }
    bool hasExtras() const override { return true; }

private:
    /** The value rounded to the nearest integer, halves away from zero. */
    int32_t extra(int index) const;
};

} // namespace Calypter
