// The compressed-sample decoder, the decoder states at a sample's start
// positions, and the pitch of a sample rate.
#include "TestBank.h"

#include "../support/TempFolder.h"

#include "Bank/PCM/SampleCodec.h"
#include "Bank/PCM/SampleRate.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Calypter;
using namespace Calypter::SampleCodec;
using namespace SampleTest;

// Each case feeds its codes to decodeStep in order, with one history carried from code to code.
// The expected value is (2 * (c0 * previous + c1 * beforePrevious) + table value * 2^31) / 2^15,
// cut toward zero and held within ±2147483647.
TEST(SampleCodec, DecodesCodesThroughThePredictorWithSaturation)
{
    struct Case
    {
        const char* name;
        int16_t c0;
        int16_t c1;
        History history;
        std::vector<int8_t> codes;
        std::vector<int32_t> decoded;
    };
    const int32_t max = 2147483647;
    const Case cases[] = {
        {"table only: 127", 0, 0, {}, {127}, {31378 * 65536}},
        {"table only: -128", 0, 0, {}, {-128}, {-32763 * 65536}},
        {"table only: -1", 0, 0, {}, {-1}, {-6 * 65536}},
        {"unit first coefficient", 16384, 0, {}, {10, 10}, {70 * 65536, 140 * 65536}},
        {"second coefficient", 0, -16384, {0, 1000 * 65536}, {0}, {-1000 * 65536}},
        {"above 2^46 - 1 saturates", 16384, 0, {max, 0}, {127}, {max}},
        {"below -(2^46 - 1) saturates", 16384, 0, {-max, 0}, {-128}, {-max}},
        // p + r = ±2^46 exactly: the first values out of range, whose quotient
        // toward zero (±2^31) must not pass unsaturated.
        {"2^46 saturates", 16382, 3, {max, 1431661226}, {0}, {max}},
        {"-2^46 saturates", 16382, 3, {-max, -1431661226}, {0}, {-max}},
        {"negative rounds toward zero", 1, 0, {-16385, 0}, {0, 0}, {-1, 0}},
        {"negative fraction gives 0", 1, 0, {-16383, 0}, {0}, {0}},
        {"positive rounds toward zero", 1, 0, {16385, 0}, {0}, {1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        History history = c.history;
        // With a first coefficient of 16384 the previous value passes unchanged, so code 10 gives
        // 70 * 65536 and, decoded again, 140 * 65536.
        for (size_t i = 0; i < c.codes.size(); ++i)
            EXPECT_EQ(decodeStep(c.codes[i], c.c0, c.c1, history), c.decoded[i]) << i;
        EXPECT_EQ(history.previous, c.decoded.back());
    }
    // Against the narrowing it stands for, over random coefficients, codes
    // and 32-bit histories (many of them saturate).
    std::mt19937_64 random(49);
    for (int i = 0; i < 200000; ++i)
    {
        const auto c0 = static_cast<int16_t>(random());
        const auto c1 = static_cast<int16_t>(random());
        const auto code = static_cast<int8_t>(random());
        History history{static_cast<int32_t>(random()), static_cast<int32_t>(random() >> (random() % 32))};
        // Computed before decodeStep runs, because that call overwrites the history.
        const int64_t p = 2 * (c0 * history.previous + c1 * history.beforePrevious);
        // The code is a signed byte but the table is indexed from 0, so -1 reads entry 255.
        const int64_t r = static_cast<int64_t>(expansionTable[static_cast<uint8_t>(code)]) * (int64_t{1} << 31);
        ASSERT_EQ(decodeStep(code, c0, c1, history), shiftToInt32(p + r, 47))
            << c0 << " " << c1 << " " << int{code};
    }
    EXPECT_EQ(expandCode(127), 31378 * 65536);
    EXPECT_EQ(expandCode(-127), -31378 * 65536);

    // The narrowing rounds toward zero and keeps 32 bits for n ≤ 32.
    EXPECT_EQ(shiftToInt32(-1, 47), 0);
    // 32769 / 32768 is just over 1, so the result is -1; an arithmetic shift would round down to
    // -2.
    EXPECT_EQ(shiftToInt32(-32769, 47), -1);
    EXPECT_EQ(shiftToInt32(32768 * 5, 47), 5);
    // With n = 32 nothing is shifted out and nothing saturates: the low 32 bits of 2^32 + 7 are 7.
    EXPECT_EQ(shiftToInt32((int64_t{1} << 32) + 7, 32), 7);
}

// A start at position n stands for the pair (y[n - 1], y[n - 2]), the two values a decoder needs
// to go on from there; values before the first are 0.
TEST(SampleCodec, StartStatesAreTheDecodedValuesBeforeEachStart)
{
    TestSupport::TempFolder folder("codec");
    TestBank bank(nullptr, folder.path, 0, 3, 1);
    // Stereo codes after a 4-byte data offset: channel 0 counts up, channel 1 down.
    std::string image = "skip";
    for (int f = 0; f < 20; ++f)
    {
        image.push_back(static_cast<char>(f + 1));
        image.push_back(static_cast<char>(-(f + 1)));
    }
    ASSERT_TRUE(bank.writeImage(0, image));
    TestSample& sample = bank.addSample(0, 4, 20, 2, 1);
    // Channel 0 adds up the values of its codes and channel 1 has no prediction, so mixed-up
    // channels would show as different numbers.
    bank.source(sample).coefficients = {{{16384, 0}, {0, 0}}};
    // Positions 0, 1 and 20 are the edges: nothing decoded, one value decoded, and the whole
    // sample decoded. Position 3 stands in two slots.
    sample.starts = {1, 3, 0, 0, 0, 0, 0, 20, 3};

    // The reference: the decoder run by hand over each channel.
    std::vector<int32_t> y[2];
    History history[2];
    for (int f = 0; f < 20; ++f)
    {
        y[0].push_back(decodeStep(static_cast<int8_t>(f + 1), 16384, 0, history[0]));
        y[1].push_back(decodeStep(static_cast<int8_t>(-(f + 1)), 0, 0, history[1]));
    }

    StartStateTable table{};
    // -7 marks entries that were not written, so the zeros expected below must come from
    // computeStartStates.
    for (auto& pair : table)
        pair = {-7, -7};
    ASSERT_TRUE(computeStartStates(sample, 0, table));
    ASSERT_TRUE(computeStartStates(sample, 1, table));
    for (int channel = 0; channel < 2; ++channel)
    {
        const std::vector<int32_t>& v = y[channel];
        // Each channel owns nine consecutive entries, one for each start, so channel 1 begins at
        // entry 9.
        const size_t base = static_cast<size_t>(channel) * 9;
        EXPECT_EQ(table[base + 0], (std::array<int32_t, 2>{v[0], 0})) << "a start of 1 gives (y[0], 0)";
        EXPECT_EQ(table[base + 1], (std::array<int32_t, 2>{v[2], v[1]}));
        EXPECT_EQ(table[base + 8], table[base + 1]) << "equal positions, equal pairs";
        EXPECT_EQ(table[base + 2], (std::array<int32_t, 2>{0, 0})) << "position 0";
        EXPECT_EQ(table[base + 7], (std::array<int32_t, 2>{v[19], v[18]}));
    }

    // A start beyond what the file holds leaves the states; all starts 0 read nothing.
    StartStateTable before = table;
    sample.starts[5] = 1000;
    EXPECT_FALSE(computeStartStates(sample, 0, table));
    EXPECT_EQ(table, before);
    sample.starts = {};
    // With the file gone, success shows that nothing was read.
    std::remove(bank.dataFilePath(0).c_str());
    EXPECT_TRUE(computeStartStates(sample, 0, table));
    for (size_t t = 0; t < 9; ++t)
        EXPECT_EQ(table[t], (std::array<int32_t, 2>{0, 0}));
    EXPECT_EQ(table[9], before[9]) << "the other channel stays";
}

// The pitch is 12 * log2(rate / 48000) in units of 1/65536: 96000 gives 12 * 65536 = 786432, and
// 44100 gives about -1.467 * 65536 = -96146.
TEST(SampleCodec, TheRatesPitchAgainst48kHz)
{
    struct Case
    {
        int32_t rate;
        int32_t pitch;
    };
    for (const Case& c : {Case{48000, 0}, Case{44100, -96146}, Case{96000, 786432}, Case{24000, -786432}})
        EXPECT_EQ(pitchOffsetForRate(c.rate), c.pitch) << c.rate;
    // The logarithm of 0 has no finite value, so the lowest int32_t is expected for it.
    EXPECT_EQ(pitchOffsetForRate(0), INT32_MIN);
}
