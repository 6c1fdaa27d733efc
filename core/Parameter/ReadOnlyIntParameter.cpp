/*
 * Holds an int that reports itself as not editable; a value without an int overwrites it with 0.
 */
#include "Parameter/ReadOnlyIntParameter.h"

namespace Calypter
{

ReadOnlyIntParameter::ReadOnlyIntParameter(const std::string& name, int initial)
    : ParameterBaseWithValue<int>(name, initial)
{
}

bool ReadOnlyIntParameter::isValueEditable() const
{
    return false;
}

void ReadOnlyIntParameter::setValueFromVariant(const ParameterValue& value)
{
    storeValue(value.isInt() ? value.toInt() : 0);
}

} // namespace Calypter
