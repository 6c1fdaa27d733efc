/*
 * Turns an X/Y position into four weights from its two diagonal coordinates.
 */
#include "Performance/VectorEG/VectorEGWeights.h"

#include "SubRate/Mixer/PanGains.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

std::array<float, 4> computeVectorEGWeights(float x, float y, int32_t volumeMode)
{
    // At (1, 0) u is 2 and v is 0, so W1 is 2 * 2 * 0.25 = 1 and the others are 0.
    const float u = std::clamp(x + y, -1.0f, 1.0f) + 1.0f;
    const float v = std::clamp(y - x, -1.0f, 1.0f) + 1.0f;
    std::array<float, 4> weights{u * (2.0f - v) * 0.25f, (2.0f - u) * v * 0.25f, u * v * 0.25f,
                                 (2.0f - u) * (2.0f - v) * 0.25f};
    if (volumeMode != 1)
    {
        for (float& weight : weights)
            weight = std::sqrt(std::max(weight, 0.0f));
        weights = fastSinQuarterTurns4(weights);
    }
    return weights;
}

} // namespace Calypter
