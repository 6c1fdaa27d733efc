/*
 * Keeps an object id as a plain 64-bit number, reducing incoming variants with integerOf before
 * storing them.
 */
#include "Parameter/ObjectIdParameter.h"

namespace Calypter
{

ObjectIdParameter::ObjectIdParameter(const std::string& name, long long initial)
    : ParameterBaseWithValue<long long>(name, initial)
{
}

void ObjectIdParameter::setValueFromVariant(const ParameterValue& value)
{
    storeValue(integerOf(value));
}

} // namespace Calypter
