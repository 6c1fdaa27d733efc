#pragma once

#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Calypter
{

/** A time in units of 1/N second, stored as a float in seconds. Shown as
    seconds from 1 s up ("1.5 sec") and as milliseconds below ("500 msec"),
    so the unit text is empty. Not continuous, not modulatable. Immutable
    after construction; any thread. */
template <int N>
class LinearTimeParameterDescriptor : public ScaledValueParameterDescriptor<N>
{
public:
    /** name is not copied (a static text); the range is given in seconds. */
    LinearTimeParameterDescriptor(const char* name, float minimumSeconds, float maximumSeconds);

    /** x = v / N seconds in single precision: x written as a default-formatted
        stream writes a float followed by " sec" when x >= 1, else x x 1000
        the same way followed by " msec". Not clipped. */
    std::string convertValueToText(const ParameterValue& value) const override;
    /** The leading run of "0123456789." read as a decimal number (0 when it
        is empty or no number), times 0.001 when "msec" follows it anywhere;
        the result is N times that, to the nearest integer (ties to even),
        2147483647 when it does not fit. Not clipped. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    int32_t getMaxTextLength() const override { return 0; }
    std::string getUnitText() const override { return std::string(); }
};

extern template class LinearTimeParameterDescriptor<2>;

} // namespace Calypter
