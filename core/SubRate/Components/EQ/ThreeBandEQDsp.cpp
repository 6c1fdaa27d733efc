/*
 * Runs one block of interleaved stereo through a smoothed trim, the low shelf, the high shelf and
 * the mid band, in that order. The filter histories and the trim carry over from block to block,
 * and a crossfade between input and filtered signal hides switching on and off. startEnabled sets
 * this state up without a fade, and process then runs once per block.
 */
#include "SubRate/Components/EQ/ThreeBandEQDsp.h"

#include "SubRate/Fx/StereoPeaks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Calypter
{
namespace
{

// Each frame closes 1/256 of the gap to the target: a step from 0 to 1 gives 0.0039 after one
// frame and about 0.63 after 256.
constexpr double trimCoefficient = 1.0 / 256.0;
constexpr int blockSamples = 2 * ThreeBandEQDsp::blockFrames;

} // namespace

void ThreeBandEQDsp::startEnabled(const ThreeBandEQSubRateParams& record)
{
    std::fill(inputPeaks, inputPeaks + 2, 0.0f);
    std::fill(outputPeaks, outputPeaks + 2, 0.0f);
    if (record.enabled == 0)
    {
        // The histories can stay stale, because process clears them when it next leaves a fade of
        // zero.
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
    // Off and fully faded out, the block passes unchanged. Input and output must be separate
    // buffers, as memcpy forbids overlap and the fade below reads the input after the output is
    // written.
    if (record.enabled == 0 && enableFade == 0.0f)
    {
        std::memcpy(output, input, blockSamples * sizeof(float));
    }
    else
    {
        // Coming from a full stop, the old histories belong to earlier audio and would ring into
        // the new signal. Switching on again in mid-fade skips this, since the filters have kept
        // running.
        if (enableFade == 0.0f)
        {
            trimState = static_cast<double>(record.trimGain);
            std::fill(trimmedInputHistory, trimmedInputHistory + 4, 0.0f);
            std::fill(lowHistory, lowHistory + 4, 0.0f);
            std::fill(highHistory, highHistory + 4, 0.0f);
            std::fill(midHistory1, midHistory1 + 4, 0.0f);
            std::fill(midHistory2, midHistory2 + 4, 0.0f);
        }
        // Local copies, since a float written to output could otherwise alias the record and force
        // a reload for every sample.
        const FirstOrderCoefficients low = record.low;
        const FirstOrderCoefficients high = record.high;
        const SecondOrderCoefficients mid = record.mid;
        const double trimTarget = static_cast<double>(record.trimGain);
        double trim = trimState;
        // Left and right side by side, each history in a register.
        float xL = trimmedInputHistory[0], xR = trimmedInputHistory[1];
        float lowL = lowHistory[0], lowR = lowHistory[1];
        float highL = highHistory[0], highR = highHistory[1];
        float in1L = midHistory1[0], in1R = midHistory1[1], out1L = midHistory1[2], out1R = midHistory1[3];
        float in2L = midHistory2[0], in2R = midHistory2[1], out2L = midHistory2[2], out2R = midHistory2[3];
        for (int i = 0; i < blockSamples; i += 2)
        {
            trim = trim + (trimTarget - trim) * trimCoefficient;
            const float t = static_cast<float>(trim);
            const float inL = t * input[i];
            const float inR = t * input[i + 1];
            const float lL = low.b0 * inL + low.b1 * xL + low.a1 * lowL;
            const float lR = low.b0 * inR + low.b1 * xR + low.a1 * lowR;
            // lowL still holds the previous frame here, serving as the low shelf's last output and
            // as the high shelf's last input; one history is enough for both.
            const float hL = high.b0 * lL + high.b1 * lowL + high.a1 * highL;
            const float hR = high.b0 * lR + high.b1 * lowR + high.a1 * highR;
            const float yL = mid.b0 * hL + mid.b1 * in1L + mid.b2 * in2L + mid.a1 * out1L + mid.a2 * out2L;
            const float yR = mid.b0 * hR + mid.b1 * in1R + mid.b2 * in2R + mid.a1 * out1R + mid.a2 * out2R;
            xL = inL;
            xR = inR;
            lowL = lL;
            lowR = lR;
            highL = hL;
            highR = hR;
            // The older pair takes over the newer one before that is overwritten; the other order
            // would lose a frame of delay.
            in2L = in1L;
            in2R = in1R;
            out2L = out1L;
            out2R = out1R;
            in1L = hL;
            in1R = hR;
            out1L = yL;
            out1R = yR;
            output[i] = yL;
            output[i + 1] = yR;
        }
        trimState = trim;
        trimmedInputHistory[0] = xL;
        trimmedInputHistory[1] = xR;
        lowHistory[0] = lowL;
        lowHistory[1] = lowR;
        highHistory[0] = highL;
        highHistory[1] = highR;
        midHistory1[0] = in1L;
        midHistory1[1] = in1R;
        midHistory1[2] = out1L;
        midHistory1[3] = out1R;
        midHistory2[0] = in2L;
        midHistory2[1] = in2R;
        midHistory2[2] = out2L;
        midHistory2[3] = out2R;

        // A switch in mid-fade turns round from the current value, so the mix does not jump.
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
                // Fade 0 is the input and 1 the filtered signal: input 0.4 and filtered 0.8 at
                // fade 0.25 give 0.5.
                output[i] = input[i] + fade * (output[i] - input[i]);
                output[i + 1] = input[i + 1] + fade * (output[i + 1] - input[i + 1]);
            }
            enableFade = fade;
        }
    }
    // Measured last, so the output peaks include the fade, while the input peaks are those before
    // the trim.
    findStereoPeaks(input, output, blockSamples, inputPeaks, outputPeaks);
}

} // namespace Calypter
