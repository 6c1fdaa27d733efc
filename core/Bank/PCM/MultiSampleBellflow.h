#pragma once

#include "Bank/PCM/MultiSampleBase.h"

#include <array>
#include <cstdint>
#include <string>

namespace Calypter
{

class SampleBankBellflow;

/** A multisample of a legacy upload bank: the fields of its 28-byte record
    in host order. Its zones are a run of the bank's key zone list. */
class MultiSampleBellflow : public MultiSampleBase
{
public:
    struct Record
    {
        uint16_t firstZone = 0;
        uint8_t zoneCount = 0;
        uint8_t typeCode = 0;
        std::array<char, 24> name{};
    };

    MultiSampleBellflow(SampleBankBellflow& bank, int32_t index);

    Record record;

    /** The 24 name characters, normalised (normalizeLegacyName). */
    std::string getName() const override;
    /** The maker word. */
    std::string getVendorName() const override;
    int32_t getNumKeyZones() const override { return record.zoneCount; }
    /** The bank's zone firstZone + index; null outside the bank's list. */
    MultiSampleKeyZoneBase* getKeyZone(int32_t index) const override;
    bool isAvailable() const override { return true; }
    uint8_t getTypeCode() const override { return record.typeCode; }

    /** The name as a text of 24 characters, zero bytes included. */
    std::string getRawName() const { return std::string(record.name.data(), record.name.size()); }

private:
    SampleBankBellflow& owner;
};

} // namespace Calypter
