/*
 * Turns texts and stored data into ints of the range and back, leaving the format to two converter
 * objects. Input is converted first and clipped after; output is clipped first, so that a
 * converter is handed only ints of the range. The setters replace null, which is why the
 * conversions call their converters without a check.
 */
#include "Parameter/IntParameterDescriptor.h"

#include "Object/Object.h"
#include "Parameter/ModulatedIntValueSource.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"

#include <algorithm>

namespace Calypter
{

IntParameterDescriptor::IntParameterDescriptor(const char* descriptorName, const ParameterTextConverter* text,
                                               const ParameterStorageConverter* storage)
    : ServerParameterDescriptor(descriptorName), textConverter(nullptr), storageConverter(nullptr)
{
    setTextConverter(text);
    setStorageConverter(storage);
}

void IntParameterDescriptor::setTextConverter(const ParameterTextConverter* converter)
{
    textConverter = converter != nullptr ? converter : &IntegerNumberParameterTextConverter<0>::getSharedInstance();
}

void IntParameterDescriptor::setStorageConverter(const ParameterStorageConverter* converter)
{
    storageConverter = converter != nullptr ? converter : &GenericParameterStorageConverter::getSharedInstance();
}

// Raises to low first, then lowers to high: with 0..10, -3 gives 0 and 15 gives 10. Should low
// exceed high, the result is high.
ParameterValue IntParameterDescriptor::clipped(const ParameterValue& value) const
{
    const int32_t low = getMinIntValue();
    const int32_t high = getMaxIntValue();
    return ParameterValue(std::min(std::max(intOf(value), low), high));
}

void IntParameterDescriptor::clipValue(ParameterValue& value) const
{
    value = clipped(value);
}

bool IntParameterDescriptor::isValidValue(const ParameterValue& value) const
{
    const int32_t v = intOf(value);
    return getMinIntValue() <= v && v <= getMaxIntValue();
}

ParameterValue IntParameterDescriptor::convertTextToValue(const std::string& text) const
{
    return clipped(ParameterValue(textConverter->convertTextToValue(text)));
}

std::string IntParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    return textConverter->convertValueToText(intOf(clipped(value)));
}

int32_t IntParameterDescriptor::getMaxTextLength() const
{
    return textConverter->getMaxTextLength();
}

std::string IntParameterDescriptor::getUnitText() const
{
    return textConverter->getUnitText();
}

ParameterValue IntParameterDescriptor::convertValueToStorage(const ParameterValue& value) const
{
    return storageConverter->convertValueToStorage(this, clipped(value));
}

// Clipped after the converter, because stored data may hold a number outside the present range.
ParameterValue IntParameterDescriptor::convertValueFromStorage(const ParameterValue& value) const
{
    return clipped(storageConverter->convertValueFromStorage(this, value));
}

float IntParameterDescriptor::getModulatedControlPosition(const Object* parameter, const ModulationSourceData* voices,
                                                          int32_t voiceIndex) const
{
    // Without a parameter the control rests at the position of the range's minimum.
    if (parameter == nullptr)
        return convertValueToControlPosition(ParameterValue(getMinIntValue()));
    if (const auto* source = dynamic_cast<const ModulatedIntValueSource*>(parameter))
    {
        int32_t lanes[4] = {0, 0, 0, 0};
        const int32_t* values = source->getModulatedIntValues(lanes, voices);
        // The source may answer with a pointer of its own or with null; for null the local lanes
        // are read, which are zero unless the source filled them.
        if (values == nullptr)
            values = lanes;
        // The mask keeps the index within the four lanes: voice 5 reads lane 1.
        return convertValueToControlPosition(ParameterValue(values[voiceIndex & 3]));
    }
    return convertValueToControlPosition(parameter->getValue());
}

} // namespace Calypter
