#pragma once

namespace ZarvProtocolMessage
{
class FloatParameter;
}

namespace Calypter
{

class ServerObject;

/** Reading stored floats into integer parameters so that the conversion
    saturates: a stored value beyond the parameter's range reads as the
    range's end, NaN reads as 0. (The storage converters alone turn a value
    outside the int32 range into 0.) Edit side. */
namespace SaturatedStorageReads
{

/** The stored value limited to the storage forms of the range's ends; NaN gives 0. */
float limitedStoredValue(const ServerObject& parameter, float stored);
/** ParameterBase::setValueFromFloat with the value limited first. */
void setValueFromFloat(ServerObject& parameter, const ZarvProtocolMessage::FloatParameter& message);
/** Sets the parameter from a plain stored float, limited first. */
void setValueFromStoredFloat(ServerObject& parameter, float stored);

} // namespace SaturatedStorageReads
} // namespace Calypter
