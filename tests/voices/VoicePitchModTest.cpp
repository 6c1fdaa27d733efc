/*
 * Checks the pitch that VoicePitchMod computes for four lanes, in semitones on the key scale,
 * along with its built-in modulations and the voice variation it uses. PitchFixture carries the
 * usual path: a test sets parameters and inputs, play starts a note on each lane, and the pitches
 * are read from the lanes. Tests of later changes then call updatePitch or changeKey on the same
 * inputs and lanes, since those keep the state between calls. Others work on protocol messages,
 * static functions or the modulations alone.
 */
#include "VoiceComponentScope.h"

#include "../support/AllocationCounter.h"

#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Components/PitchMod/VoiceVariationCurves.h"
#include "SubRate/Modulation/BuiltInTuneLfoModulation.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace Calypter;

namespace
{

using VoiceTest::CategorySource;

constexpr int direct = Object::ChangedInternallyDirect;


// Lanes already started are not touched by this, so a test has to play again to see the effect.
void set(IntParameter& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), direct);
}

/** A pitch in a scope and the lane inputs and state of one vector. */
struct PitchFixture
{
    // With false the pitch is built without bend ranges and built-in modulations, and the
    // modulation accessors must not be dereferenced unchecked.
    explicit PitchFixture(bool withBend = true)
        : pitch(scope.add(new VoicePitchMod(&scope, PitchModBase::defaultMaximumPitch, withBend)))
    {
    }

    /** Starts every lane on its key of keys; the lanes' pitches. */
    FourFloats play(const FourInts& keys)
    {
        // The keys stay in the inputs, so an updatePitch after play works on the same ones.
        inputs.keys = keys;
        for (int lane = 0; lane < 4; ++lane)
            pitch.startNote(nullptr, inputs, lanes, lane);
        return lanes.pitch;
    }
    // Starts the same key on the four lanes but returns lane 0 only; use the other overload when
    // lanes differ.
    float play(int32_t key) { return play({key, key, key, key})[0]; }

    // Declared before pitch, whose initializer uses it. The scope owns the component, so pitch is
    // only a reference.
    VoiceTest::ComponentScope scope;
    VoicePitchMod& pitch;
    VoicePitchInputs inputs;
    VoicePitchLanes lanes;
};

} // namespace

TEST(VoicePitchMod, SlopeSpreadsTheKeysAroundKey60)
{
    PitchFixture f;
    const FourInts keys{0, 48, 72, 127};
    EXPECT_EQ((FourFloats{0.0f, 48.0f, 72.0f, 127.0f}), f.play(keys));
    set(f.pitch.getSlope(), 0);
    // At slope 0 the distance from key 60 no longer counts, so the whole keyboard plays one pitch.
    EXPECT_EQ(fourFloats(60.0f), f.play(keys));
    set(f.pitch.getSlope(), 200);
    const FourFloats doubled = f.play(keys);
    // The distance from 60 is doubled: 48 gives 60 - 24 = 36 and 72 gives 60 + 24 = 84. The outer
    // lanes are not compared, since 0 and 127 would reach -60 and 194, outside the permitted
    // range.
    EXPECT_FLOAT_EQ(36.0f, doubled[1]);
    EXPECT_FLOAT_EQ(84.0f, doubled[2]);
    // Negative slopes turn the keyboard round.
    set(f.pitch.getSlope(), -100);
    EXPECT_FLOAT_EQ(72.0f, f.play(48));
}

