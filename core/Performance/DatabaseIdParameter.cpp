/*
 * Takes a sound-library reference either as a record id or as a UUID.
 */
#include "Performance/DatabaseIdParameter.h"

namespace Calypter
{

DatabaseIdParameter::DatabaseIdParameter(const std::string& name) : ParameterBaseWithValue<long long>(name, 0)
{
}

void DatabaseIdParameter::setValueFromVariant(const ParameterValue& value)
{
    if (value.isUuid())
    {
        // The UUID is in place before the value changes to 0; integer values leave it untouched.
        recordUuid = value.getUuid();
        storeValue(0);
    }
    else if (value.isInt() || value.isInt64())
        storeValue(value.toInt64());
    else
        storeValue(0);
}

} // namespace Calypter
