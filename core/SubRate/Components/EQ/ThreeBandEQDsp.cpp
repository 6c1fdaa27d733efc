#include "SubRate/Components/EQ/ThreeBandEQDsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Calypter
{
namespace
{

constexpr double trimCoefficient = 1.0 / 256.0;
constexpr int blockSamples = 2 * ThreeBandEQDsp::blockFrames;

void findPeaks(const float* block, float* peaks)
{
    float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < blockSamples; i += 4)
        for (int k = 0; k < 4; ++k)
            lanes[k] = std::max(lanes[k], std::fabs(block[i + k]));
    peaks[0] = std::max(lanes[0], lanes[2]);
    peaks[1] = std::max(lanes[1], lanes[3]);
}

} // namespace

void ThreeBandEQDsp::startEnabled(const ThreeBandEQSubRateParams& record)
{
    std::fill(inputPeaks, inputPeaks + 2, 0.0f);
    std::fill(outputPeaks, outputPeaks + 2, 0.0f);
    if (record.enabled == 0)
    {
        enableFade = 0.0f;
        return;
    }
    enableFade = 1.0f;
    trimState = static_cast<double>(record.trimGain);
    std::fill(trimmedInputHistory, trimmedInputHistory + 4, 0.0f);
    std::fill(lowHistory, lowHistory + 4, 0.0f);
    std::fill(highHistory, highHistory + 4, 0.0f);
    std::fill(midHistory1, midHistory1 + 4, 0.0f);
    std::fill(midHistory2, midHistory2 + 4, 0.0f);
}

void ThreeBandEQDsp::process(const ThreeBandEQSubRateParams& record, const float* input, float* output)
{
    if (record.enabled == 0 && enableFade == 0.0f)
    {
        std::memcpy(output, input, blockSamples * sizeof(float));
    }
    else
    {
        if (enableFade == 0.0f)
        {
            trimState = static_cast<double>(record.trimGain);
            std::fill(trimmedInputHistory, trimmedInputHistory + 4, 0.0f);
            std::fill(lowHistory, lowHistory + 4, 0.0f);
            std::fill(highHistory, highHistory + 4, 0.0f);
            std::fill(midHistory1, midHistory1 + 4, 0.0f);
            std::fill(midHistory2, midHistory2 + 4, 0.0f);
        }
        const FirstOrderCoefficients low = record.low;
        const FirstOrderCoefficients high = record.high;
        const SecondOrderCoefficients mid = record.mid;
        const double trimTarget = static_cast<double>(record.trimGain);
        double trim = trimState;
        float xPrev[2] = {trimmedInputHistory[0], trimmedInputHistory[1]};
        float lowPrev[2] = {lowHistory[0], lowHistory[1]};
        float highPrev[2] = {highHistory[0], highHistory[1]};
        float midIn1[2] = {midHistory1[0], midHistory1[1]};
        float midOut1[2] = {midHistory1[2], midHistory1[3]};
        float midIn2[2] = {midHistory2[0], midHistory2[1]};
        float midOut2[2] = {midHistory2[2], midHistory2[3]};
        for (int i = 0; i < blockSamples; i += 2)
        {
            trim = trim + (trimTarget - trim) * trimCoefficient;
            const float t = static_cast<float>(trim);
            for (int c = 0; c < 2; ++c)
            {
                const float x = t * input[i + c];
                const float l = low.b0 * x + low.b1 * xPrev[c] + low.a1 * lowPrev[c];
                const float h = high.b0 * l + high.b1 * lowPrev[c] + high.a1 * highPrev[c];
                const float y = mid.b0 * h + mid.b1 * midIn1[c] + mid.b2 * midIn2[c] + mid.a1 * midOut1[c]
                                + mid.a2 * midOut2[c];
                xPrev[c] = x;
                lowPrev[c] = l;
                highPrev[c] = h;
                midIn2[c] = midIn1[c];
                midOut2[c] = midOut1[c];
                midIn1[c] = h;
                midOut1[c] = y;
                output[i + c] = y;
            }
        }
        trimState = trim;
        for (int c = 0; c < 2; ++c)
        {
            trimmedInputHistory[c] = xPrev[c];
            lowHistory[c] = lowPrev[c];
            highHistory[c] = highPrev[c];
            midHistory1[c] = midIn1[c];
            midHistory1[2 + c] = midOut1[c];
            midHistory2[c] = midIn2[c];
            midHistory2[2 + c] = midOut2[c];
        }

        const float target = record.enabled != 0 ? 1.0f : 0.0f;
        if (enableFade != target)
        {
            const float step = record.enabled != 0 ? fadeStep : -fadeStep;
            float fade = enableFade;
            for (int i = 0; i < blockSamples; i += 2)
            {
                // Snapped at the ends, so that 1152 steps of rounded size reach them.
                fade += step;
                fade = fade < 0.5f * fadeStep ? 0.0f : (fade > 1.0f - 0.5f * fadeStep ? 1.0f : fade);
                output[i] = input[i] + fade * (output[i] - input[i]);
                output[i + 1] = input[i + 1] + fade * (output[i + 1] - input[i + 1]);
            }
            enableFade = fade;
        }
    }
    findPeaks(input, inputPeaks);
    findPeaks(output, outputPeaks);
}

} // namespace Calypter
