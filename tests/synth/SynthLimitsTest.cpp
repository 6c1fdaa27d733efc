// The synthesizer limits: the validation of a configuration, the getters and
// the capacity rule of the engine-wide slot allocators.

#include "Context/SynthLimits.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace Calypter;

namespace
{

// Checks the limits from three sides: which configurations pass validation, what the getters
// answer before and after configuring, and how a slot capacity follows from a limit and a fixed
// size. Validation cases start from the defaults, change a few fields, and compare both the
// verdict and the exact error text, so the wording and order of the messages are part of what is
// pinned. The getters read state shared by the whole process, so their test expects to start from
// the defaults and puts them back at its end.
const std::string prefix = "Error: SynthLimits::Configuration::Validate(): ";

/** Validate's result and what it wrote to the standard error stream. */
std::pair<bool, std::string> validate(const SynthLimits::Configuration& configuration)
{
    // The verdict is stored first because fetching the text also ends the capture. GoogleTest
    // allows one stderr capture at a time, so this helper must not be called while another is
    // open.
    testing::internal::CaptureStderr();
    const bool valid = configuration.Validate();
    return {valid, testing::internal::GetCapturedStderr()};
}

} // namespace

TEST(SynthLimits, ValidateWritesOneLinePerFailedTestInOrder)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table can't capture anything and work
        // only on the configuration passed to them.
        void (*change)(SynthLimits::Configuration&);
        bool valid;
        std::string output;
    };
    // A row may break a single rule or several. 130 voices fails two tests, and the divisibility
    // message comes first. 17 instrument tracks with the default 1 aux track make 18, which the
    // sum test still accepts, so only the instrument message is expected.
    const Case cases[] = {
        {"defaults", [](SynthLimits::Configuration&) {}, true, ""},
        {"130 voices", [](SynthLimits::Configuration& c) { c.maxNumVoices = 130; }, false,
         prefix + "maxNumVoices isn't divisible by VoiceVector::NumVoiceLanes\n" + prefix
             + "maxNumVoices > UpperBounds::NumVoices\n"},
        {"16 + 3 tracks",
         [](SynthLimits::Configuration& c) {
             // 16 instrument tracks are allowed on their own, but 16 + 3 = 19 is over the total of
             // 18, so only the sum is reported.
             c.nominalMaxInstrumentTracks = 16;
             c.nominalMaxAuxTracks = 3;
         },
         false, prefix + "nominalMaxInstrumentTracks + nominalMaxAuxTracks > UpperBounds::NumPerformanceTracks\n"},
        {"17 instrument tracks", [](SynthLimits::Configuration& c) { c.nominalMaxInstrumentTracks = 17; }, false,
         prefix + "nominalMaxInstrumentTracks > UpperBounds::NumInstrumentTracks\n"},
        {"160 patches", [](SynthLimits::Configuration& c) { c.maxNumPatchesPerPerformance = 160; }, true, ""},
        {"161 patches", [](SynthLimits::Configuration& c) { c.maxNumPatchesPerPerformance = 161; }, false,
         prefix + "maxNumPatchesPerPerformance * NumQftPerformances > UpperBounds::NumPatchSlots\n"},
        {"every bound itself",
         [](SynthLimits::Configuration& c) {
             // The largest accepted values: 16 + 2 = 18 tracks fills the total exactly. Together
             // with the rows that go one higher, this pins the comparisons as "greater than" and
             // not "greater or equal".
             c.nominalMaxInstrumentTracks = 16;
             c.nominalMaxAuxTracks = 2;
             c.maxNumVoices = 128;
             c.maxNumPatchesPerProgram = 10;
             c.maxNumInsertEffectsPerRack = 4;
             c.maxNumPerformanceEffects = 68;
             c.maxNumStreamingBuffers = 256;
         },
         true, ""},
        {"the last five over",
         [](SynthLimits::Configuration& c) {
             c.maxNumPatchesPerProgram = 11;
             // A product with INT_MAX can leave the 32-bit range; the test must still report it as
             // too large and not let it wrap to a small or negative number.
             c.maxNumPatchesPerPerformance = INT_MAX;
             c.maxNumInsertEffectsPerRack = 5;
             c.maxNumPerformanceEffects = 69;
             c.maxNumStreamingBuffers = 257;
         },
         false,
         prefix + "maxNumPatchesPerProgram > UpperBounds::NumPatchesPerProgram\n" + prefix
             + "maxNumPatchesPerPerformance * NumQftPerformances > UpperBounds::NumPatchSlots\n" + prefix
             + "maxNumInsertEffectsPerRack > UpperBounds::NumInsertEffectsPerRack\n" + prefix
             + "maxNumPerformanceEffects > UpperBounds::NumPerformanceEffects\n" + prefix
             + "maxNumStreamingBuffers > UpperBounds::NumStreamingBuffers\n"},
        {"a sum that would overflow 32 bits",
         [](SynthLimits::Configuration& c) { c.nominalMaxAuxTracks = INT_MAX; }, false,
         prefix + "nominalMaxInstrumentTracks + nominalMaxAuxTracks > UpperBounds::NumPerformanceTracks\n"},
        {"untested fields", [](SynthLimits::Configuration& c) {
             // Validation lets these three fields through whatever they hold here, even a negative
             // note count, so passing it says nothing about them.
             c.maxNumNotes = -5;
             c.maxNumVoicesPerKey = 1000;
             c.maxProgramVolume = 99.0f;
         },
         true, ""},
    };
    for (const Case& c : cases)
    {
        // A fresh configuration per row keeps one row's changes out of the next.
        SynthLimits::Configuration configuration;
        c.change(configuration);
        const auto [valid, output] = validate(configuration);
        EXPECT_EQ(valid, c.valid) << c.what;
        EXPECT_EQ(output, c.output) << c.what;
    }
}

