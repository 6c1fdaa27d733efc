/*
 * Serves a key zone's values straight from its bound flat table, decoding them anew at each call.
 * Until a table is bound, numbers and levels read as 0 and flags as false, so a default-made zone
 * can be queried without a check.
 */
#include "Bank/PCM/MultiSampleKeyZoneFlat.h"

#include "Bank/PCM/SampleBankMetadata_generated.h"

#include <cmath>

namespace Calypter
{

namespace
{

int32_t rounded(float value)
{
    // std::lround ignores the current rounding mode: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int32_t>(std::lround(value));
}

} // namespace

int32_t MultiSampleKeyZoneFlat::getTune() const
{
    // Scaling comes before rounding, which keeps a tenth of a cent: 12.34 becomes 123.
    return table != nullptr ? rounded(table->tune() * 10.0f) : 0;
}

int32_t MultiSampleKeyZoneFlat::getOriginalKey() const
{
    return table != nullptr ? table->originalKey() : 0;
}

int32_t MultiSampleKeyZoneFlat::getBottomKey() const
{
    return table != nullptr ? table->bottomKey() : 0;
}

int32_t MultiSampleKeyZoneFlat::getTopKey() const
{
    return table != nullptr ? table->topKey() : 0;
}

bool MultiSampleKeyZoneFlat::isFixedPitch() const
{
    return table != nullptr && table->fixedPitch();
}

void MultiSampleKeyZoneFlat::getLevels(float& first, float& second) const
{
    const auto* levels = table != nullptr ? table->levels() : nullptr;
    // Stored levels are hundredths, so 50 gives 0.5. A list with one entry leaves the second level
    // at 0.
    first = levels != nullptr && levels->size() > 0 ? levels->Get(0) * 0.01f : 0.0f;
    second = levels != nullptr && levels->size() > 1 ? levels->Get(1) * 0.01f : 0.0f;
}

int32_t MultiSampleKeyZoneFlat::getChannelSelect() const
{
    const Flat::SampleRef* ref = table != nullptr ? table->sampleRef() : nullptr;
    const uint8_t select = ref != nullptr ? ref->channelSelect() : 0;
    return select <= 2 ? select : 0;
}

bool MultiSampleKeyZoneFlat::hasExtras() const
{
    return table != nullptr && table->extras() != nullptr;
}

int32_t MultiSampleKeyZoneFlat::extra(int index) const
{
    const Flat::KeyZoneExtras* extras = table != nullptr ? table->extras() : nullptr;
    if (extras == nullptr)
        return 0;
    // The index is not checked here; the getters pass 0 to 6, which is exactly this array's range.
    const float values[7] = {extras->extra0(), extras->extra1(), extras->extra2(), extras->extra3(),
                             extras->extra4(), extras->extra5(), extras->extra6()};
    return rounded(values[index]);
}

} // namespace Calypter
