/*
 * Checks descriptors for programs, voices, pitch, velocity zones and the piano model against a
 * handwritten table, then covers control curves, texts and stored forms group by group. Two local
 * helpers compare the break points of a control taper, including the detent of each point. What is
 * expected of the voice type comes partly from VoiceModelManager at run time, since the length of
 * that list is not fixed here. The last test turns to shared run-time state: a lock, a random seed
 * and a registry of pianos. It restores the seed and removes its pianos again, so later tests do
 * not see them.
 */
#include "InstanceCatalogue.h"

#include "Bank/ProgramDescriptorInstances.h"
#include "Context/SoundTransitionLock.h"
#include "Object/ParameterControlTaper.h"
#include "Object/ServerObject.h"
#include "SubRate/Components/PitchMod/PitchDescriptorInstances.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "Thread/VoiceRandomSeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace Calypter;
using namespace InstanceCatalogue;
namespace Named = Calypter::NamedDescriptors;

namespace
{

// A row ends with the engine integer, its text and its stored form, and these need not share a
// scale. Pitch mod tune holds cents, shows 150 as "+1.50" semitones and stores 150.0, while pitch
// slope stores its 150 as 1.5. The delay counts 750 units per second, so its range ends at 3750 /
// 750 = 5 seconds. For lists the integer is an index, as with "Wave Sequence", index 1, stored as
// 12.
std::vector<Row> voiceCatalogue()
{
    const Type numeric = ParameterDescriptor::TypeNumericInt;
    const Type list = ParameterDescriptor::TypeStringList;
    // The patch voice type stores the UUID of a model instead of a number, and its upper limit is
    // the model count minus one. Asking the manager for both keeps the row right when the list
    // grows, as long as "Off" stays first.
    VoiceModelManager& models = *VoiceModelManager::getInstance();
    return {
        // Program patch and program.
        {&Named::voiceVariationMaster(), "Voice Variation Master", numeric, 0, 200, "%", true, true, i(150), "150",
         f(150.0f)},
        {&Named::patchDelayTime(), "Patch Delay Time", numeric, 0, 3750, "sec", false, false, i(750), "1.0000",
         f(1.0f)},
        {&Named::patchTranspose(), "Pitch Transpose", numeric, -60, 60, "", false, false, i(-24), "-24", i(-24)},
        {&Named::patchKeyFadeRange(), "Key Fade Range", numeric, 0, 127, "", false, false, i(10), "10", i(10)},
        {&Named::patchVelocityFadeRange(), "Velocity Fade Range", numeric, 0, 126, "", false, false, i(0), "0", i(0)},
        {&Named::triggerType(), "TriggerType", numeric, 0, 2, "", false, false, i(2), "2", i(2)},
        {&Named::programOctave(), "Octave", numeric, -4, 4, "", false, false, i(3), "+3", i(3)},
        {&Named::programTranspose(), "Pitch Transpose", numeric, -12, 12, "", false, false, i(12), "+12", i(12)},
        {&Named::programRandomPitch(), "Program Random Pitch", numeric, 0, 500, "cents", false, true, i(125), "12.5",
         f(12.5f)},
        // Oscillator and XR9 steps.
        {&Named::xr9FreqOffset(), "XR-9 Freq Offset", numeric, -100, 100, "Hz", true, true, i(25), "+2.5", f(2.5f)},
        {&Named::xr9StepTune(), "XR9 Step Tune", numeric, -99, 99, "cents", false, true, i(-99), "-99", f(-99.0f)},
        {&Named::xr9StepTranspose(), "Pitch Transpose", numeric, -12, 12, "semitones", false, false, i(7), "+7",
         i(7)},
        {&Named::fixedPitchSelect(), "Fixed Pitch Select", list, 0, 3, "", false, false, i(3), "On + Pitch Lane",
         i(3)},
        {&Named::volumeDecibel(), "Volume Decibel", numeric, -850, 0, "dB", true, true, i(-60), "-6.0", f(-6.0f)},
        {&Named::pitchOctave(), "Pitch Octave", numeric, -2, 2, "octaves", true, false, i(-2), "-2", i(-2)},
        // Pitch modulation.
        {&Named::pitchBendRange(), "Pitch Bend Range", numeric, -60, 60, "semitones", false, false, i(2), "+2", i(2)},
        {&Named::pitchSlope(), "Pitch Slope", numeric, -100, 200, "", true, true, i(150), "+1.50", f(1.5f)},
        {&Named::pitchTranspose(), "Pitch Transpose", numeric, -12, 12, "semitones", true, false, i(-1), "-1", i(-1)},
        {&Named::pitchModTune(), "Pitch Mod Tune", numeric, -1200, 1200, "semitones", true, true, i(150), "+1.50",
         f(150.0f)},
        // Voice-model patch and voice assignment.
        {&Named::patchVoiceType(), "Patch Voice Type", list, 0, models.getNumVoiceModels() - 1, "", false, false,
         i(0), "Off", ParameterValue(models.getVoiceModel(0).getUuid())},
        {&Named::voiceAssignMode(), "Voice Assign Mode", list, 0, 1, "", false, false, i(1), "Mono", i(1)},
        {&Named::monoPriorityWithDuo(), "Mono Priority", list, 0, 3, "", false, false, i(3), "Duo", i(3)},
        {&Named::monoPriority(), "Mono Priority", list, 0, 2, "", false, false, i(2), "Last", i(2)},
        {&Named::voiceAssignMaxNumNotes(), "Voice Assign Max Num Notes", numeric, 0, 64, "", false, false, i(0),
         "Dynamic", i(0)},
        {&Named::numUnisonVoices(), "Num Unison Voices", numeric, 1, 16, "", true, false, i(4), "4", i(4)},
        {&Named::unisonDetune(), "Unison Detune", numeric, 0, 200, "cents", true, true, i(25), "25", f(25.0f)},
        // Multisample velocity zones.
        {&Named::msVelocityFadeRange(), "MS Velocity Fade Range", numeric, 0, 126, "", false, false, i(20), "20",
         i(20)},
        {&Named::msVelocityFadeStartRange(), "MS Velocity Fade State Range", numeric, 0, 254, "", false, false,
         i(254), "254", i(254)},
        {&Named::velocityZoneDetune(), "Velocity Zone Detune", numeric, -100, 100, "cents", false, true, i(-5), "-5",
         f(-5.0f)},
        {&Named::velocityZoneTypes(), "Velocity Zone Types", list, 0, 1, "", false, false, i(1), "Wave Sequence",
         i(12)},
        {&Named::stereoChannelSelect(), "StereoChannelSelectParameterDescriptor", list, 0, 2, "", false, false, i(2),
         "Right", i(2)},
        // Piano voice model.
        {&Named::tqpKeybedSize(), "Tqp Keybed Size", list, 0, 2, "", true, false, i(1), "92 Keys", i(1)},
        {&Named::tqpOutputSelect(), "Tqp Output Select", list, 0, 3, "", false, false, i(3), "L + R", i(3)},
        {&Named::lastDamperNote(), "Last Damper Note", numeric, 83, 108, "", false, false, i(84), "C6", i(84)},
        {&Named::pianoTrim(), "Trim", numeric, -480, 60, "dB", true, true, i(-35), "-3.5", f(-3.5f)},
    };
}

using Point = std::tuple<float, int32_t, float>;

// Returns control position, value and detent of each break point. A null taper or one of another
// kind gives an empty list, because dynamic_cast yields null for both; a comparison with expected
// points then fails on the count.
std::vector<Point> detailedBreakPointsOf(const ParameterControlTaper* controlTaper)
{
    std::vector<Point> points;
    if (auto* taper = dynamic_cast<const PiecewiseLinearParameterControlTaper*>(controlTaper))
        for (const auto& point : taper->getBreakPoints())
            points.emplace_back(point.controlPosition, ParameterDescriptor::intOf(point.value), point.detent);
    return points;
}

// The count is checked first with ASSERT because the loop indexes both lists. That macro leaves
// this function alone, so the calling test goes on. Positions and detents are floats that may come
// from a calculation and are compared with a small tolerance; the values are integers and must
// match exactly.
void expectPoints(const std::vector<Point>& actual, const std::vector<Point>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_FLOAT_EQ(std::get<0>(actual[k]), std::get<0>(expected[k])) << k;
        EXPECT_EQ(std::get<1>(actual[k]), std::get<1>(expected[k])) << k;
        EXPECT_FLOAT_EQ(std::get<2>(actual[k]), std::get<2>(expected[k])) << k;
    }
}

} // namespace