TEST(SynthLimits, GettersAnswerTheDefaultsAndConfigureTakesOnlyAValidConfiguration)
{
    // These hold only while nothing earlier in the process has configured other limits. The
    // performance track count is derived: 4 + 1 = 5.
    EXPECT_EQ(SynthLimits::getNominalMaxInstrumentTracks(), 4);
    EXPECT_EQ(SynthLimits::getNominalMaxAuxTracks(), 1);
    EXPECT_EQ(SynthLimits::getNominalMaxPerformanceTracks(), 5);
    EXPECT_EQ(SynthLimits::getMaxNumVoices(), 96);
    EXPECT_EQ(SynthLimits::getMaxNumPatchesPerProgram(), 1);
    EXPECT_EQ(SynthLimits::getMaxNumPatchesPerPerformance(), 4);
    EXPECT_EQ(SynthLimits::getMaxNumInsertEffectsPerRack(), 3);
    EXPECT_EQ(SynthLimits::getMaxNumPerformanceEffects(), 14);
    EXPECT_EQ(SynthLimits::getMaxNumStreamingBuffers(), 96);
    EXPECT_EQ(SynthLimits::getMaxNumNotes(), 96) << "0 stands for the voice count";
    EXPECT_EQ(SynthLimits::getMaxNumVoicesPerKey(), 3);
    EXPECT_EQ(SynthLimits::getMaxProgramVolume(), 0.0f);

    SynthLimits::Configuration invalid;
    invalid.maxNumVoices = 130;
    // 12 notes would be fine alone. It shows that one bad field rejects the whole configuration,
    // since the note maximum stays at 96 as well.
    invalid.maxNumNotes = 12;
    testing::internal::CaptureStderr();
    SynthLimits::configure(invalid);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(SynthLimits::getMaxNumVoices(), 96) << "an invalid configuration changes nothing";
    EXPECT_EQ(SynthLimits::getMaxNumNotes(), 96);

    SynthLimits::Configuration valid;
    // Added to the default 4 instrument tracks, this gives the 6 performance tracks expected
    // below.
    valid.nominalMaxAuxTracks = 2;
    valid.maxNumVoices = 64;
    valid.maxNumNotes = 12;
    valid.maxProgramVolume = 6.0f;
    SynthLimits::configure(valid);
    EXPECT_EQ(SynthLimits::getNominalMaxPerformanceTracks(), 6);
    EXPECT_EQ(SynthLimits::getMaxNumVoices(), 64);
    EXPECT_EQ(SynthLimits::getMaxNumNotes(), 12) << "a note maximum other than 0 is answered unchanged";
    EXPECT_EQ(SynthLimits::getMaxProgramVolume(), 6.0f);
    // The limits outlive this test, so the defaults are restored for whatever runs next in the
    // same process.
    SynthLimits::configure(SynthLimits::Configuration{});
    EXPECT_EQ(SynthLimits::getMaxNumNotes(), 96);
}

TEST(SynthLimits, SlotCapacityIsTwiceTheLimitWhenThatFitsElseTheFixedSize)
{
    struct Case
    {
        int32_t limit;
        int32_t fixedSize;
        int32_t capacity;
    };
    // 5 doubles to 10, which fits in 36; 18 doubles to exactly 36 and still fits; 19 would need 38
    // and gets the fixed 36. Zero and negative limits get the fixed size too. The INT_MAX and
    // INT_MIN rows need an answer that doesn't depend on a doubling that overflows.
    for (const Case& c : {Case{5, 36, 10}, Case{18, 36, 36}, Case{19, 36, 36}, Case{0, 36, 36}, Case{-3, 36, 36},
                          Case{14, 136, 28}, Case{68, 136, 136}, Case{69, 136, 136}, Case{4, 320, 8},
                          Case{160, 320, 320}, Case{INT_MAX, 320, 320}, Case{INT_MIN, 320, 320}})
        EXPECT_EQ(SynthLimits::getSlotCapacity(c.limit, c.fixedSize), c.capacity) << c.limit << " of " << c.fixedSize;
}
