// The three-band EQ's audio side: a steady sine through the DSP against the
// response of the design's coefficients, the trim, and the fades when the
// record's enabled changes.
#include "SubRate/Components/EQ/EQFilterDesign.h"
#include "SubRate/Components/EQ/ThreeBandEQDsp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using namespace Calypter;

namespace
{

// Samples of one interleaved stereo block, two for each frame.
constexpr int blockSamples = 2 * ThreeBandEQDsp::blockFrames;
using Block = std::array<float, blockSamples>;

// The factor 10 * 0.011512927 is ln(10) / 20, so this is 10^(dB / 20): +18 dB gives 7.943 and -18
// dB gives 0.1259.
float gainOf(float decibels)
{
    return std::exp(decibels * 10.0f * 0.011512927f);
}

/** The rack EQ's record: corners 80 Hz and 10 kHz, mid at midHz, Q 1. */
ThreeBandEQSubRateParams record(float lowDb, float midDb, float highDb, float midHz = 3200.0f, float trim = 1.0f)
{
    ThreeBandEQSubRateParams r;
    r.enabled = 1;
    r.trimGain = trim;
    r.low = lowShelfCoefficients(lowShelfWarp(80.0f), gainOf(lowDb));
    r.high = highShelfCoefficients(highShelfWarp(10000.0f), gainOf(highDb));
    r.mid = peakingCoefficients(peakingDesignParameters(midHz, 1.0f), gainOf(midDb));
    return r;
}

/** The amplitude of the steady output for a cosine of frequency hz on both
    channels (after 200 blocks to settle, over the next 75 blocks). */
double steadyGain(const ThreeBandEQSubRateParams& r, double hz)
{
    // A new DSP for each measurement starts faded out and with no filter history. The 200 skipped
    // blocks cover the 18 of the fade-in and leave the rest for the filters to settle.
    ThreeBandEQDsp dsp;
    const double w = 2.0 * M_PI * hz / 48000.0;
    double a = 0.0;
    double b = 0.0;
    int n = 0;
    Block input{};
    Block output{};
    for (int block = 0; block < 275; ++block)
    {
        for (int k = 0; k < ThreeBandEQDsp::blockFrames; ++k)
        {
            // The phase comes from the absolute frame number, so the cosine runs on without a jump
            // between blocks.
            const float x = static_cast<float>(std::cos(w * (block * 64 + k)));
            input[static_cast<size_t>(2 * k)] = x;
            input[static_cast<size_t>(2 * k + 1)] = x;
        }
        dsp.process(r, input.data(), output.data());
        if (block < 200)
            continue;
        for (int k = 0; k < ThreeBandEQDsp::blockFrames; ++k, ++n)
        {
            const double y = output[static_cast<size_t>(2 * k)];
            EXPECT_EQ(output[static_cast<size_t>(2 * k)], output[static_cast<size_t>(2 * k + 1)]);
            // Correlates the output with a cosine and a sine of the same frequency, so a phase
            // shift by the filters moves weight between a and b without changing the amplitude
            // found. The 75 blocks are 4800 frames or 0.1 s, which is a whole number of cycles for
            // each frequency used, such as 8 cycles at 80 Hz.
            a += y * std::cos(w * (block * 64 + k));
            b += y * std::sin(w * (block * 64 + k));
        }
    }
    // At 0 Hz and at 24 kHz the cosine is 1 or -1 in each frame, so its square averages 1 instead
    // of 1/2. The sine carries nothing there, and the factor 2 below would double the result.
    if (hz == 0.0 || hz == 24000.0)
        return std::fabs(a) / n;
    return 2.0 * std::sqrt(a * a + b * b) / n;
}

} // namespace

TEST(ThreeBandEQDsp, AFlatEqPassesTheInputAndAFullCutTrimSilences)
{
    ThreeBandEQDsp dsp;
    const ThreeBandEQSubRateParams flat = record(0.0f, 0.0f, 0.0f);
    Block input{};
    Block output{};
    // Covers the fade-in as well as the steady state: a flat EQ's wet signal equals the dry one,
    // so any mix of them must still match the input.
    for (int block = 0; block < 40; ++block)
    {
        // The sine advances with each sample, not each frame, so left and right carry different
        // values and a mix-up of channels would show.
        for (int i = 0; i < blockSamples; ++i)
            input[static_cast<size_t>(i)] = std::sin(0.05f * static_cast<float>(block * blockSamples + i));
        dsp.process(flat, input.data(), output.data());
        for (int i = 0; i < blockSamples; ++i)
            ASSERT_NEAR(output[static_cast<size_t>(i)], input[static_cast<size_t>(i)], 2e-6f)
                << "block " << block << " sample " << i;
    }

    ThreeBandEQDsp cut;
    const ThreeBandEQSubRateParams silent = record(0.0f, 0.0f, 0.0f, 3200.0f, 0.0f);
    input.fill(0.8f);
    // Past the 18 blocks of the fade-in, which mixes in the dry input.
    for (int block = 0; block < 19; ++block)
        cut.process(silent, input.data(), output.data());
    for (float sample : output)
        ASSERT_EQ(sample, 0.0f) << "Trim -85.0 dB gives exactly 0";
}

