#pragma once

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleKeyZoneFlat.h"

#include <vector>

namespace Calypter
{

class SampleBankFlat;

namespace Flat
{
struct MultiSample;
}

/** A multisample of a flat bank: its MultiSample table read in place and
    one zone object per key zone. Read-only once bound. */
class MultiSampleFlat : public MultiSampleBase
{
public:
    MultiSampleFlat() = default;

    /** Binds the table, the bank and the index; builds the zones (each
        playing the bank's sample of its index, or none) and copies the
        labels. */
    void bind(SampleBankFlat& bank, int32_t index, const Flat::MultiSample* multiSample);

    std::string getName() const override;
    /** The stored vendor, else the maker word. */
    std::string getVendorName() const override;
    int32_t getNumKeyZones() const override { return static_cast<int32_t>(zones.size()); }
    MultiSampleKeyZoneBase* getKeyZone(int32_t index) const override;
    bool isAvailable() const override { return true; }
    /** The stored 16 bytes, else the UUID built from the bank. */
    Poco::UUID getUuid() const override;
    uint8_t getTypeCode() const override;

private:
    const Flat::MultiSample* table = nullptr;
    mutable std::vector<MultiSampleKeyZoneFlat> zones;
};

} // namespace Calypter
