/*
 * Holds text that reports itself as not editable; a value that is not text clears it instead of
 * leaving the old text.
 */
#include "Parameter/ReadOnlyStringParameter.h"

namespace Calypter
{

ReadOnlyStringParameter::ReadOnlyStringParameter(const std::string& name, const std::string& initial)
    : ParameterBaseWithValue<std::string>(name, initial)
{
}

bool ReadOnlyStringParameter::isValueEditable() const
{
    return false;
}

void ReadOnlyStringParameter::setValueFromVariant(const ParameterValue& value)
{
    storeValue(value.isText() ? value.toString() : std::string());
}

} // namespace Calypter
