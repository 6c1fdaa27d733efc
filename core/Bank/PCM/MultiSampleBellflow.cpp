/*
 * Serves a multisample's name and key zones from its record, whose zones are a run within the
 * bank's shared list.
 */
#include "Bank/PCM/MultiSampleBellflow.h"

#include "Bank/PCM/LegacyImageRecords.h"
#include "Bank/PCM/SampleBankBellflow.h"
#include "Utility/ObjectUuid.h"

namespace Calypter
{

MultiSampleBellflow::MultiSampleBellflow(SampleBankBellflow& bank, int32_t position)
    : MultiSampleBase(bank, position), owner(bank)
{
}

std::string MultiSampleBellflow::getName() const
{
    return LegacyImageRecords::normalizeLegacyName(getRawName());
}

std::string MultiSampleBellflow::getVendorName() const
{
    return std::string(std::begin(BuiltInUuid::makerWord), std::end(BuiltInUuid::makerWord));
}

MultiSampleKeyZoneBase* MultiSampleBellflow::getKeyZone(int32_t index) const
{
    if (index < 0)
        return nullptr;
    // With firstZone 10, index 2 is the bank's zone 12. A negative index is refused above because
    // it would reach zones before this run.
    return owner.getKeyZone(static_cast<int32_t>(record.firstZone) + index);
}

} // namespace Calypter