TEST(VoiceDescriptorInstancesTest, EveryInstanceReportsItsCatalogueRow)
{
    expectCatalogue(voiceCatalogue());
}

TEST(VoiceDescriptorInstancesTest, TheMapHoldsEveryInstanceFromTheStart)
{
    expectBuiltAtStart(voiceCatalogue());
}

// The travel is symmetric around 0.5 and flat in the middle: from 0.3 to 0.7 the value goes from
// -20 to 20 cents, so 40 percent of the travel serves fine tuning. Position 0.5 lies halfway
// between these two points, hence 0. The points at 400, 500 and 700 cents on either side carry a
// detent of 0.02.
TEST(VoiceDescriptorInstancesTest, PitchModTuneTravelAndIntensity)
{
    PitchModParamDescriptors::TuneParameterDescriptor& tune = Named::pitchModTune();
    expectPoints(detailedBreakPointsOf(tune.getControlTaper()),
                 {{0.0f, -1200, 0.0f},
                  {0.05f, -700, 0.02f},
                  {0.09f, -500, 0.02f},
                  {0.125f, -400, 0.02f},
                  {0.2f, -100, 0.0f},
                  {0.3f, -20, 0.0f},
                  {0.7f, 20, 0.0f},
                  {0.8f, 100, 0.0f},
                  {0.875f, 400, 0.02f},
                  {0.91f, 500, 0.02f},
                  {0.95f, 700, 0.02f},
                  {1.0f, 1200, 0.0f}});
    EXPECT_EQ(tune.convertControlPositionToValue(0.5f), i(0));
    EXPECT_EQ(tune.convertControlPositionToValue(0.3f), i(-20));
    EXPECT_EQ(tune.convertControlPositionToValue(0.95f), i(700));
    EXPECT_EQ(tune.convertValueToText(i(150)), "+1.50");
    // Text is in semitones and the value in cents: -2.5 x 100 = -250.
    EXPECT_EQ(tune.convertTextToValue("-2.5"), i(-250));
    EXPECT_EQ(tune.getCoarseStepSize(), 100);
    EXPECT_EQ(tune.getMinModulationValue(), -7200);
    EXPECT_EQ(tune.getMaxModulationValue(), 7200);

    ParameterDescriptor* intensity = tune.getModulationIntensityDescriptor();
    ASSERT_NE(intensity, nullptr);
    // The intensity reaches as far in each direction as the whole modulation range is wide: 7200 -
    // (-7200) = 14400.
    EXPECT_EQ(intensity->getMinIntValue(), -14400);
    EXPECT_EQ(intensity->getMaxIntValue(), 14400);
    // The outer tenth of the travel at each end covers 1200 to 14400, which leaves 0.1 to 0.9 for
    // one octave down and up.
    expectPoints(detailedBreakPointsOf(intensity->getControlTaper()), {{0.0f, -14400, 0.0f},
                                                               {0.1f, -1200, 0.02f},
                                                               {0.3f, -200, 0.0f},
                                                               {0.7f, 200, 0.0f},
                                                               {0.9f, 1200, 0.02f},
                                                               {1.0f, 14400, 0.0f}});

    // An object that passes its own intensity range and taper kind 1 gets no intensity taper.
    PitchTuneParameterDescriptorTemplate<1> own("Own Tune", -1200, 1200, -7200, 7200, true, 0.0f, 1, 2400.0f);
    // The intensity descriptor itself still exists; what is missing is its taper, the null checked
    // below. Its limit is the 2400 passed in, not the 14400 seen above.
    ASSERT_NE(own.getModulationIntensityDescriptor(), nullptr);
    EXPECT_EQ(own.getModulationIntensityDescriptor()->getMaxIntValue(), 2400);
    EXPECT_EQ(own.getModulationIntensityDescriptor()->getControlTaper(), nullptr);
    // Just above 12 semitones the ±1200 points move out towards the ends:
    // p = (100 x 0.4 + 1004 - 1100 x 0.02) / 1100.
    PitchTuneParameterDescriptorTemplate<1> narrow("Narrow Tune", -1200, 1200, -7200, 7200, true, 0.0f, 0, 1300.0f);
    // 40 + 1004 - 22 = 1022, so p is about 0.929. Half of it on each side of the centre puts the
    // ±1200 points at about 0.035 and 0.965, against 0.1 and 0.9 for the wide range.
    const float p = 1022.0f / 1100.0f;
    expectPoints(detailedBreakPointsOf(narrow.getModulationIntensityDescriptor()->getControlTaper()),
                 {{0.0f, -1300, 0.0f},
                  {0.5f - p / 2.0f, -1200, 0.02f},
                  {0.3f, -200, 0.0f},
                  {0.7f, 200, 0.0f},
                  {0.5f + p / 2.0f, 1200, 0.02f},
                  {1.0f, 1300, 0.0f}});
}

