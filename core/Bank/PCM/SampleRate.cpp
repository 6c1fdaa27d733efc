/*
 * Turns a sample rate into a fixed-point pitch offset from the difference of two logarithms.
 */
#include "Bank/PCM/SampleRate.h"

#include <cmath>
#include <limits>

namespace Calypter
{

int32_t pitchOffsetForRate(int32_t rate)
{
    const float semitones = 12.0f * log2f(static_cast<float>(rate)) - 12.0f * log2f(48000.0f);
    const double fixed = static_cast<double>(semitones) * 65536.0;
    // Rate 0 gives minus infinity and a negative rate NaN; both end at the minimum.
    if (!(fixed > static_cast<double>(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (fixed > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(fixed);
}

} // namespace Calypter
