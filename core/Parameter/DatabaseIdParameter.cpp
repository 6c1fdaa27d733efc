/*
 * Routes variants through integerOf, so that ints of either width end up as one 64-bit row id.
 */
#include "Parameter/DatabaseIdParameter.h"

namespace Calypter
{

DatabaseIdParameter::DatabaseIdParameter(const std::string& name, long long initial)
    : ParameterBaseWithValue<long long>(name, initial)
{
}

void DatabaseIdParameter::setValueFromVariant(const ParameterValue& value)
{
    storeValue(integerOf(value));
}

} // namespace Calypter