TEST(VoicePitchMod, KeyPitchTakesTheScaleOfTheUnshiftedKeyAndTheRandomPitch)
{
    PitchFixture f;
    std::array<float, 128> scale{};
    scale[62] = 0.25f;
    scale[60] = -0.5f;
    // The inputs hold a plain pointer to the table, so the array must live as long as notes are
    // played with it. It is indexed by key and holds semitones.
    f.inputs.scaleOffsets = scale.data();
    EXPECT_FLOAT_EQ(62.25f, f.play(62));
    // A shift of +2 is taken back out before the look-up.
    f.inputs.keyShifts = {2, 2, 2, 2};
    // The entry for key 60 applies: 62 - 0.5 = 61.5. Looking up the shifted key 62 would give
    // 62.25.
    EXPECT_FLOAT_EQ(61.5f, f.play(62));
    // 50.0 cents of range (500 tenths) at w = 0.5: +0.25 semitones.
    f.inputs.keyShifts = {};
    f.inputs.randomPitchRange = 500.0f;
    f.inputs.randomPitch = fourFloats(0.5f);
    // The scale is still in place and, with the shifts cleared, entry 62 counts again: 62 + 0.25 +
    // 0.25 = 62.5.
    EXPECT_FLOAT_EQ(62.5f, f.play(62));
}

TEST(VoicePitchMod, BendRangesMoveThePitchAndTheResultStaysInRange)
{
    PitchFixture f;
    // The range down is signed and is scaled by the size of a downward bend, so -2 lowers the
    // pitch. The last row shows that a positive range makes a full downward bend raise it: 60 + 5
    // = 65.
    const struct
    {
        int32_t down;
        float bend;
        float expected;
    } cases[] = {{-2, 1.0f, 62.0f}, {-2, -1.0f, 58.0f}, {-2, 0.5f, 61.0f}, {5, -1.0f, 65.0f}};
    for (const auto& c : cases)
    {
        set(f.pitch.getPitchBendRangeDown(), c.down);
        f.inputs.bend = fourFloats(c.bend);
        EXPECT_FLOAT_EQ(c.expected, f.play(60)) << "down " << c.down << " bend " << c.bend;
    }
    // The bend is cleared so that only the parameters push the pitch to its limits.
    f.inputs.bend = {};

    // Octave, transpose and tune to their ends: never above 138 nor below -59.
    set(f.pitch.getOctave(), 2);
    set(f.pitch.getTranspose(), 12);
    set(f.pitch.getTune(), 1200);
    set(f.pitch.getSlope(), 200);
    // Unlimited, this would be 60 + 67 x 2 = 194 from the slope, plus 24 + 12 + 12 from the
    // offsets, 242 in all.
    EXPECT_FLOAT_EQ(138.0f, f.play(127));
    set(f.pitch.getOctave(), -2);
    set(f.pitch.getTranspose(), -12);
    set(f.pitch.getTune(), -1200);
    // Here the sum would be -60 - 48 = -108 before the limit.
    EXPECT_FLOAT_EQ(-59.0f, f.play(0));
    // Within range the offsets add up: 60 - 24 - 12 - 12.
    set(f.pitch.getSlope(), 100);
    EXPECT_FLOAT_EQ(12.0f, f.play(60));
}

TEST(VoicePitchMod, MasterTuneEngineOffsetAndOffsetTermAdd)
{
    PitchFixture f;
    f.inputs.masterTuneCents = -50.0f;
    f.inputs.engineOffset = {0.0f, 1.0f, 2.0f, 3.0f};
    // Master tune is in cents and the engine offset in semitones per lane: lane 3 gives 60 - 0.5 +
    // 3 = 62.5.
    const FourFloats played = f.play({60, 60, 60, 60});
    EXPECT_EQ((FourFloats{59.5f, 60.5f, 61.5f, 62.5f}), played);
    // A sequencer's step offset on lane 2 only.
    f.lanes.offsetTerm[2] = 7.0f;
    // The mask has one bit per lane, so 0x4 updates lane 2 alone: 61.5 + 7 = 68.5. The check of
    // lane 1 shows that lanes outside the mask keep their pitch.
    f.pitch.updatePitch(nullptr, f.inputs, f.lanes, 0x4);
    EXPECT_FLOAT_EQ(68.5f, f.lanes.pitch[2]);
    EXPECT_FLOAT_EQ(60.5f, f.lanes.pitch[1]);
}

