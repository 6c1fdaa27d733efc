/*
 * Finds the key zone for a key by searching outward from a guessed position, and derives a
 * multisample's UUID from its bank and index.
 */
#include "Bank/PCM/MultiSampleBase.h"

#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Utility/ObjectUuid.h"

#include <algorithm>


namespace Calypter
{

Poco::UUID MultiSampleBase::getUuid() const
{
    if (bank == nullptr)
        return Poco::UUID::null();
    const UuidBytes bytes =
        builtInUuidBytes(bank->getBankId(), 2, bank->getCollectionIndex(), static_cast<uint32_t>(index));
    return uuidFromByteArray(bytes);
}

namespace
{

bool holds(const MultiSampleKeyZoneBase* zone, int32_t key)
{
    return zone != nullptr && zone->getBottomKey() <= key && key <= zone->getTopKey();
}

} // namespace

MultiSampleKeyZoneBase* MultiSampleBase::findKeyZone(int32_t key) const
{
    const int32_t n = getNumKeyZones();
    if (n <= 0 || key < 0)
        return nullptr;
    // Assumes zones spread evenly over 128 keys: with 5 zones, key 64 gives 64 * 4 / 128 = 2. The
    // 64-bit product cannot overflow, and min keeps keys above 127 inside the list.
    const int32_t guess = std::min(n - 1, static_cast<int32_t>(static_cast<int64_t>(key) * (n - 1) / 128));
    MultiSampleKeyZoneBase* zone = getKeyZone(guess);
    if (holds(zone, key))
        return zone;
    const auto searchDown = [&]() -> MultiSampleKeyZoneBase* {
        for (int32_t i = guess - 1; i >= 0; --i)
            if (MultiSampleKeyZoneBase* candidate = getKeyZone(i); holds(candidate, key))
                return candidate;
        return nullptr;
    };
    const auto searchUp = [&]() -> MultiSampleKeyZoneBase* {
        for (int32_t i = guess + 1; i < n; ++i)
            if (MultiSampleKeyZoneBase* candidate = getKeyZone(i); holds(candidate, key))
                return candidate;
        return nullptr;
    };
    // Zones ascend, so a key under the guessed zone is most likely further down. The other
    // direction is still tried, which also covers a null zone at the guess.
    const bool below = zone != nullptr && key < zone->getBottomKey();
    MultiSampleKeyZoneBase* found = below ? searchDown() : searchUp();
    if (found == nullptr)
        found = below ? searchUp() : searchDown();
    return found;
}

} // namespace Calypter
