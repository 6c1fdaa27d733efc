/*
 * Limits a stored float to the range its parameter can represent before handing it to the normal
 * storage setters.
 */
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

#include "Object/ServerObject.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterValue.pb.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace SaturatedStorageReads
{

float limitedStoredValue(const ServerObject& parameter, float stored)
{
    // NaN fails every comparison, so the clamp below would let it through.
    if (std::isnan(stored))
        return 0.0f;
    const ParameterDescriptor* descriptor = parameter.getParameterDescriptor();
    const ParameterValue low = descriptor->convertValueToStorage(ParameterValue(descriptor->getMinIntValue()));
    const ParameterValue high = descriptor->convertValueToStorage(ParameterValue(descriptor->getMaxIntValue()));
    // Without float storage forms at both ends there is no range to compare with, and the value
    // passes unchanged.
    if (!low.isFloat() || !high.isFloat())
        return stored;
    const float a = low.toFloat();
    const float b = high.toFloat();
    // std::clamp needs its bounds in order, and a descriptor may map the smaller integer to the
    // larger float.
    return std::clamp(stored, std::min(a, b), std::max(a, b));
}

void setValueFromFloat(ServerObject& parameter, const ZarvProtocolMessage::FloatParameter& message)
{
    const float limited = limitedStoredValue(parameter, message.value());
    if (limited == message.value())
    {
        ParameterBase::setValueFromFloat(parameter, message);
        return;
    }
    // The copy keeps the message's other fields; NaN also ends up here, since it never equals the
    // limited value.
    ZarvProtocolMessage::FloatParameter copy(message);
    copy.set_value(limited);
    ParameterBase::setValueFromFloat(parameter, copy);
}

void setValueFromStoredFloat(ServerObject& parameter, float stored)
{
    parameter.setValueFromStorage(ParameterValue(limitedStoredValue(parameter, stored)));
}

} // namespace SaturatedStorageReads
} // namespace Calypter