TEST(VoicePitchMod, LegatoChangeComesThroughPendingAndTheSecondValue)
{
    PitchFixture f;
    f.play(60);
    // Lane 0 goes from 60 to 64, and that change of 4 waits in pending. The returned 3 is the
    // distance between the two keys passed in, 67 - 64, and not the size of the change.
    const float distance = f.pitch.changeKey(nullptr, f.inputs, f.lanes, 0, 64, 67);
    EXPECT_FLOAT_EQ(3.0f, distance);
    EXPECT_FLOAT_EQ(4.0f, f.lanes.pending[0]);
    // The update moves the pitch to the new key at once and hands the waiting 4 over to second.
    // Clearing pending matters, because otherwise the next update would hand over the same change
    // again.
    f.pitch.updatePitch(nullptr, f.inputs, f.lanes, 0x1);
    EXPECT_FLOAT_EQ(64.0f, f.lanes.pitch[0]);
    EXPECT_FLOAT_EQ(4.0f, f.lanes.second[0]);
    EXPECT_FLOAT_EQ(0.0f, f.lanes.pending[0]);
    // The pitch block the oscillator reads: pitches, then second values.
    EXPECT_FLOAT_EQ(4.0f, f.lanes.pitchBlock()[4]);
}

TEST(VoicePitchMod, WithoutPitchBendItIgnoresBendAndStoresNoRangeNorBuiltInModulation)
{
    PitchFixture f(false);
    const std::vector<std::string> names{"Octave", "Transpose", "Tune", "Slope"};
    // An assertion that stops the test, because the loop below would otherwise ask for children
    // that do not exist.
    ASSERT_EQ(static_cast<int>(names.size()), f.pitch.getNumChildren());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], f.pitch.getChild(static_cast<int>(i))->getName());
    // The bend range still exists as a member, so its accessor stays valid, but it is not among
    // the children. The modulation accessor is different and returns null.
    EXPECT_EQ("Pitch Bend Range Up (unused)", f.pitch.getPitchBendRangeUp().getName());
    EXPECT_EQ(0, f.pitch.getPitchBendRangeUp().getStoredValue());
    EXPECT_EQ(nullptr, f.pitch.getTuneLfoModulation());

    f.inputs.bend = fourFloats(1.0f);
    // A full bend would give 62 with the default range.
    EXPECT_FLOAT_EQ(60.0f, f.play(60));

    ZarvProtocolMessage::Pitch message;
    f.pitch.writeToMessage(message);
    EXPECT_FALSE(message.has_pitch_bend_range_up());
    EXPECT_FALSE(message.has_pitch_bend_range_down());
    EXPECT_FALSE(message.has_tune_lfo_modulation());
    EXPECT_FALSE(message.has_tune_eg_modulation());
    // A stored range does not reach the unused member.
    message.mutable_pitch_bend_range_up()->set_value(7);
    f.pitch.readFromMessage(message);
    EXPECT_EQ(0, f.pitch.getPitchBendRangeUp().getStoredValue());
}

