#pragma once

#include "SubRate/Components/EQ/ThreeBandEQSubRateParams.h"

#include <cstdint>

namespace Calypter
{

/** The audio side of a three-band EQ: filters 64 interleaved stereo frames
    per call with the frame's record (trim smoothed by 1/256 per frame, low
    shelf, high shelf, mid peak, both channels side by side) and fades
    between dry and filtered over 1152 frames when the record's enabled
    changes. Lives in its rack's DSP record; audio thread; allocates
    nothing. */
struct alignas(16) ThreeBandEQDsp
{
    static constexpr int blockFrames = 64;
    static constexpr float fadeStep = 1.0f / 1152.0f;

    /** One block from input to output (distinct buffers). */
    void process(const ThreeBandEQSubRateParams& record, const float* input, float* output);
    /** Starts at the record: enabled, filtering from the first frame on (fade
        1, trim at the record's, histories cleared); else dry (fade 0). */
    void startEnabled(const ThreeBandEQSubRateParams& record);

    double trimState = 0.0;
    float enableFade = 0.0f;
    // (left, right) pairs; the mid histories hold (input left, right, output left, right).
    alignas(16) float trimmedInputHistory[4] = {};
    alignas(16) float lowHistory[4] = {};
    alignas(16) float highHistory[4] = {};
    alignas(16) float midHistory1[4] = {};
    alignas(16) float midHistory2[4] = {};
    float inputPeaks[2] = {};
    float outputPeaks[2] = {};
};

} // namespace Calypter
