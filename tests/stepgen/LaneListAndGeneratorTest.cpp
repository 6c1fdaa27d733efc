/*
 * Checks the value lanes of a rhythmic step generator and the sub-rate ticking that reads them.
 * The first tests work on a lane list alone: how many slots it gives, which types a slot may take
 * and what storing keeps. The others build a whole generator, give its lanes steps, start voices
 * on a block and check the block's state after known numbers of ticks. Several run two blocks side
 * by side, one taking a shortcut and one going the plain way, and ask for exactly equal state
 * after each run, so both need the same seeds wherever steps are random.
 */
#include "Engine/EngineContext.h"
#include "StepGenTestSupport.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLanePlaceholder.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <new>
#include <tuple>
#include <vector>

using namespace Calypter;
using namespace StepGenTest;

namespace
{

constexpr int32_t sample = storedValueOf(ValueLaneType::sample), pitch = storedValueOf(ValueLaneType::pitch),
                  stepSeq = storedValueOf(ValueLaneType::stepSeq), volume = storedValueOf(ValueLaneType::volume),
                  gate = storedValueOf(ValueLaneType::gate), shape = storedValueOf(ValueLaneType::shape);
constexpr int endlessLoopRepeats = 101;

// Builds the table of how many lanes each type may have, indexed by stored type number. A type
// left out gets 0, so no slot can take it. The index is not checked, so each type number must lie
// in 0 to 13; when a type is listed twice, the later entry counts.
std::array<int32_t, 14> limits(std::initializer_list<std::pair<int32_t, int32_t>> entries)
{
    std::array<int32_t, 14> result{};
    for (const auto& entry : entries)
        result[static_cast<size_t>(entry.first)] = entry.second;
    return result;
}

// Makes all the steps one loop. Step positions count from zero, so 4 steps give an end and a loop
// end of 3; the count must be at least 1, since 0 would give -1. The start step is left as it is.
void loopAll(SequenceControl& control, int steps)
{
    set(control.getEndStep(), steps - 1);
    set(control.getLoopEndStep(), steps - 1);
    set(control.getLoopStartStep(), 0);
    set(control.getLoopRepeatCount(), endlessLoopRepeats);
}

TEST(LaneListTest, SlotsAreLimitedBySixAndByTheTypeLimits)
{
    RhythmicStepGeneratorLaneList lanes(false);
    // Before limits are set no type has room for a lane, so not one slot can be made.
    EXPECT_EQ(0, lanes.createChildren(0, 1, Object::ChangedInternallyDirect));
    lanes.setLaneTypeLimits(limits({{pitch, 1}, {volume, 3}}));
    // Room is the sum of the type limits: 1 + 3 gives 4 of the 6 slots asked for.
    EXPECT_EQ(4, lanes.createChildren(0, 6, Object::ChangedInternallyDirect));

    RhythmicStepGeneratorLaneList wide(false);
    wide.setLaneTypeLimits(limits({{pitch, 4}, {volume, 4}}));
    // The limits add up to 8 here, so the fixed bound of six slots decides: 6 of 7 are made, and
    // the next call makes none.
    EXPECT_EQ(6, wide.createChildren(0, 7, Object::ChangedInternallyDirect));
    EXPECT_EQ(0, wide.createChildren(6, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ("5", wide.getSlot(5)->getName());
    EXPECT_EQ("Volume Lane 1", wide.getSlot(0)->getNameParameter().getStoredValue());
}

TEST(LaneListTest, ATypeAtItsLimitStaysOnlyWithTheSlotsThatHoldIt)
{
    RhythmicStepGeneratorLaneList lanes(false);
    lanes.setLaneTypeLimits(limits({{pitch, 1}, {volume, 2}}));
    // Limits of 1 and 2 leave exactly three slots; they start without a type, which reads as 0.
    ASSERT_EQ(3, lanes.createChildren(0, 3, Object::ChangedInternallyDirect));
    set(lanes.getSlot(1)->getTypeParameter(), pitch);
    EXPECT_EQ(pitch, lanes.getSlot(1)->getObjectType());
    EXPECT_EQ(1, lanes.getTypeCount(pitch));
    // Taking a type renames the slot to the type and its position counted from one, so position 1
    // gives 2.
    EXPECT_EQ("Pitch Lane 2", lanes.getSlot(1)->getNameParameter().getStoredValue());

    set(lanes.getSlot(0)->getTypeParameter(), pitch);
    // Slot 1 holds the one pitch lane allowed, so the parameter change just made has no effect on
    // this slot's type.
    EXPECT_EQ(0, lanes.getSlot(0)->getObjectType());
    // Selectability is asked per slot. Pitch is used up for slot 0 but stays open to slot 1, which
    // holds it, or that slot's own type would drop out of its choices. Volume has both its lanes
    // left, and sample, missing from the limits, has room for none.
    EXPECT_FALSE(lanes.getSlot(0)->getLaneTypes().isSelectable(pitch));
    EXPECT_TRUE(lanes.getSlot(1)->getLaneTypes().isSelectable(pitch));
    EXPECT_TRUE(lanes.getSlot(0)->getLaneTypes().isSelectable(volume));
    EXPECT_FALSE(lanes.getSlot(0)->getLaneTypes().isSelectable(sample));

    set(lanes.getSlot(1)->getTypeParameter(), volume);
    EXPECT_TRUE(lanes.getSlot(0)->getLaneTypes().isSelectable(pitch));
}

TEST(LaneListTest, StoredLanes)
{
    RhythmicStepGeneratorLaneList lanes(false);
    lanes.setLaneTypeLimits(limits({{volume, 2}}));
    ASSERT_EQ(2, lanes.createChildren(0, 2, Object::ChangedInternallyDirect));

    // A stored zn4 lane, even with a step in it, leaves the slot with type 1 and is not written
    // back, while the name survives the round trip.
    ZarvProtocolMessage::RhythmicStepGeneratorLane zn4;
    zn4.mutable_zn4()->add_steps();
    zn4.set_name("Old");
    lanes.getSlot(0)->readFromMessage(zn4);
    EXPECT_EQ(1, lanes.getSlot(0)->getObjectType());
    ZarvProtocolMessage::RhythmicStepGeneratorLane written;
    lanes.getSlot(0)->writeToMessage(written);
    EXPECT_EQ(ZarvProtocolMessage::RhythmicStepGeneratorLane::LANE_NOT_SET, written.lane_case());
    EXPECT_EQ("Old", written.name());

    ZarvProtocolMessage::RhythmicStepGeneratorLane stored;
    // Five steps with 0, -1, -2, -3 and -4, so that a step can be told by its value: step 3 must
    // come back as -3.
    for (int i = 0; i < 5; ++i)
        stored.mutable_volume()->add_steps()->mutable_volume_db()->set_value(static_cast<float>(-i));
    stored.mutable_sequence_control()->mutable_end_step()->set_value(4);
    // This slot has had no type set; reading the message gives it the volume type and builds the
    // lane object, which the cast below relies on.
    lanes.getSlot(1)->readFromMessage(stored);
    ASSERT_EQ(volume, lanes.getSlot(1)->getObjectType());
    auto* lane = dynamic_cast<VolumeLane*>(lanes.getSlot(1)->getTypedObject());
    ASSERT_NE(nullptr, lane);
    EXPECT_EQ(5, lane->getNumSteps());
    EXPECT_EQ(4, lane->getSequenceControl()->getEndStep().getStoredValue());
    ZarvProtocolMessage::RhythmicStepGeneratorLane again;
    lanes.getSlot(1)->writeToMessage(again);
    ASSERT_EQ(5, again.volume().steps_size());
    EXPECT_FLOAT_EQ(-3.0f, again.volume().steps(3).volume_db().value());
    // The message gave no probability, so the step keeps its default of 100, and writing puts it
    // out explicitly.
    EXPECT_FLOAT_EQ(100.0f, again.volume().steps(3).probability_unsigned_percent().value());
    EXPECT_EQ(4, again.sequence_control().end_step().value());
}

/** A step sequencer's generator with the lanes it may hold. */
struct Generator
{
    Generator()
    {
        // One pitch, two volume and one gate lane make room for four slots in all, a number the
        // storing test counts on.
        generator.getLaneList().setLaneTypeLimits(limits({{pitch, 1}, {volume, 2}, {gate, 1}}));
        TimingLane& timing = generator.getTimingLane();
        set(timing.getModeParameter(), TimingLane::modeTime);
        set(timing.getCrossfadeTypeParameter(), TimingLane::xFadeOff);
        // Four timing steps of 10 each, looped. One advance of a voice takes 1 off, so a step
        // lasts ten ticks and the lanes move on at ticks 10, 20 and 30.
        timing.getStepListObject().createChildren(0, 4, Object::ChangedInternallyDirect);
        for (int i = 0; i < 4; ++i)
            set(timing.getStep(i)->getDurationTime(), 10);
        loopAll(*timing.getSequenceControl(), 4);
        block.reset(&context);
        block.owner = &generator;
    }
    // Runs before the members are destroyed, so the block is reset while both the generator it
    // points to and the context still exist.
    ~Generator() { block.reset(&context); }

    EngineContext context;
    KindGenerator generator{RhythmicStepGenerator::kindStepSequencer};
    RhythmicStepGeneratorSubRateParams block;
};

TEST(RhythmicStepGeneratorTest, LanesAreAppendedOnlyForTheirTypes)
{
    Generator g;
    // None of these can be appended: the limits give them no room, and 14 lies beyond the table's
    // last index, 13.
    for (int32_t type : {0, 1, 2, 14})
        EXPECT_EQ(nullptr, g.generator.appendLaneOfType(static_cast<ValueLaneType>(type))) << type;
    EXPECT_EQ(0, g.generator.getLaneList().getNumChildren());
    EXPECT_EQ(100, g.generator.gateLaneValue(nullptr, 0, &g.block));
    ASSERT_NE(nullptr, g.generator.appendLaneOfType(ValueLaneType::volume));
    ASSERT_NE(nullptr, g.generator.appendLaneOfType(ValueLaneType::pitch));
    // The single pitch lane is in use, so a second one is refused with null and the list stays at
    // two.
    EXPECT_EQ(nullptr, g.generator.appendLaneOfType(ValueLaneType::pitch));
    EXPECT_EQ(2, g.generator.getLaneList().getNumChildren());
    EXPECT_EQ(1, g.generator.findLaneIndexOfType(ValueLaneType::pitch));
    EXPECT_EQ(-1, g.generator.findLaneIndexOfType(ValueLaneType::gate));
    // Pitch is visited before Volume.
    EXPECT_EQ(1, g.generator.getLaneList().getLaneOrder(0));
    EXPECT_EQ(0, g.generator.getLaneList().getLaneOrder(1));
    // Appending also ties the lane's step list to the generator's master sequence control, here
    // compared by address.
    EXPECT_EQ(&g.generator.getMasterControl().getSequenceControl(),
              g.generator.findLaneByType(ValueLaneType::volume)->getStepList()->getMasterSequenceControl());
}

TEST(RhythmicStepGeneratorTest, TheMasterDurationRestartsEveryLaneOnlyWithUseMaster)
{
    for (bool useMaster : {false, true})
    {
        SCOPED_TRACE(useMaster);
        Generator g;
        ZarvProtocolMessage::RhythmicStepGeneratorLane stored;
        for (int i = 0; i < 6; ++i)
            stored.mutable_volume()->add_steps();
        // The last of the six steps is number 5. Thirty ticks reach step 3 at most, so the lane
        // does not wrap and a return to 0 can only come from the master.
        stored.mutable_sequence_control()->mutable_end_step()->set_value(5);
        stored.mutable_sequence_control()->mutable_loop_end_step()->set_value(5);
        stored.mutable_sequence_control()->mutable_loop_repeat_count()->set_value(endlessLoopRepeats);
        ASSERT_NE(nullptr, g.generator.appendLaneOfType(ValueLaneType::volume));
        g.generator.getLaneList().getSlot(0)->readFromMessage(stored);
        set(g.generator.getMasterControl().getDurationTime(), 25);
        set(g.generator.getUseMaster(), useMaster ? 1 : 0);

        g.generator.onTrigger(nullptr, g.block, 0);
        std::vector<int> laneSteps;
        for (int tick = 1; tick <= 30; ++tick)
        {
            g.generator.advanceVoice(nullptr, 0, &g.block);
            // Record 0 belongs to the lane at position 0. It is read at ticks 5, 10, 15, 20, 25
            // and 30.
            if (tick % 5 == 0)
                laneSteps.push_back(g.block.records[0].step);
        }
        // Without the master the lane moves at ticks 10, 20 and 30, giving 0, 1, 1, 2, 2, 3. With
        // it the duration of 25 runs out at tick 25 and the lane is back at 0; it is still 0 at
        // tick 30, since the timing step started again too and would next end at tick 35.
        if (useMaster)
            EXPECT_EQ((std::vector<int>{0, 1, 1, 2, 0, 0}), laneSteps);
        else
            EXPECT_EQ((std::vector<int>{0, 1, 1, 2, 2, 3}), laneSteps);
    }
}

TEST(RhythmicStepGeneratorTest, StoredGenerator)
{
    Generator g;
    ASSERT_NE(nullptr, g.generator.appendLaneOfType(ValueLaneType::volume));
    set(g.generator.getUseMaster(), 1);
    ZarvProtocolMessage::RhythmicStepGenerator message;
    g.generator.writeToMessage(message);
    EXPECT_TRUE(message.use_master().value());
    EXPECT_EQ(1, message.value_lanes_size());
    EXPECT_EQ(4, message.timing_lane().steps_size());

    Generator copy;
    copy.generator.readFromMessage(message);
    ZarvProtocolMessage::RhythmicStepGenerator again;
    copy.generator.writeToMessage(again);
    // Writing what was read must give the same bytes, so a written field that reading drops or
    // alters shows up without being named here.
    EXPECT_EQ(message.SerializeAsString(), again.SerializeAsString());

    // More lanes than the list holds: the rest is ignored.
    for (int i = 0; i < 8; ++i)
        message.add_value_lanes()->mutable_volume();
    copy.generator.readFromMessage(message);
    // The message now has nine lanes, but the limits of 1 + 2 + 1 leave room for four.
    EXPECT_EQ(4, copy.generator.getLaneList().getNumChildren());
}

} // namespace

namespace
{

/** A generator made without a trigger. */
class TriggerlessGenerator : public RhythmicStepGenerator
{
public:
    TriggerlessGenerator() : RhythmicStepGenerator("Generator", 1, nullptr, false, false, false) {}
    std::string getTypeName() const override { return "Generator"; }
    int32_t getDataType() const override { return 10; }
    int32_t getGeneratorKind() const override { return kindStepSequencer; }
};

/** A generator below a running engine: structural changes pause its sub-rate work. */
class EngineGenerator : public TriggerlessGenerator
{
public:
    // While this answers false, an edit made through a slot's runEdit finds the slot pausing. The
    // pause test clears the flag for that.
    bool canModifyDirectly() const override { return changesAreSafe.load(); }
    std::atomic<bool> changesAreSafe{true};
};

/** A derived generator with its own step time that adds its steps while it is built. */
class LongStepGenerator : public KindGenerator
{
public:
    LongStepGenerator() : KindGenerator(kindVectorEnvelope)
    {
        // The base class is complete by now, so a virtual call made while these steps are created
        // reaches the override below. During the base's own constructor it would not, as C++ then
        // dispatches to the base's version.
        getTimingLane().getStepListObject().createChildren(0, 2, Object::ChangedInternallyDirect);
    }
    ParameterDescriptor* getStepTimeDescriptor() const override { return &NamedDescriptors::vectorEGStepTime(); }
};

} // namespace

TEST(RhythmicStepGeneratorTest, TheTriggerExistsOnlyWithTheFlagAndWithoutItEveryVoiceStarts)
{
    KindGenerator withTrigger{RhythmicStepGenerator::kindStepSequencer};
    ASSERT_TRUE(withTrigger.hasTrigger());
    EXPECT_EQ("Trigger", withTrigger.getChild(0)->getName());
    ZarvProtocolMessage::RhythmicStepGenerator message;
    withTrigger.writeToMessage(message);
    EXPECT_TRUE(message.has_trigger());

    EngineContext context;
    TriggerlessGenerator generator;
    EXPECT_FALSE(generator.hasTrigger());
    EXPECT_EQ(nullptr, generator.findChildByName("Trigger"));
    EXPECT_EQ("Use Master", generator.getChild(0)->getName());
    ZarvProtocolMessage::RhythmicStepGenerator written;
    generator.writeToMessage(written);
    EXPECT_FALSE(written.has_trigger());
    generator.readFromMessage(message);
    EXPECT_EQ(nullptr, generator.findChildByName("Trigger")) << "a stored trigger is not read";

    TimingLane& timing = generator.getTimingLane();
    set(timing.getModeParameter(), TimingLane::modeTime);
    set(timing.getCrossfadeTypeParameter(), TimingLane::xFadeOff);
    timing.getStepListObject().createChildren(0, 2, Object::ChangedInternallyDirect);
    for (int i = 0; i < 2; ++i)
        set(timing.getStep(i)->getDurationTime(), 10);
    loopAll(*timing.getSequenceControl(), 2);
    RhythmicStepGeneratorSubRateParams block;
    block.reset(&context);
    generator.startVoice(nullptr, block, 2);
    EXPECT_NE(0, block.triggered[2]) << "a voice starts without a trigger test";
    EXPECT_EQ(1, block.started);
    // One entry per voice: a nonzero entry lets that voice tick, so only voice 2 runs.
    const FourInts lanes{0, 0, -1, 0};
    for (int tick = 0; tick < 15; ++tick)
        generator.processSubRateBlock(nullptr, block, lanes);
    // Two looped steps of 10: 15 ticks use up step 0 and leave the voice halfway through step 1.
    EXPECT_EQ(1, block.records[RhythmicStepGeneratorSubRateParams::timingRecord].step);
    block.reset(&context);
}

// Without lanes that tick, a block's voices run their ticks inside a step at
// once: the same state, block by block, as ticking the voices one by one,
// through crossfades, rests, gate ends and their release.
TEST(RhythmicStepGeneratorTest, TicksRunAtOnceGiveTheStateOfTicksOneByOne)
{
    EngineContext context;
    TriggerlessGenerator generator;
    generator.getLaneList().setLaneTypeLimits(limits({{volume, 1}, {gate, 1}}));
    TimingLane& timing = generator.getTimingLane();
    set(timing.getModeParameter(), TimingLane::modeTime);
    set(timing.getCrossfadeTypeParameter(), TimingLane::xFadeTime);
    const std::array<int, 4> durations{20, 33, 45, 7};
    const std::array<int, 4> crossfades{10, 7, 12, 0};
    timing.getStepListObject().createChildren(0, 4, Object::ChangedInternallyDirect);
    for (size_t i = 0; i < 4; ++i)
    {
        set(timing.getStep(static_cast<int>(i))->getDurationTime(), durations[i]);
        set(timing.getStep(static_cast<int>(i))->getCrossfadeTime(), crossfades[i]);
    }
    set(timing.getStep(2)->getStepType(), TimingStep::stepRest);
    set(timing.getStep(0)->getFadeOutShape(), 60);
    set(timing.getStep(1)->getFadeInShape(), 40);
    loopAll(*timing.getSequenceControl(), 4);
    ASSERT_NE(nullptr, generator.appendLaneOfType(ValueLaneType::volume));
    auto* gateLane = dynamic_cast<PulseWidthLane*>(generator.appendLaneOfType(ValueLaneType::gate));
    ASSERT_NE(nullptr, gateLane);
    gateLane->getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
    const std::array<int, 3> gates{60, 100, 30};
    for (int i = 0; i < 3; ++i)
        set(gateLane->getStep(i)->getStepValue(), gates[static_cast<size_t>(i)]);
    loopAll(*gateLane->getSequenceControl(), 3);

    const FourInts mask{-1, 0, -1, -1};
    RhythmicStepGeneratorSubRateParams atOnce;
    RhythmicStepGeneratorSubRateParams oneByOne;
    for (RhythmicStepGeneratorSubRateParams* block : {&atOnce, &oneByOne})
    {
        block->reset(&context);
        block->laneSeeds = atOnce.laneSeeds;
        for (int voice : {0, 2, 3})
            generator.startVoice(nullptr, *block, voice);
    }
    int gateEnds = 0;
    int fades = 0;
    for (int run = 1; run <= 400; ++run)
    {
        generator.processSubRateBlock(nullptr, atOnce, mask);
        for (int voice : {0, 2, 3})
            generator.advanceVoice(nullptr, voice, &oneByOne);
        // The block has one timing state for its voices. Packing its fields into a tuple compares
        // them in one go and exactly, without a tolerance: ticking at once must reach the same
        // floating-point values, not merely come close.
        const auto fields = [](const TimingLaneState& t)
        {
            return std::make_tuple(t.stepCounter, t.soundingStep, t.stepTimeLeft, t.masterTimeLeft, t.stepProgress,
                                   t.gateTimeLeft, t.gateProgress, t.gateReleaseLevel, t.crossfadeActive,
                                   t.crossfadeTicksLeft, t.fadeInLevel, t.fadeOutLevel);
        };
        SCOPED_TRACE(run);
        ASSERT_EQ(fields(oneByOne.timing), fields(atOnce.timing));
        for (size_t r = 0; r < atOnce.records.size(); ++r)
            ASSERT_EQ(oneByOne.records[r].step, atOnce.records[r].step);
        // Counts the runs that end with a gate release level above 0 or an active crossfade; the
        // minimums at the end keep the comparison from passing on states where neither happened.
        gateEnds += atOnce.timing.gateReleaseLevel > 0.0f ? 1 : 0;
        fades += atOnce.timing.crossfadeActive ? 1 : 0;
    }
    EXPECT_GT(gateEnds, 10);
    EXPECT_GT(fades, 20);
    atOnce.reset(&context);
    oneByOne.reset(&context);
}

// With lanes that tick a block's voices in turn, the voices' timing ticks
// inside a step run first and the lanes then tick them lane by lane: the
// same outputs, targets and state, block by block, as ticking each voice's
// timing and lanes one after another, in both timing modes, through step
// and gate ends, a rest, random and held steps and both kinds of shape
// progress; with three of the block's voices and with all four.
TEST(RhythmicStepGeneratorTest, LanesTickedInTurnGiveTheValuesOfVoicesTickedOneByOne)
{
    struct Case
    {
        int32_t mode;
        FourInts mask;
    };
    for (const Case& c : {Case{TimingLane::modeTime, {-1, -1, 0, -1}}, Case{TimingLane::modeTempo, {-1, -1, 0, -1}},
                          Case{TimingLane::modeTime, {-1, -1, -1, -1}}, Case{TimingLane::modeTempo, {-1, -1, -1, -1}}})
    {
        const int32_t mode = c.mode;
        const FourInts& mask = c.mask;
        SCOPED_TRACE(mode);
        SCOPED_TRACE(mask[2]);
        EngineContext context;
        TriggerlessGenerator generator;
        generator.getLaneList().setLaneTypeLimits(
            limits({{stepSeq, 1}, {shape, 1}, {pitch, 1}, {volume, 1}, {gate, 1}}));
        TimingLane& timing = generator.getTimingLane();
        set(timing.getModeParameter(), mode);
        set(timing.getCrossfadeTypeParameter(), TimingLane::xFadeOff);
        timing.getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
        const std::array<int, 3> durations{9, 14, 6};
        for (int i = 0; i < 3; ++i)
        {
            set(timing.getStep(i)->getDurationTime(), durations[static_cast<size_t>(i)]);
            set(timing.getStep(i)->getDurationNote(), 1 + i);
        }
        set(timing.getStep(2)->getStepType(), TimingStep::stepRest);
        loopAll(*timing.getSequenceControl(), 3);

        auto* values = dynamic_cast<StepSeqLane*>(generator.appendLaneOfType(ValueLaneType::stepSeq));
        auto* shapes = dynamic_cast<ShapeLane*>(generator.appendLaneOfType(ValueLaneType::shape));
        auto* pitches = dynamic_cast<PitchLane*>(generator.appendLaneOfType(ValueLaneType::pitch));
        auto* volumes = dynamic_cast<VolumeLane*>(generator.appendLaneOfType(ValueLaneType::volume));
        auto* gates = dynamic_cast<PulseWidthLane*>(generator.appendLaneOfType(ValueLaneType::gate));
        ASSERT_TRUE(values && shapes && pitches && volumes && gates);
        // The lanes get 5, 4, 3, 2 and 3 steps. When they advance together, the combination of
        // positions comes round only after 60 advances, the least common multiple, which gives the
        // runs many pairings to compare.
        values->getStepListObject().createChildren(0, 5, Object::ChangedInternallyDirect);
        shapes->getStepListObject().createChildren(0, 4, Object::ChangedInternallyDirect);
        pitches->getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
        volumes->getStepListObject().createChildren(0, 2, Object::ChangedInternallyDirect);
        gates->getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
        set(values->getUseShape(), 1);
        set(pitches->getUseShape(), 1);
        set(volumes->getUseShape(), 1);
        // Values -20, -10, 0, 10 and 20. Steps 1 and 3 are then switched to a random and a
        // sample-and-hold mode, which is why the blocks' seeds must match further down.
        for (int i = 0; i < 5; ++i)
            set(values->getStep(i)->getStepValue(), 10 * i - 20);
        set(values->getStep(1)->getValueMode(), StepSeqStep::valueRandomBipolar);
        set(values->getStep(3)->getValueMode(), StepSeqStep::valueSampleAndHold);
        // Each step gets its own shape, level, offset and start phase; step 2, say, has 2, 82, 10
        // and 60. Scaling by gate is on for steps 1 and 3 only, which brings in both kinds of
        // progress.
        for (int i = 0; i < 4; ++i)
        {
            set(shapes->getStep(i)->getShape(), i);
            set(shapes->getStep(i)->getLevel(), 80 + i);
            set(shapes->getStep(i)->getOffset(), 5 * i);
            set(shapes->getStep(i)->getStartPhase(), 30 * i);
            set(shapes->getStep(i)->getScaleByGate(), i % 2);
        }
        for (int i = 0; i < 3; ++i)
        {
            set(pitches->getStep(i)->getTranspose(), 2 * i - 1);
            set(gates->getStep(i)->getStepValue(), std::array<int, 3>{60, 100, 30}[static_cast<size_t>(i)]);
        }
        for (RhythmicStepGeneratorLaneBase* lane :
             std::initializer_list<RhythmicStepGeneratorLaneBase*>{values, shapes, pitches, volumes, gates})
            loopAll(*lane->getSequenceControl(), lane->getStepList()->getStepCount());

        // A block with the output memory it writes to. The block keeps raw pointers into the
        // arrays, so a twin must stay where it is once they are set; the zeroed arrays make
        // elements that neither block writes compare equal.
        struct Twin
        {
            RhythmicStepGeneratorSubRateParams block;
            std::array<float, 64> pitchBlock{};
            std::array<float, 64> slotBlock{};
        };
        Twin inTurn;
        Twin oneByOne;
        // One clock serves both blocks, and it moves only after both have run, so they read the
        // same position in the tempo mode.
        SteppedClock clock(advanceAt120);
        for (Twin* twin : {&inTurn, &oneByOne})
        {
            twin->block.reset(&context);
            twin->block.clocks = &clock;
            twin->block.lanes.pitchBlock = twin->pitchBlock.data();
            twin->block.lanes.slotBlocks[0] = twin->slotBlock.data();
            for (int voice = 0; voice < 4; ++voice)
                if (mask[static_cast<size_t>(voice)] != 0)
                    generator.startVoice(nullptr, twin->block, voice);
        }
        // A start seeds the block's draws anew: the twins draw alike from here.
        oneByOne.block.laneSeeds = inTurn.block.laneSeeds;
        int stepChanges = 0;
        int gateEnds = 0;
        int32_t lastStep = inTurn.block.records[RhythmicStepGeneratorSubRateParams::timingRecord].step;
        for (int run = 1; run <= 2000; ++run)
        {
            // Voice 1, on in both masks, starts again while the sequence is running. The start
            // sets new seeds, so they have to be copied over once more before the blocks go on.
            if (run == 7)
            {
                for (Twin* twin : {&inTurn, &oneByOne})
                    generator.startVoice(nullptr, twin->block, 1);
                oneByOne.block.laneSeeds = inTurn.block.laneSeeds;
            }
            generator.processSubRateBlock(nullptr, inTurn.block, mask);
            for (int voice = 0; voice < 4; ++voice)
                if (mask[static_cast<size_t>(voice)] != 0)
                    generator.advanceVoice(nullptr, voice, &oneByOne.block);
            clock.tick();
            SCOPED_TRACE(run);
            const auto timingFields = [](const TimingLaneState& t)
            {
                return std::make_tuple(t.stepCounter, t.soundingStep, t.stepTimeLeft, t.stepProgress, t.gateTimeLeft,
                                       t.gateProgress, t.gateReleaseLevel, t.fadeInLevel, t.fadeOutLevel);
            };
            ASSERT_EQ(timingFields(oneByOne.block.timing), timingFields(inTurn.block.timing));
            for (size_t r = 0; r < inTurn.block.records.size(); ++r)
                ASSERT_EQ(oneByOne.block.records[r].step, inTurn.block.records[r].step);
            for (size_t output = 0; output < inTurn.block.outputs.size(); ++output)
            {
                ASSERT_EQ(oneByOne.block.outputs[output].value, inTurn.block.outputs[output].value) << output;
                ASSERT_EQ(oneByOne.block.outputs[output].delta, inTurn.block.outputs[output].delta) << output;
            }
            ASSERT_EQ(oneByOne.block.lanes.shapeValue, inTurn.block.lanes.shapeValue);
            ASSERT_EQ(oneByOne.block.lanes.stepMemory, inTurn.block.lanes.stepMemory);
            // The whole memory is compared, so a write to an element that only one path touches is
            // caught too.
            ASSERT_EQ(oneByOne.pitchBlock, inTurn.pitchBlock);
            ASSERT_EQ(oneByOne.slotBlock, inTurn.slotBlock);
            const int32_t step = inTurn.block.records[RhythmicStepGeneratorSubRateParams::timingRecord].step;
            stepChanges += step != lastStep ? 1 : 0;
            lastStep = step;
            gateEnds += inTurn.block.timing.gateReleaseLevel > 0.0f ? 1 : 0;
        }
        EXPECT_GT(stepChanges, 10);
        EXPECT_GT(gateEnds, 5);
        inTurn.block.reset(&context);
        oneByOne.block.reset(&context);
    }
}

TEST(RhythmicStepGeneratorTest, ADerivedGeneratorsStepTimeIsUsedForItsSteps)
{
    KindGenerator plain{RhythmicStepGenerator::kindStepSequencer};
    plain.getTimingLane().getStepListObject().createChildren(0, 1, Object::ChangedInternallyDirect);
    EXPECT_EQ(&NamedDescriptors::rsgStepTime(),
              plain.getTimingLane().getStep(0)->getDurationTime().getParameterDescriptor());

    LongStepGenerator derived;
    TimingStepList& steps = derived.getTimingLane().getStepListObject();
    // The constructor made steps 0 and 1; this one is added at position 2 afterwards, so the loop
    // checks steps made both during and after construction.
    steps.createChildren(2, 1, Object::ChangedInternallyDirect);
    ASSERT_EQ(3, steps.getNumChildren());
    for (int i = 0; i < 3; ++i)
    {
        IntParameter& time = derived.getTimingLane().getStep(i)->getDurationTime();
        EXPECT_EQ(&NamedDescriptors::vectorEGStepTime(), time.getParameterDescriptor()) << i;
        set(time, 30000);
        EXPECT_EQ(30000, time.getStoredValue()) << "40 s fits the 60 s step time";
    }
}

TEST(RhythmicStepGeneratorTest, StepStatusOfTheLanesTheMasterAndTheTimingLane)
{
    Generator g;
    ZarvProtocolMessage::RhythmicStepGeneratorLane stored;
    for (int i = 0; i < 6; ++i)
        stored.mutable_volume()->add_steps();
    stored.mutable_sequence_control()->mutable_end_step()->set_value(5);
    stored.mutable_sequence_control()->mutable_loop_start_step()->set_value(2);
    stored.mutable_sequence_control()->mutable_loop_end_step()->set_value(4);
    stored.mutable_sequence_control()->mutable_loop_repeat_count()->set_value(endlessLoopRepeats);
    ASSERT_NE(nullptr, g.generator.appendLaneOfType(ValueLaneType::volume));
    g.generator.getLaneList().getSlot(0)->readFromMessage(stored);
    set(g.generator.getMasterControl().getDurationTime(), 100);
    set(g.generator.getUseMaster(), 1);
    loopAll(g.generator.getMasterControl().getSequenceControl(), 8);
    set(g.generator.getMasterControl().getSequenceControl().getStartStep(), 0);

    g.generator.onTrigger(nullptr, g.block, 0);
    // 25 ticks against timing steps of 10 make two whole steps and half of the third, so the lane,
    // the master and the timing lane should be on step 2. Of the master duration of 100 a quarter
    // is gone, hence the progress of 0.25.
    for (int tick = 0; tick < 25; ++tick)
        g.generator.advanceVoice(nullptr, 0, &g.block);

    // Entries 0 to 5 are the lane positions, 6 is the master and 7 the timing lane.
    RhythmicStepGeneratorStepStatus status[RhythmicStepGenerator::numStatusEntries];
    g.generator.getStepStatus(status, nullptr, 0, g.block);
    const RhythmicStepGeneratorStepStatus& lane = status[0];
    EXPECT_EQ(6, lane.stepCount);
    EXPECT_EQ(2, lane.step);
    EXPECT_EQ(2, lane.shownStep);
    EXPECT_EQ(0, lane.startStep);
    EXPECT_EQ(5, lane.endStep);
    EXPECT_EQ(2, lane.loopStartStep);
    EXPECT_EQ(4, lane.loopEndStep);
    // A step count of 0 marks a position without a lane, so a reader can go by that before using
    // the entry's other fields.
    for (int position = 1; position < 6; ++position)
        EXPECT_EQ(0, status[position].stepCount) << "no lane at " << position;

    const RhythmicStepGeneratorStepStatus& master = status[6];
    EXPECT_EQ(8, master.stepCount);
    EXPECT_EQ(2, master.step) << "the master moves with every timing step";
    EXPECT_EQ(7, master.endStep);
    EXPECT_NEAR(0.25f, master.masterProgress, 1e-6f);

    const RhythmicStepGeneratorStepStatus& timing = status[7];
    EXPECT_EQ(4, timing.stepCount);
    EXPECT_EQ(2, timing.step);
    EXPECT_EQ(g.block.timing.soundingStep, timing.shownStep);
    EXPECT_EQ(3, timing.endStep);
    EXPECT_EQ(0.0f, timing.masterProgress);
}

// While a value-lane slot's structural change is under way, no voice of the
// generator advances; once it ends, they go on.
TEST(RhythmicStepGeneratorTest, NoVoiceAdvancesWhileALaneSlotPauses)
{
    EngineContext context;
    EngineGenerator generator;
    generator.getLaneList().setLaneTypeLimits(limits({{volume, 1}}));
    TimingLane& timing = generator.getTimingLane();
    set(timing.getModeParameter(), TimingLane::modeTime);
    timing.getStepListObject().createChildren(0, 2, Object::ChangedInternallyDirect);
    for (int i = 0; i < 2; ++i)
        set(timing.getStep(i)->getDurationTime(), 10);
    loopAll(*timing.getSequenceControl(), 2);
    ASSERT_NE(nullptr, generator.appendLaneOfType(ValueLaneType::volume));
    DynamicRhythmicStepGeneratorLane* slot = generator.getLaneList().getSlot(0);
    ASSERT_NE(nullptr, slot);

    RhythmicStepGeneratorSubRateParams block;
    block.reset(&context);
    generator.startVoice(nullptr, block, 0);
    const FourInts lanes{-1, 0, 0, 0};
    generator.processSubRateBlock(nullptr, block, lanes);
    const double before = block.timing.stepTimeLeft;

    generator.changesAreSafe = false;
    bool paused = false;
    double inside = 0.0;
    slot->runEdit(
        [&]
        {
            paused = slot->isPausing();
            // Three blocks asked for during the pause must leave the step time as it was.
            for (int tick = 0; tick < 3; ++tick)
                generator.processSubRateBlock(nullptr, block, lanes);
            inside = block.timing.stepTimeLeft;
        });
    generator.changesAreSafe = true;
    EXPECT_TRUE(paused);
    EXPECT_EQ(before, inside);

    generator.processSubRateBlock(nullptr, block, lanes);
    // Exactly one tick less: the three blocks asked for during the pause are not made up for
    // afterwards.
    EXPECT_EQ(before - 1.0, block.timing.stepTimeLeft);
    block.reset(&context);
}

// A voice whose block follows a running block of the same generator takes
// its sequence over and continues it: the pitch lane writes the step the
// followed voice is on, not the one the note-on advanced the shared position to.
TEST(RhythmicStepGeneratorTest, AFollowingVoiceContinuesTheSequenceItTookOver)
{
    EngineContext context;
    TriggerlessGenerator generator;
    generator.getLaneList().setLaneTypeLimits(limits({{pitch, 1}}));
    generator.getTimingLane().getStepListObject().createChildren(0, 1, Object::ChangedInternallyDirect);
    auto* pitches = dynamic_cast<PitchLane*>(generator.appendLaneOfType(ValueLaneType::pitch));
    ASSERT_NE(pitches, nullptr);
    // Two pitch steps with transposes 5 and 9, so the written offset tells which step a voice
    // reads.
    pitches->getStepListObject().createChildren(0, 2, Object::ChangedInternallyDirect);
    set(pitches->getStep(0)->getTranspose(), 5);
    set(pitches->getStep(1)->getTranspose(), 9);
    loopAll(*pitches->getSequenceControl(), 2);

    RhythmicStepGeneratorSubRateParams leading;
    RhythmicStepGeneratorSubRateParams following;
    leading.reset(&context);
    following.reset(&context);
    std::array<float, 64> leadingPitch{};
    std::array<float, 64> followingPitch{};
    leading.lanes.pitchBlock = leadingPitch.data();
    following.lanes.pitchBlock = followingPitch.data();
    const auto offset = [](const std::array<float, 64>& block)
    { return block[static_cast<size_t>(ValueLaneVoiceState::pitchOffsetElement)]; };
    generator.startVoice(nullptr, leading, 0);
    ASSERT_NE(0, leading.started);
    ASSERT_EQ(5.0f, offset(leadingPitch));
    // The follower names the running block as its source and starts one frame later, which makes
    // the leading block the earlier of the two.
    following.syncSource = &leading;
    following.startFrame = leading.startFrame + 1;
    generator.startVoice(nullptr, following, 0);
    // 5 is step 0, where the leading voice still is; taking the shared position would give step 1
    // and 9.
    EXPECT_EQ(5.0f, offset(followingPitch)) << "the followed voice's step";
    leading.reset(&context);
    following.reset(&context);
}

// A block reads the lanes as it compiled them until the lane list changes:
// across slots added, retyped, filled with steps, reordered and deleted
// while the voices run, a block that keeps its compiled lanes gives the
// outputs, lane state, records and timing of one that compiles them anew
// every block.
TEST(RhythmicStepGeneratorTest, ABlockThatKeepsItsCompiledLanesFollowsEveryEditOfTheLaneList)
{
    EngineContext context;
    TriggerlessGenerator generator;
    generator.getLaneList().setLaneTypeLimits(limits({{stepSeq, 1}, {shape, 1}, {volume, 1}, {gate, 2}}));
    TimingLane& timing = generator.getTimingLane();
    set(timing.getModeParameter(), TimingLane::modeTime);
    timing.getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
    for (int i = 0; i < 3; ++i)
        set(timing.getStep(i)->getDurationTime(), 7 + 4 * i);
    loopAll(*timing.getSequenceControl(), 3);
    auto* values = dynamic_cast<StepSeqLane*>(generator.appendLaneOfType(ValueLaneType::stepSeq));
    ASSERT_NE(nullptr, values);
    values->getStepListObject().createChildren(0, 4, Object::ChangedInternallyDirect);
    for (int i = 0; i < 4; ++i)
        set(values->getStep(i)->getStepValue(), 15 * i - 20);
    set(values->getUseShape(), 1);
    loopAll(*values->getSequenceControl(), 4);

    // Gives a lane its steps and loops them all. ASSERT leaves only this lambda, not the test, so
    // a null lane ends this one edit and the test goes on as failed.
    const auto withSteps = [](RhythmicStepGeneratorLaneBase* lane, int count)
    {
        ASSERT_NE(nullptr, lane);
        lane->getStepList()->getStepList()->createChildren(0, count, Object::ChangedInternallyDirect);
        loopAll(*lane->getSequenceControl(), count);
    };
    RhythmicStepGeneratorLaneList& list = generator.getLaneList();
    // A type at its limit would be refused, so the result is checked; otherwise an edit that did
    // nothing could go unnoticed.
    const auto retype = [&](int position, int32_t type)
    {
        set(list.getSlot(position)->getTypeParameter(), type);
        ASSERT_EQ(type, list.getSlot(position)->getObjectType());
    };
    struct Edit
    {
        int run;
        std::function<void()> apply;
    };
    // Listed in rising order of run, as the loop below looks only at the next one. Beside stepSeq
    // come shape (40) and gate (90). Run 130 changes only a step's value, which the kept lanes
    // must not hide. Slot 1 becomes volume (170) and gets steps (210), and slot 2 loses its type
    // (250). Deleting slot 0 (330) moves volume to position 0 and the typeless slot to 1, which
    // turns into a gate lane (370) and gets steps (400).
    const std::vector<Edit> edits{
        {40, [&] { withSteps(generator.appendLaneOfType(ValueLaneType::shape), 3); }},
        {90, [&] { withSteps(generator.appendLaneOfType(ValueLaneType::gate), 2); }},
        {130, [&]
         { set(dynamic_cast<PulseWidthLane*>(list.getSlot(2)->getTypedObject())->getStep(0)->getStepValue(), 40); }},
        {170, [&] { retype(1, volume); }},
        {210, [&] { withSteps(list.getSlot(1)->getTypedObject(), 2); }},
        {250, [&] { retype(2, 0); }},
        {290,
         [&] {
             list.setLaneOrderKeys({0, 1, 2, 3, 4, 9, 6, 7, 8, 5, 10, 11, 12, 13, 14, 15});
         }},
        {330, [&] { list.deleteChildren(0, 1, Object::ChangedInternallyDirect); }},
        {370, [&] { retype(1, gate); }},
        {400, [&] { withSteps(list.getSlot(1)->getTypedObject(), 3); }},
    };

    RhythmicStepGeneratorSubRateParams kept;
    RhythmicStepGeneratorSubRateParams fresh;
    for (RhythmicStepGeneratorSubRateParams* block : {&kept, &fresh})
    {
        block->reset(&context);
        for (int voice = 0; voice < 4; ++voice)
            generator.startVoice(nullptr, *block, voice);
    }
    // Copied after the starts, as those set new seeds; from here both blocks draw the same random
    // numbers.
    fresh.laneSeeds = kept.laneSeeds;
    const FourInts mask{-1, -1, -1, -1};
    size_t next = 0;
    for (int run = 1; run <= 450; ++run)
    {
        // Edits are made between runs, before either block is processed, so both see the same lane
        // list in each run.
        for (; next < edits.size() && edits[next].run == run; ++next)
            edits[next].apply();
        generator.processSubRateBlock(nullptr, kept, mask);
        // An empty set of compiled lanes forces this block to compile the current list, which
        // makes it the reference for the one that keeps its set.
        fresh.compiledLanes = CompiledLanes();
        generator.processSubRateBlock(nullptr, fresh, mask);
        SCOPED_TRACE(run);
        const auto timingFields = [](const TimingLaneState& t)
        {
            return std::make_tuple(t.stepCounter, t.soundingStep, t.stepTimeLeft, t.stepProgress, t.gateTimeLeft,
                                   t.gateLength, t.gateProgress, t.fadeInLevel, t.fadeOutLevel);
        };
        ASSERT_EQ(timingFields(fresh.timing), timingFields(kept.timing));
        for (size_t r = 0; r < kept.records.size(); ++r)
            ASSERT_EQ(fresh.records[r].step, kept.records[r].step) << r;
        for (size_t output = 0; output < kept.outputs.size(); ++output)
            ASSERT_EQ(fresh.outputs[output].value, kept.outputs[output].value) << output;
        ASSERT_EQ(fresh.lanes.shapeValue, kept.lanes.shapeValue);
        ASSERT_EQ(fresh.lanes.stepMemory, kept.lanes.stepMemory);
    }
    // All ten edits were reached; one listed out of order would have held up itself and those
    // after it.
    EXPECT_EQ(edits.size(), next);
    kept.reset(&context);
    fresh.reset(&context);
}

// A block may outlive its generator (a performance slot's block, a voice
// vector's modulator block) and meet the next generator made at the same
// address with as many lane-list changes: it compiles that one's lanes, not
// the old ones'.
TEST(RhythmicStepGeneratorTest, ABlockThatOutlivesItsGeneratorCompilesTheLanesOfOneMadeAtTheSameAddress)
{
    EngineContext context;
    // Makes the same changes in the same order for each generator, so the number of lane-list
    // changes is equal as well.
    const auto build = [](TriggerlessGenerator& generator)
    {
        generator.getLaneList().setLaneTypeLimits(limits({{stepSeq, 1}}));
        return generator.appendLaneOfType(ValueLaneType::stepSeq);
    };
    // Raw memory of the right size and alignment, so that two generators can be built one after
    // the other at the very same address; nothing destroys them on its own, hence the destructor
    // calls by hand.
    alignas(TriggerlessGenerator) unsigned char storage[sizeof(TriggerlessGenerator)];
    RhythmicStepGeneratorSubRateParams block;
    block.reset(&context);

    auto* first = new (storage) TriggerlessGenerator;
    const RhythmicStepGeneratorLaneBase* firstLane = build(*first);
    ASSERT_NE(nullptr, firstLane);
    ASSERT_EQ(firstLane, first->getLaneList().compiledLanes(block.compiledLanes).lanes[0]);
    first->~TriggerlessGenerator();
    // Built alike right after, it takes the memory the first one's lanes had.
    TriggerlessGenerator held;
    // Holding on to that memory makes the second generator's lane get another address. Were it the
    // same, the last comparison of pointers would pass for stale lanes too.
    build(held);

    auto* second = new (storage) TriggerlessGenerator;
    const RhythmicStepGeneratorLaneBase* secondLane = build(*second);
    ASSERT_NE(nullptr, secondLane);
    // The same compiled set goes in, now left over from a destroyed generator. Address and number
    // of changes both match, so the list has to tell by something else that the set is out of
    // date.
    const CompiledLanes& compiled = second->getLaneList().compiledLanes(block.compiledLanes);
    EXPECT_EQ(1, compiled.count);
    EXPECT_EQ(secondLane, compiled.lanes[0]);
    second->~TriggerlessGenerator();
    block.reset(&context);
}