TEST(VoicePitchMod, WithPitchBendItsChildrenAndStoredFieldsRoundTrip)
{
    PitchFixture f;
    const std::vector<std::string> names{"Octave", "Transpose", "Tune", "Slope", "Pitch Bend Range Up",
                                         "Pitch Bend Range Down", "Tune LFO Modulation", "Tune EG Modulation"};
    ASSERT_EQ(static_cast<int>(names.size()), f.pitch.getNumChildren());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], f.pitch.getChild(static_cast<int>(i))->getName());
    // The owner's matrix shows both built-in modulations.
    EXPECT_EQ(2, f.scope.getModulationMatrix().getNumChildren());

    set(f.pitch.getOctave(), -1);
    set(f.pitch.getTranspose(), 5);
    set(f.pitch.getTune(), -250);
    set(f.pitch.getSlope(), 150);
    set(f.pitch.getPitchBendRangeUp(), 12);
    set(f.pitch.getPitchBendRangeDown(), -24);
    std::string bytes;
    ASSERT_TRUE(f.pitch.writeToBuffer(bytes));
    ZarvProtocolMessage::Pitch message;
    ASSERT_TRUE(message.ParseFromString(bytes));
    // The slope is stored as a factor, 150 becoming 1.5, while the tune keeps its cents. Reading
    // has to undo this scaling.
    EXPECT_FLOAT_EQ(1.5f, message.slope().value());
    EXPECT_FLOAT_EQ(-250.0f, message.tune_cents().value());
    EXPECT_TRUE(message.has_tune_lfo_modulation());

    // A second pitch reads the bytes, so the values below can only come from the buffer and not
    // from the settings made above.
    PitchFixture g;
    ASSERT_TRUE(g.pitch.readFromBuffer(bytes));
    EXPECT_EQ(-1, g.pitch.getOctave().getStoredValue());
    EXPECT_EQ(5, g.pitch.getTranspose().getStoredValue());
    EXPECT_EQ(-250, g.pitch.getTune().getStoredValue());
    EXPECT_EQ(150, g.pitch.getSlope().getStoredValue());
    EXPECT_EQ(12, g.pitch.getPitchBendRangeUp().getStoredValue());
    EXPECT_EQ(-24, g.pitch.getPitchBendRangeDown().getStoredValue());

    // An empty message: slope 1.00 and the ranges 0, not 2 and -2.
    ASSERT_TRUE(g.pitch.readFromBuffer(std::string()));
    // Missing fields reset what was loaded before instead of leaving it: the octave goes from -1
    // to 0 and the slope from 150 to 100. The slope is the exception here, since its absent field
    // does not read as 0.
    EXPECT_EQ(0, g.pitch.getOctave().getStoredValue());
    EXPECT_EQ(0, g.pitch.getTune().getStoredValue());
    EXPECT_EQ(100, g.pitch.getSlope().getStoredValue());
    EXPECT_EQ(0, g.pitch.getSlope().getNumChildren());
    EXPECT_EQ(0, g.pitch.getPitchBendRangeUp().getStoredValue());
    EXPECT_EQ(0, g.pitch.getPitchBendRangeDown().getStoredValue());
}

TEST(VoicePitchMod, TuneEgModulationAddsItsSourceTimesTheTuneRange)
{
    PitchFixture f;
    CategorySource source(ModulationSource::CategoryEG, 0.5f);
    f.scope.sources[458] = &source;
    // Dereferencing is fine only because the fixture is built with pitch bend.
    BuiltInModulation& eg = *f.pitch.getTuneEgModulation();
    eg.getSourceSelector().setValue(ParameterValue(int32_t(458)), direct);
    eg.getIntensityParameter().setValue(ParameterValue(int32_t(1200)), direct);
    ASSERT_EQ(458, eg.getSourceId());
    // Half of 1200 cents: +6 semitones.
    EXPECT_FLOAT_EQ(66.0f, f.play(60));
    // An LFO source is not offered to the envelope's selector.
    CategorySource lfo(ModulationSource::CategoryLFO, 1.0f);
    f.scope.sources[462] = &lfo;
    eg.getSourceSelector().setValue(ParameterValue(int32_t(462)), direct);
    // The refused choice leaves the earlier selection in force instead of clearing it.
    EXPECT_EQ(458, eg.getSourceId());
}

