/*
 * Keeps a switch as an int that the constructor and setValueFromVariant both reduce to 0 or 1, so
 * 5 becomes 1.
 */
#include "Parameter/ReadOnlyBoolParameter.h"

namespace Calypter
{

ReadOnlyBoolParameter::ReadOnlyBoolParameter(const std::string& name, bool initial)
    : ParameterBaseWithValue<int>(name, initial ? 1 : 0)
{
}

bool ReadOnlyBoolParameter::isValueEditable() const
{
    return false;
}

void ReadOnlyBoolParameter::setValueFromVariant(const ParameterValue& value)
{
    storeValue(value.isInt() && value.toInt() != 0 ? 1 : 0);
}

} // namespace Calypter
