/*
 * Tracks which start points a multisample offers, names them, and maps them to and from storage
 * numbers. setAvailableOffsetCount turns one count into three atomics, which isValidValue and
 * convertValueToText read on each call, so validity and text can change while the value itself
 * stays the same. The storage conversions do not consult the atomics.
 */
#include "Bank/PCM/StartOffsetParameterDescriptor.h"

#include "Bank/PCM/MultiSampleBase.h"

#include <algorithm>

namespace Calypter
{

std::string ordinalText(int32_t number)
{
    switch (number)
    {
    case 1:
        return "1st";
    case 2:
        return "2nd";
    case 3:
        return "3rd";
    default:
        return std::to_string(number) + "th";
    }
}

StartOffsetParameterDescriptor::StartOffsetParameterDescriptor(const char* name) : IntParameterDescriptor(name)
{
}

void StartOffsetParameterDescriptor::setAvailableOffsets(const MultiSampleBase* multiSample)
{
    setAvailableOffsetCount(multiSample != nullptr ? multiSample->getTypeCode() : 0);
}

void StartOffsetParameterDescriptor::setAvailableOffsetCount(int32_t n)
{
    firstNamed.store(n >= 1);
    secondNamed.store(n >= 2);
    // Capped at 6 because 7 and 8 are the named offsets. For n = 5 this gives 3, for n = 1 it
    // gives 0.
    numAdditional.store(n >= 2 ? std::min(6, n - 2) : 0);
}

bool StartOffsetParameterDescriptor::isValidValue(const ParameterValue& value) const
{
    if (!value.isInt())
        return true;
    const int32_t v = value.toInt();
    if (v == 0)
        return true;
    // With n = 1, 8 is valid and 7 is not; from n = 2 on, both are.
    if (v == firstNamedOffset)
        return hasSecondNamedOffset();
    if (v == secondNamedOffset)
        return hasFirstNamedOffset();
    return v > 0 && v < getNumAdditionalOffsets() + 1;
}

std::string StartOffsetParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    const int32_t v = value.isInt() ? value.toInt() : 0;
    const int32_t count = getNumAdditionalOffsets();
    if (v >= 1 && v <= 6)
        return ordinalText(v);
    // Named offsets are numbered after the additional ones: with n = 5, values 1 to 3 come first,
    // then 7 reads "4th" and 8 reads "5th".
    if (v == firstNamedOffset)
    {
        if (count > 0)
            return ordinalText(count + 1);
        return hasSecondNamedOffset() ? "1st" : "Off";
    }
    if (v == secondNamedOffset)
    {
        if (count > 0)
            return ordinalText(count + 2);
        if (hasSecondNamedOffset())
            return "2nd";
        return hasFirstNamedOffset() ? "1st" : "Off";
    }
    return "Off";
}

int32_t StartOffsetParameterDescriptor::toStorage(int32_t value)
{
    if (value >= 1 && value <= 6)
        return value + 9;
    if (value == firstNamedOffset)
        return 1;
    if (value == secondNamedOffset)
        return 2;
    return 0;
}

int32_t StartOffsetParameterDescriptor::fromStorage(int32_t stored)
{
    if (stored == 1)
        return firstNamedOffset;
    if (stored == 2)
        return secondNamedOffset;
    if (stored >= 10 && stored <= 15)
        return stored - 9;
    // Numbers 3 to 9 have no engine value and become 0, as do those above 15.
    return 0;
}

ParameterValue StartOffsetParameterDescriptor::convertValueToStorage(const ParameterValue& value) const
{
    return ParameterValue(toStorage(value.isInt() ? value.toInt() : 0));
}

ParameterValue StartOffsetParameterDescriptor::convertValueFromStorage(const ParameterValue& value) const
{
    return ParameterValue(fromStorage(value.isInt() ? value.toInt() : 0));
}

} // namespace Calypter
