/*
 * Copies a variant's text into the parameter; a null text pointer becomes the empty string, as
 * std::string cannot be built from null.
 */
#include "Parameter/StringParameter.h"

namespace Calypter
{

StringParameter::StringParameter(const std::string& name, const std::string& initial)
    : ParameterBaseWithValue<std::string>(name, initial)
{
}

void StringParameter::setValueFromVariant(const ParameterValue& value)
{
    const char* text = value.getTextPointer();
    storeValue(text != nullptr ? std::string(text) : std::string());
}

} // namespace Calypter