TEST(BuiltInModulation, ReadsItsIntensityModulationsByIndexAndCostsPerModulation)
{
    // The source outlives the scope whose modulation holds it, as a context's sources do.
    CategorySource source(ModulationSource::CategoryLFO, 1.0f);
    VoiceTest::ComponentScope scope;
    auto& pitch = scope.add(new VoicePitchMod(&scope, PitchModBase::defaultMaximumPitch, true));
    BuiltInModulation& lfo = *pitch.getTuneLfoModulation();
    // Without a selected source the modulation costs nothing.
    EXPECT_EQ(0, lfo.getCost());

    ZarvProtocolMessage::BuiltInModulation message;
    // Calling the mutable accessor is enough to make the submessage present, even with no field
    // set in it.
    message.mutable_modulation();
    for (int i = 0; i < 3; ++i)
        message.mutable_intensity_modulation()->add_modulation();
    lfo.readFromMessage(message);
    BuiltInModulation::SimpleIntensityModulationList& list = lfo.getIntensityModulations();
    ASSERT_EQ(3, list.getNumChildren());
    // The names are the indexes, counted from 0.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::to_string(i), list.getChild(i)->getName());

    scope.sources[458] = &source;
    lfo.getSourceSelector().setValue(ParameterValue(int32_t(458)), direct);
    ASSERT_EQ(458, lfo.getSourceId());
    // Once a source is selected, the cost is 200 for the modulation itself and 200 for each entry
    // of the list: 200 x (1 + 3) = 800. The entries count although they were added empty.
    EXPECT_EQ(200 * 4, lfo.getCost());

    // Written back: one entry per intensity modulation; one fewer on reading shrinks the list.
    ZarvProtocolMessage::BuiltInModulation written;
    lfo.writeToMessage(written);
    EXPECT_EQ(3, written.intensity_modulation().modulation_size());
    written.mutable_intensity_modulation()->mutable_modulation()->RemoveLast();
    lfo.readFromMessage(written);
    EXPECT_EQ(2, list.getNumChildren());
    // Two entries remain, so 200 x (1 + 2) = 600. A cost above 0 also shows that the selected
    // source survived the writing and reading.
    EXPECT_EQ(200 * 3, lfo.getCost());
}

TEST(BuiltInModulation, IntensityModulationsAddToTheIntensity)
{
    VoiceTest::ComponentScope scope;
    auto& pitch = scope.add(new VoicePitchMod(&scope, PitchModBase::defaultMaximumPitch, true));
    // Only the entry in the list gets a source here. getIntensity returns the depth, so the
    // modulation's own source is not needed for the result.
    BuiltInModulation& eg = *pitch.getTuneEgModulation();
    ParameterTest::FixedSource source(fourFloats(0.5f));
    scope.sources[458] = &source;
    eg.getIntensityParameter().setValue(ParameterValue(int32_t(600)), direct);
    eg.getIntensityModulations().resize(1);
    // The list hands out its children by a general type. The cast to a reference throws if the
    // entry is no ModulationBase, which makes the test fail here.
    auto& extra = dynamic_cast<ModulationBase&>(*eg.getIntensityModulations().getChild(0));
    extra.getSourceSelector().setValue(ParameterValue(int32_t(458)), direct);
    extra.getIntensityParameter().setValue(ParameterValue(int32_t(1200)), direct);
    // Normalised by the 7200-cent intensity range: 600 + 0.5 x 1200 cents.
    for (float lane : eg.getIntensity(nullptr))
        EXPECT_FLOAT_EQ(1200.0f / 7200.0f, lane);
}

