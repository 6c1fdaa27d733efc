#pragma once

#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleCodec.h"
#include "Bank/PCM/SampleDataSourceBellflow.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** A sample of a legacy upload bank: the fields of its 86-byte record in
    host order, its own data source, the sample whose data it plays (or
    null) and the decoder states at its start positions. */
class SampleBellflow : public SampleBase
{
public:
    struct Record
    {
        uint32_t sampleRate = 0;
        int8_t loopTuneCents = 0;
        uint8_t flags = 0;
        uint8_t channels = 0;
        uint8_t bytesPerSample = 0;
        uint32_t start = 0;
        uint32_t additionalStart1 = 0;
        uint32_t loopStart = 0;
        uint32_t frameCount = 0;
        uint32_t reverseStart = 0;
        uint32_t reverseEnd = 0;
        std::array<uint32_t, 5> additionalStarts{};
        uint32_t startType7 = 0;
        uint32_t startType8 = 0;
        uint32_t dataOffset = 0;
        uint16_t fileIndex = 0;
        int8_t loopTuneTenths = 0;
        std::array<int16_t, 2> coefficients0{};
        int32_t gain0 = 0;
        std::array<int16_t, 2> coefficients1{};
        int32_t gain1 = 0;
        uint16_t sharedSampleIndex = 0xFFFF;
    };

    explicit SampleBellflow(SampleBankBase& bank);

    Record record;
    SampleDataSourceBellflow ownData;
    /** The sample whose own data this one plays; null: its own. */
    SampleBellflow* sharedSample = nullptr;
    SampleCodec::StartStateTable startStateTable{};

    bool sharesData() const override { return sharedSample != nullptr; }
    /** The shared sample's own data source, else this one's (never a chain). */
    SampleDataSourceBase* getDataSource() const override;
    bool isAvailable() const override { return true; }
    int32_t getLoopTune() const override { return record.loopTuneCents * 10 + record.loopTuneTenths; }
    bool isOneShot() const override { return (record.flags & 0x02) != 0; }
    bool isReverse() const override { return (record.flags & 0x04) != 0; }
    bool hasLevelBoost() const override { return (record.flags & 0x08) != 0; }
    bool isCachedWhole() const override { return (record.flags & 0x80) != 0; }
    uint32_t getStart(int32_t startType) const override;
    int32_t getLastFrame() const override { return static_cast<int32_t>(record.frameCount - 1); }
    uint32_t getLoopStart() const override { return record.loopStart; }
    int32_t getReverseEnd() const override { return static_cast<int32_t>(record.reverseEnd); }
    uint32_t getReverseStart() const override;
    void getStartState(int32_t startType, int32_t channel, int16_t& first, int16_t& second) const override;

    /** The nine start positions in start-type order. */
    std::array<int32_t, 9> getStarts() const;
};

} // namespace Calypter
