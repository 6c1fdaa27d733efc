/*
 * Presents an int parameter as a fixed list of texts, with the value as the index into the table.
 * The table is kept by pointer and read by both conversions, so it must outlive the descriptor.
 */
#include "Parameter/FixedStringListParameterDescriptor.h"

#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"

#include <algorithm>
#include <cstring>

namespace Calypter
{

// The largest value is entries - 1, so 25 entries end at 24. A null table or an entry number of 0
// or less gives a count of 0, and the loops and lookups then leave strings untouched.
FixedStringListParameterDescriptor::FixedStringListParameterDescriptor(const char* descriptorName,
                                                                       const char* const* texts, int32_t entries,
                                                                       const ParameterStorageConverter* storage,
                                                                       bool modulatable, int32_t minimum)
    : BasicParameterDescriptor(descriptorName, minimum, entries - 1,
                               &IntegerNumberParameterTextConverter<0>::getSharedInstance(), TypeStringList, storage,
                               modulatable, true),
      strings(texts), count(texts != nullptr && entries > 0 ? entries : 0), longest(0)
{
    for (int32_t i = 0; i < count; ++i)
        if (strings[i] != nullptr)
            longest = std::max<int32_t>(longest, static_cast<int32_t>(std::strlen(strings[i])));
    // Modulation amounts are shown and stored as plain integers, whatever storage converter the
    // list itself was given.
    if (ModulationIntensityParameterDescriptor* intensity = getModulationIntensity())
    {
        intensity->setTextConverter(&IntegerNumberParameterTextConverter<0>::getSharedInstance());
        intensity->setStorageConverter(&GenericParameterStorageConverter::getSharedInstance());
    }
}

ParameterValue FixedStringListParameterDescriptor::convertTextToValue(const std::string& text) const
{
    // Matching is exact and case-sensitive, and the first of several equal texts wins; an unknown
    // text gives 0, the same result as the first entry.
    for (int32_t i = 0; i < count; ++i)
        if (strings[i] != nullptr && text == strings[i])
            return ParameterValue(i);
    return ParameterValue(int32_t(0));
}

std::string FixedStringListParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    const int32_t i = intOf(value);
    // The value indexes the table directly, not from the minimum: with a minimum of 1, value 1
    // shows strings[1].
    if (i < 0 || i >= count || strings[i] == nullptr)
        return std::string();
    return strings[i];
}

} // namespace Calypter