TEST(BuiltInTuneLfoModulation, MacroMapsAndMovesTheDepth)
{
    // Small positive values are flattened so that the macro starts gently: 0.3 x 0.0666667 = 0.02,
    // and 0.1 falls on the same line. Full macro still gives 1, and negative values pass
    // unchanged.
    EXPECT_FLOAT_EQ(0.02f, BuiltInTuneLfoModulation::mapMacro(0.3f));
    EXPECT_FLOAT_EQ(1.0f, BuiltInTuneLfoModulation::mapMacro(1.0f));
    EXPECT_FLOAT_EQ(0.1f * 0.06666666f, BuiltInTuneLfoModulation::mapMacro(0.1f));
    EXPECT_FLOAT_EQ(-0.4f, BuiltInTuneLfoModulation::mapMacro(-0.4f));
    // Toward the maximum, toward 0, sign kept.
    EXPECT_FLOAT_EQ(0.75f, BuiltInMacroControlledModulation::applyMacro(0.5f, 1.0f, 0.5f));
    // The macro covers its share of the way that is left: 0.5 + 0.5 x (1 - 0.5) = 0.75. For a
    // negative depth the same is done to its size, so the direction of the vibrato is not
    // reversed.
    EXPECT_FLOAT_EQ(-0.75f, BuiltInMacroControlledModulation::applyMacro(-0.5f, 1.0f, 0.5f));
    // A negative macro shrinks the depth in proportion instead, so -1 removes it completely.
    EXPECT_FLOAT_EQ(0.0f, BuiltInMacroControlledModulation::applyMacro(0.5f, 1.0f, -1.0f));
    EXPECT_FLOAT_EQ(0.5f, BuiltInMacroControlledModulation::applyMacro(0.5f, 1.0f, 0.0f));

    VoiceTest::ComponentScope scope;
    auto& pitch = scope.add(new VoicePitchMod(&scope, PitchModBase::defaultMaximumPitch, true));
    pitch.getTuneLfoModulation()->getIntensityParameter().setValue(ParameterValue(int32_t(600)), direct);
    // |600| plus a full tune range of 1200 cents, in units of the 7200-cent intensity range.
    EXPECT_FLOAT_EQ(1800.0f / 7200.0f, pitch.getTuneLfoModulation()->getMaximumIntensity());
}

TEST(VoiceVariation, CurvesExistOnlyForTheirCountsAndRandomValuesAreFixed)
{
    // Curves exist for 2 to 16 voices, with indexes from 0 to count - 1. The rows step just
    // outside these limits: an index equal to the count, a negative index, one voice and 17
    // voices.
    const struct
    {
        int32_t index;
        int32_t count;
    } none[] = {{2, 2}, {-1, 4}, {0, 1}, {0, 17}, {16, 16}};
    for (const auto& c : none)
        EXPECT_EQ(nullptr, getVoiceVariationCurve(c.index, c.count)) << c.index << " of " << c.count;
    // A missing curve counts as no variation, so a look-up result can be passed on without a null
    // check.
    EXPECT_FLOAT_EQ(0.0f, interpolateVoiceVariationCurve(nullptr, 0.5f));
    for (float x : {0.0f, 0.4f, 1.0f})
    {
        // With two voices the curves are constant, so the position makes no difference: one voice
        // lies at -0.5, the other at +0.5.
        EXPECT_FLOAT_EQ(-0.5f, interpolateVoiceVariationCurve(getVoiceVariationCurve(0, 2), x));
        EXPECT_FLOAT_EQ(0.5f, interpolateVoiceVariationCurve(getVoiceVariationCurve(1, 2), x));
    }
    EXPECT_NE(nullptr, getVoiceVariationCurve(15, 16));

    EXPECT_FLOAT_EQ(0.353291f, PitchModBase::getRandomValue(0));
    EXPECT_FLOAT_EQ(0.240563f, PitchModBase::getRandomValue(1));
    EXPECT_FLOAT_EQ(-0.369975f, PitchModBase::getRandomValue(255));
    // Indexes wrap round after 256 values, so 256 gives the value of 0 again.
    EXPECT_FLOAT_EQ(0.353291f, PitchModBase::getRandomValue(256));
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_GE(PitchModBase::getRandomValue(i), -0.995f);
        EXPECT_LE(PitchModBase::getRandomValue(i), 0.854f);
    }
}

