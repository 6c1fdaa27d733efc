#include "Parameter/DatabaseIdParameter.h"

namespace Calypter
{

DatabaseIdParameter::DatabaseIdParameter(const std::string& name, long long initial)
    : ParameterBaseWithValue<long long>(name, initial)
{
}

void DatabaseIdParameter::setValueFromVariant(const ParameterValue& value)
{
    if (value.isInt64())
        storeValue(value.toInt64());
    else if (value.isInt())
        storeValue(value.toInt());
    else
        storeValue(0);
}

} // namespace Calypter