TEST(VoiceDescriptorInstancesTest, FrequencyOffsetAndDelayTime)
{
    LinearFrequencyParameterDescriptor<10>& offset = Named::xr9FreqOffset();
    EXPECT_EQ(offset.convertValueToText(i(25)), "+2.5");
    // A straight line from -100 to 100 would give 50 at three quarters of the travel. The 23 found
    // here, 2.3 Hz, shows that the control is finer around the centre.
    EXPECT_EQ(offset.convertControlPositionToValue(0.75f), i(23));
    EXPECT_EQ(offset.getCoarseStepSize(), 10);

    auto& delay = Named::patchDelayTime();
    EXPECT_EQ(delay.getMinModulationValue(), -997);
    EXPECT_EQ(delay.getMaxModulationValue(), 233);
    EXPECT_EQ(delay.getControlTaper(), nullptr);
    // 375 units at 750 per second make 0.5 seconds.
    EXPECT_EQ(delay.convertValueToStorage(i(375)), f(0.5f));
}

TEST(VoiceDescriptorInstancesTest, VoiceAssignmentLists)
{
    MaxNumNotesDescriptor& notes = Named::voiceAssignMaxNumNotes();
    EXPECT_EQ(notes.getMaxIntValue(), 64) << "the smaller of 64 and 96 voices";
    // 0 is also the result for text that is no number, so "dynamic" in lower case ends at the same
    // value as the exact word.
    EXPECT_EQ(notes.convertTextToValue("Dynamic"), i(0));
    EXPECT_EQ(notes.convertTextToValue("12"), i(12));
    EXPECT_EQ(notes.convertTextToValue("dynamic"), i(0)) << "not a number either";
    EXPECT_EQ(notes.convertValueToText(i(5)), "5");

    // An unknown stored number reads as 2, "Last", in both lists. The shared converter does know
    // 3, "Duo", which the shorter list then clips to its own maximum, so that list gives 2 for
    // either reason.
    for (MonoPriorityDescriptor* priority : {&Named::monoPriorityWithDuo(), &Named::monoPriority()})
        EXPECT_EQ(priority->convertValueFromStorage(i(7)), i(2)) << priority->getMaxIntValue();
    EXPECT_EQ(Named::monoPriority().convertValueFromStorage(i(3)), i(2)) << "read as 3, clipped to 2";
    EXPECT_EQ(Named::monoPriorityWithDuo().convertValueFromStorage(i(3)), i(3));
    EXPECT_EQ(Named::monoPriority().getStorageConverter(), Named::monoPriorityWithDuo().getStorageConverter());

    EXPECT_EQ(Named::velocityZoneTypes().convertValueFromStorage(i(0)), i(0));
    EXPECT_EQ(Named::velocityZoneTypes().convertValueFromStorage(i(12)), i(1));
    // 9 is outside this list, and the fallback is index 0, unlike the 2 of the mono priority.
    EXPECT_EQ(Named::fixedPitchSelect().convertValueFromStorage(i(9)), i(0));
}

