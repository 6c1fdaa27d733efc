#pragma once

#include <array>
#include <cstdint>

namespace Calypter
{

/** The four vector weights of an X/Y position (each -1..1): W1 is 1 at
    (1, 0), W2 at (-1, 0), W3 at (0, 1), W4 at (0, -1), and they sum to 1
    ("Smooth", volumeMode 1); "Loud" (volumeMode 0) takes sin(pi/2 sqrt W)
    of each. Any thread. */
std::array<float, 4> computeVectorEGWeights(float x, float y, int32_t volumeMode);

} // namespace Calypter
