#pragma once

#include <algorithm>
#include <cmath>

namespace Calypter
{

/** Largest absolute left and right sample of an interleaved stereo input and
    output of `samples` values (a multiple of 4), four samples a step. */
inline void findStereoPeaks(const float* input, const float* output, int samples, float* inputPeaks,
                            float* outputPeaks)
{
    // One pass per block: four whole lanes a step, where one pass over
    // both gets split into half-lane loads.
    float in[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < samples; i += 4)
        for (int k = 0; k < 4; ++k)
            in[k] = std::max(in[k], std::fabs(input[i + k]));
    float out[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < samples; i += 4)
        for (int k = 0; k < 4; ++k)
            out[k] = std::max(out[k], std::fabs(output[i + k]));
    inputPeaks[0] = std::max(in[0], in[2]);
    inputPeaks[1] = std::max(in[1], in[3]);
    outputPeaks[0] = std::max(out[0], out[2]);
    outputPeaks[1] = std::max(out[1], out[3]);
}

/** Copies an interleaved stereo input of `samples` values (a multiple of 4)
    to output (distinct) and finds its largest absolute left and right
    sample in the same pass. */
inline void copyWithStereoPeaks(const float* __restrict input, float* __restrict output, int samples, float* peaks)
{
    float in[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < samples; i += 4)
        for (int k = 0; k < 4; ++k)
        {
            const float x = input[i + k];
            output[i + k] = x;
            in[k] = std::max(in[k], std::fabs(x));
        }
    peaks[0] = std::max(in[0], in[2]);
    peaks[1] = std::max(in[1], in[3]);
}

} // namespace Calypter