// Index 0, "Off", is the common fallback: an unknown name, a UUID that no model has and a stored
// value of another type lead there. A patch that refers to an absent model therefore reads as
// "Off".
TEST(VoiceDescriptorInstancesTest, PatchVoiceTypeFollowsTheVoiceModelList)
{
    ParameterDescriptorPatchVoiceType& type = Named::patchVoiceType();
    VoiceModelManager& models = *VoiceModelManager::getInstance();
    EXPECT_EQ(type.getMaxIntValue(), models.getNumVoiceModels() - 1);
    EXPECT_EQ(type.convertTextToValue("Off"), i(0));
    EXPECT_EQ(type.convertTextToValue("No such model"), i(0));

    // The check holds as long as no voice model in the list has this UUID.
    Poco::UUID unknown("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(type.convertValueFromStorage(ParameterValue(unknown)), i(0));
    EXPECT_EQ(type.convertValueFromStorage(i(3)), i(0)) << "a stored value that is no UUID";

    // Nothing reads past the list.
    const int32_t beyond = models.getNumVoiceModels();
    // The first index past the end equals the model count. It gives empty text, as does -1,
    // instead of being clipped to a neighbouring model.
    EXPECT_EQ(type.convertValueToText(i(beyond)), "");
    EXPECT_EQ(type.convertValueToText(i(-1)), "");
    // The converter is called directly with the descriptor as an argument, so the result is its
    // own: an index past the list is stored as the null UUID.
    EXPECT_EQ(type.getStorageConverter()->convertValueToStorage(&type, i(beyond)), ParameterValue(Poco::UUID::null()));
}

TEST(VoiceDescriptorInstancesTest, RunTimeStatics)
{
    // The sound-transition lock may be taken again by its holder, and by nobody else meanwhile.
    std::recursive_mutex& lock = getSoundTransitionLock();
    // Equal addresses show that repeated calls return one mutex. A new one per call would shut
    // nobody out.
    EXPECT_EQ(&lock, &getSoundTransitionLock());
    {
        // A plain mutex must not be locked twice by one thread. The recursive one counts the
        // levels, and both guards have to be released before another thread can take it.
        std::lock_guard<std::recursive_mutex> outer(lock);
        std::lock_guard<std::recursive_mutex> inner(lock);
        // Starts as true so that the check below fails unless the thread really writes false.
        bool otherGotIt = true;
        // A second thread is needed because try_lock on the holder's own thread would succeed. If
        // this thread does get the lock, it must release it itself, since a mutex may be unlocked
        // by its owner alone.
        std::thread other([&] {
            otherGotIt = lock.try_lock();
            if (otherGotIt)
                lock.unlock();
        });
        // Joining first makes the thread's write to otherGotIt visible here and keeps the captured
        // locals alive for as long as the thread runs.
        other.join();
        EXPECT_FALSE(otherGotIt);
    }

    // The voice allocator's seed: a linear congruence modulo 2^32.
    const uint32_t startedWith = VoiceRandomSeed::get();
    // Seed 1 makes the first step easy to follow: 1 x 196314165 + 907633515 = 1103947680. The
    // checks up to the restoring call are EXPECT, not ASSERT, so the old seed is put back even
    // after a failure.
    VoiceRandomSeed::set(1);
    EXPECT_EQ(VoiceRandomSeed::advance(), 1103947680u);
    // The expected value is computed in 64 bits and then cut to 32, which is the reduction modulo
    // 2^32.
    EXPECT_EQ(VoiceRandomSeed::advance(), static_cast<uint32_t>(1103947680ull * 196314165ull + 907633515ull));
    // 0x40000000 is 2^30, and 2^30 / 2^31 = 0.5. As a fraction of the full unsigned range it would
    // be 0.25.
    EXPECT_FLOAT_EQ(VoiceRandomSeed::toRandomValue(0x40000000u), 0.5f);
    VoiceRandomSeed::set(startedWith);
    const uint64_t before = VoiceRandomSeed::readTimeStampCounter();
    // The reading itself cannot be predicted, so the check is that a later one is not smaller.
    EXPECT_GE(VoiceRandomSeed::readTimeStampCounter(), before);

    // The piano registry.
    ServerObject firstPiano("Piano Type");
    // Both pianos carry the same name, so the entries can be told apart by address but not by
    // name.
    ServerObject secondPiano("Piano Type");
    Object* first = &firstPiano;
    Object* second = &secondPiano;
    TqpPianoRegistry::add(first);
    TqpPianoRegistry::add(second);
    // The pointers are expected in the order of adding. The comparison also needs the registry to
    // be empty before this test adds its two.
    EXPECT_EQ(TqpPianoRegistry::getEntries(), (std::vector<Object*>{first, second}));
    // The pianos are local objects and the registry hands back their addresses, so both are taken
    // out before they are destroyed at the end of the test.
    TqpPianoRegistry::remove(first);
    TqpPianoRegistry::remove(second);
    EXPECT_TRUE(TqpPianoRegistry::getEntries().empty());

    // A power of two is exact in a float, so plain equality is enough for 2^-24.
    EXPECT_EQ(pianoAmpMinimumVelocityFactor, std::ldexp(1.0f, -24));
    EXPECT_EQ(pitchModulationCentsPerSemitone, 100);
}