TEST(VoiceVariation, CurveAndFactorMoveThePitchOfActiveLanesOnly)
{
    PitchFixture f;
    f.inputs.variationCount = 2;
    // Lane 2 asks for a curve past the count, lane 3 is not active: both contribute 0.
    f.inputs.variationIndex = {0, 1, 2, 1};
    f.inputs.variationPitchRangeCents = 100.0f;
    // One bit per lane: 0x7 leaves out lane 3, whose index 1 would otherwise raise it like lane 1.
    f.inputs.activeLanes = 0x7;
    const FourFloats played = f.play({60, 60, 60, 60});
    // The curve values of -0.5 and +0.5 times 100 cents give half a semitone down and up.
    EXPECT_EQ((FourFloats{59.5f, 60.5f, 60.0f, 60.0f}), played);
    f.inputs.variationCount = 17;
    f.inputs.variationIndex = {0, 1, 2, 3};
    // The indexes are valid in themselves, but no curves exist for a count of 17, so the four
    // lanes play the plain key.
    EXPECT_EQ(fourFloats(60.0f), f.play({60, 60, 60, 60}));
    // With settings: factor 1 + Master 100 % x 0.0002 x Pitch 1.0 x r scales the bend.
    f.inputs.variationCount = 0;
    // With the count at 0 the curves are out of play, and only the factor on the bend can move the
    // pitch.
    f.inputs.hasVariation = true;
    f.inputs.variationMaster = fourFloats(100.0f);
    f.inputs.variationPitch = fourFloats(1.0f);
    f.inputs.randomIndex = {0, 1, 255, 0};
    f.inputs.bend = fourFloats(1.0f);
    const FourFloats bent = f.play({60, 60, 60, 60});
    // The bend of 2 semitones becomes 2 x (1 + 0.02 x 0.353291), about 2.0141. Lane 2 has a
    // negative random value and bends slightly less than 2.
    EXPECT_FLOAT_EQ(60.0f + 2.0f * (1.0f + 0.02f * 0.353291f), bent[0]);
    EXPECT_FLOAT_EQ(60.0f + 2.0f * (1.0f - 0.02f * 0.369975f), bent[2]);
    // Starting the note also leaves the lane's random value in its state.
    EXPECT_FLOAT_EQ(0.240563f, f.lanes.random[1]);
}

TEST(VoicePitchMod, LaneOperationsAllocateNothingOver10000Blocks)
{
    PitchFixture f;
    f.inputs.bend = fourFloats(0.25f);
    f.inputs.variationCount = 4;
    f.play({48, 55, 60, 67});
    // Created after play, so that only the updates are counted and not the start of the notes.
    TestSupport::AllocationCounter counter;
    for (int block = 0; block < 10000; ++block)
    {
        // The position runs from 0 to 0.99 and starts again, so the updates see changing points of
        // the variation and not one fixed value.
        f.inputs.variationPosition = static_cast<float>(block % 100) * 0.01f;
        f.pitch.updatePitch(nullptr, f.inputs, f.lanes, 0xF);
    }
    EXPECT_EQ(0u, counter.getCount());
}

TEST(BuiltInTuneLfoModulation, UsesItsSelectedSourceUntilTheSelectionMovesOrItGoes)
{
    /** An LFO source that counts its users. */
    class CountedSource : public CategorySource
    {
    public:
        CountedSource() : CategorySource(ModulationSource::CategoryLFO, 0.0f) {}
        // The count must return to 0 once nothing uses the source; a value left above 0 would mean
        // a missing removeUser.
        void addUser() override { ++users; }
        void removeUser() override { --users; }
        int users = 0;
    };
    CountedSource first;
    CountedSource second;
    {
        // The inner block destroys the fixture while both sources still exist, because the
        // modulation calls removeUser on its source as it goes.
        PitchFixture f;
        f.scope.sources[458] = &first;
        f.scope.sources[462] = &second;
        BuiltInTuneLfoModulation& lfo = *f.pitch.getTuneLfoModulation();
        lfo.getSourceSelector().setValue(ParameterValue(int32_t(458)), direct);
        EXPECT_EQ(1, first.users);
        lfo.getSourceSelector().setValue(ParameterValue(int32_t(462)), direct);
        // Moving the selection must release the old source as well as take the new one.
        EXPECT_EQ(0, first.users);
        EXPECT_EQ(1, second.users);
    }
    EXPECT_EQ(0, second.users);
}
