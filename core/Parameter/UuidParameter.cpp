/*
 * Starts as the null UUID and takes later values from the variant's UUID.
 */
#include "Parameter/UuidParameter.h"

namespace Calypter
{

UuidParameter::UuidParameter(const std::string& name) : ParameterBaseWithValue<Poco::UUID>(name, Poco::UUID::null())
{
}

void UuidParameter::setValueFromVariant(const ParameterValue& value)
{
    storeValue(value.getUuid());
}

} // namespace Calypter
