/*
 * Converts a key zone's stored percentages to level factors, 50 becoming 0.5, and its extra values
 * to whole numbers.
 */
#include "Bank/PCM/MultiSampleKeyZoneBellflow.h"

#include <cmath>

namespace Calypter
{

void MultiSampleKeyZoneBellflow::getLevels(float& first, float& second) const
{
    first = levelPercent[0] * 0.01f;
    second = levelPercent[1] * 0.01f;
}

int32_t MultiSampleKeyZoneBellflow::extra(int index) const
{
    // lround takes halves away from zero: 2.5 gives 3 and -2.5 gives -3. The index is not checked,
    // so callers must stay within the array.
    return static_cast<int32_t>(std::lround(extraValues[static_cast<size_t>(index)]));
}

} // namespace Calypter