TEST(ThreeBandEQDsp, SteadySinesFollowTheResponseOfTheCoefficients)
{
    struct Case
    {
        const char* name;
        ThreeBandEQSubRateParams r;
        double hz;
        double gain;
        double tolerance;
    };
    // 7.943 is the full +18 dB. At a shelf's corner the power lies midway between its two
    // plateaus: sqrt((7.943^2 + 1) / 2) = 5.661.
    const std::vector<Case> cases = {
        {"low +18 at 0 Hz", record(18.0f, 0.0f, 0.0f), 0.0, 7.943, 0.005},
        {"low +18 at 80 Hz", record(18.0f, 0.0f, 0.0f), 80.0, 5.661, 0.005},
        {"low +18 at 1 kHz", record(18.0f, 0.0f, 0.0f), 1000.0, 1.181, 0.005},
        {"low +18 at 24 kHz", record(18.0f, 0.0f, 0.0f), 24000.0, 1.0, 0.001},
        {"low -18 at 0 Hz", record(-18.0f, 0.0f, 0.0f), 0.0, 0.1259, 0.0005},
        {"high +18 at 10 kHz", record(0.0f, 0.0f, 18.0f), 10000.0, 5.661, 0.005},
        {"high +18 at 24 kHz", record(0.0f, 0.0f, 18.0f), 24000.0, 7.943, 0.005},
        {"mid +18 at 3200 Hz", record(0.0f, 18.0f, 0.0f), 3200.0, 7.943, 0.005},
        {"mid +18 at 1 kHz", record(0.0f, 18.0f, 0.0f), 1000.0, 2.827, 0.005},
        {"mid +18 at 0 Hz", record(0.0f, 18.0f, 0.0f), 0.0, 1.0, 0.001},
        {"mid +18 at 24 kHz", record(0.0f, 18.0f, 0.0f), 24000.0, 1.0, 0.001},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(steadyGain(c.r, c.hz), c.gain, c.tolerance) << c.name;
}

TEST(ThreeBandEQDsp, SwitchingOffFadesToDryOver1152Frames)
{
    ThreeBandEQDsp dsp;
    ThreeBandEQSubRateParams r = record(18.0f, 0.0f, 0.0f);
    Block input;
    input.fill(0.1f);
    Block output{};

    r.enabled = 0;
    dsp.process(r, input.data(), output.data());
    EXPECT_EQ(output, input) << "a new EQ that is off copies";

    r.enabled = 1;
    // Each block moves the fade by 1/18, so 18 blocks of 64 frames make the 1152 frames.
    for (int block = 0; block < 18; ++block)
    {
        dsp.process(r, input.data(), output.data());
        EXPECT_NE(output, input);
    }
    EXPECT_EQ(dsp.enableFade, 1.0f) << "faded in after 18 blocks";

    r.enabled = 0;
    for (int block = 0; block < 17; ++block)
    {
        dsp.process(r, input.data(), output.data());
        ASSERT_NE(output, input) << "still fading out in block " << block;
    }
    // The fade reaches 0 only at the end of this 18th block. Its earlier frames still hold some of
    // the filtered signal, so just the last sample is compared.
    dsp.process(r, input.data(), output.data());
    EXPECT_EQ(dsp.enableFade, 0.0f);
    EXPECT_EQ(output[blockSamples - 1], input[blockSamples - 1]) << "dry at frame 1152";
    dsp.process(r, input.data(), output.data());
    EXPECT_EQ(output, input) << "then a plain copy";
    // The peaks are kept up on the plain copy too. The boosted output reached well above 0.1
    // earlier, so this value belongs to the latest block and is not a held maximum.
    EXPECT_FLOAT_EQ(dsp.inputPeaks[0], 0.1f);
    EXPECT_FLOAT_EQ(dsp.outputPeaks[1], 0.1f);
}
