#pragma once

#include "Parameter/ScaledValueParameterDescriptor.h"

#include <cmath>

namespace Calypter
{

/** The text forms of a time in seconds, shared by every scale of
    LinearTimeParameterDescriptor. */
struct LinearTimeText
{
    /** Seconds written as a default-formatted stream writes a float followed
        by " sec" from 1 s up, else milliseconds the same way with " msec". */
    static std::string fromSeconds(float seconds);
    /** The leading run of "0123456789." read as a decimal number (0 when it
        is empty or no number), times 0.001 in single precision when "msec"
        follows it anywhere; infinite when too large for a float. */
    static float toSeconds(const std::string& text);
};

/** A time in units of 1/N second, stored as a float in seconds. Shown as
    seconds from 1 s up ("1.5 sec") and as milliseconds below ("500 msec"),
    so the unit text is empty. Not continuous; modulatable on request. Immutable
    after construction; any thread. */
template <int N>
class LinearTimeParameterDescriptor : public ScaledValueParameterDescriptor<N>
{
public:
    /** name is not copied (a static text); the range is given in seconds. */
    LinearTimeParameterDescriptor(const char* name, float minimumSeconds, float maximumSeconds,
                                  bool modulatable = false)
        : ScaledValueParameterDescriptor<N>(name, minimumSeconds, maximumSeconds, modulatable, false)
    {
    }

    /** The value / N seconds in single precision, in LinearTimeText's form. Not clipped. */
    std::string convertValueToText(const ParameterValue& value) const override
    {
        return LinearTimeText::fromSeconds(static_cast<float>(ParameterDescriptor::intOf(value))
                                           / static_cast<float>(N));
    }

    /** N times the seconds of the text (LinearTimeText), to the nearest
        integer with ties to even; 2147483647 when that does not fit. Not
        clipped. */
    ParameterValue convertTextToValue(const std::string& text) const override
    {
        const float units = std::nearbyint(LinearTimeText::toSeconds(text) * static_cast<float>(N));
        if (!(units < 2147483648.0f))
            return ParameterValue(int32_t(2147483647));
        return ParameterValue(static_cast<int32_t>(units));
    }

    int32_t getMaxTextLength() const override { return 0; }
    std::string getUnitText() const override { return std::string(); }
};

} // namespace Calypter
