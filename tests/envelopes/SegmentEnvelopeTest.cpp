/*
 * Checks the segment envelopes stage by stage, mostly without slots: an envelope creates a
 * parameter block, a lane is started in it, and blocks are processed until a stage, phase or
 * output can be compared. Null data stands for a channel, while a voice vector adds note state and
 * patch modifiers. Parameters are often changed between blocks, because a running segment has to
 * take up new times and levels. Other tests cover the stored messages, the factory and triggering
 * by a modulation source.
 */
#include "Context/Context.h"
#include "ParameterTestSupport.h"
#include "Engine/EngineContext.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "SubRate/Components/Modulator/EG/AdsrEG.h"
#include "SubRate/Components/Modulator/EG/AnalogAdsr.h"
#include "SubRate/Components/Modulator/EG/GeneralEG.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorFactory.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;

namespace
{

// All bits set selects a lane, 0 leaves it out.
constexpr FourInts allLanes = {-1, -1, -1, -1};
using Stage = EGSubRateParams::Stage;

// Takes stored units: ticks for times and percent for levels, so a level of 30 comes out as 0.3.
void set(IntParameter& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

/** An envelope with its block; blocks run all lanes for data (null: a channel). */
template <class E>
struct Lanes
{
    // Forwards its arguments to the envelope's constructor, then lets the envelope create its
    // block in the memory member. The memory has to outlive the block, which is why both sit in
    // the same object.
    template <class... Args>
    explicit Lanes(Args&&... args) : eg(std::forward<Args>(args)...)
    {
        block = static_cast<EGSubRateParams*>(eg.createSubRateParams(memory));
    }
    // The block lives in the memory member, so its destructor is called by hand instead of delete.
    // This body runs before the members are destroyed, while the memory still exists.
    ~Lanes() { block->~EGSubRateParams(); }

    void start(const ModulationSourceData* data = nullptr, int lane = 0) { eg.startVoice(data, *block, lane); }
    void run(int blocks, const ModulationSourceData* data = nullptr)
    {
        for (int i = 0; i < blocks; ++i)
            eg.processSubRateBlock(data, *block, allLanes);
    }
    /** Blocks until lane 0 leaves the stage it is in. */
    int runOutOfStage(const ModulationSourceData* data = nullptr, int limit = 100000)
    {
        // The block in which the stage changes is counted too, so a 20-tick attack returns 20. A
        // lane that stays put, as in sustain, ends the loop at the limit, and the limit is
        // returned.
        const int32_t stage = block->stage[0];
        int blocks = 0;
        while (block->stage[0] == stage && blocks < limit)
        {
            eg.processSubRateBlock(data, *block, allLanes);
            ++blocks;
        }
        return blocks;
    }
    float output() const { return block->outputValue()[0]; }

    E eg;
    ModulatorBlockMemory memory;
    EGSubRateParams* block = nullptr;
};

/** A voice vector whose lane 0 plays a note. */
struct Voices
{
    Voices() { vector->getVoice(0).setNoteRecord(&record); }
    ~Voices()
    {
        // The record is the last member and is destroyed first, so the voice has to let go of it
        // here, while both still exist.
        vector->getVoice(0).setNoteRecord(nullptr);
        vector->setPatch(nullptr);
    }

    EngineContext context;
    std::unique_ptr<SoundingVoiceVector> vector = std::make_unique<SoundingVoiceVector>(context, 0);
    VoiceNoteRecord record;
};

} // namespace

// Zero-length segments are passed over within the start itself: stage and output are already those
// of the sustain before any block has run, and the lane still counts as running.
TEST(SegmentEnvelopeTest, ZeroAttackDecayAndSlopeStartAtTheSustainDecision)
{
    Lanes<GeneralEG> lanes(nullptr, 1, false);
    EXPECT_EQ(lanes.eg.getNumChildren(), 14) << "the trigger and thirteen parameters";
    set(lanes.eg.getTimeParameter(Stage::attack), 0);
    set(lanes.eg.getTimeParameter(Stage::decay), 0);
    set(lanes.eg.getTimeParameter(Stage::slope), 0);
    set(lanes.eg.getLevelParameter(Stage::sustain), -40);
    lanes.start();
    EXPECT_EQ(lanes.block->stage[0], Stage::sustain);
    EXPECT_EQ(lanes.block->running()[0], -1);
    EXPECT_FLOAT_EQ(lanes.output(), -0.4f);
    // In Sustain the output follows the level from the next block on.
    set(lanes.eg.getLevelParameter(Stage::sustain), 30);
    lanes.run(1);
    EXPECT_FLOAT_EQ(lanes.output(), 0.3f);
    // A changed sustain level is taken over without a ramp, so the delta stays 0 even though the
    // output went from -0.4 to 0.3.
    EXPECT_EQ(lanes.block->outputDelta()[0], 0.0f);
}

// Phase counts up to 0x80000000 over a segment, in steps of that number divided by the total
// ticks. After 50 of 100 ticks the phase is half way; with the total raised to 200 it stays there
// and only the step halves, so the second half takes 100 blocks instead of 50.
TEST(SegmentEnvelopeTest, DoublingTheDecayHalfwayKeepsThePhaseAndDoublesTheRest)
{
    for (bool doubled : {false, true})
    {
        Lanes<GeneralEG> lanes(nullptr, 1, false);
        set(lanes.eg.getTimeParameter(Stage::decay), 100);
        set(lanes.eg.getLevelParameter(Stage::attack), 100);
        lanes.start();
        ASSERT_EQ(lanes.block->stage[0], Stage::decay) << "a zero attack is skipped";
        lanes.run(50);
        const uint32_t phase = lanes.block->phase[0];
        EXPECT_EQ(phase, 50u * (0x80000000u / 100u));
        if (doubled)
            set(lanes.eg.getTimeParameter(Stage::decay), 200);
        lanes.run(1);
        EXPECT_EQ(lanes.block->phase[0], phase + (0x80000000u / (doubled ? 200u : 100u)));
        EXPECT_EQ(lanes.block->totalTicks[0], doubled ? 200 : 100);
        // The leading 1 is the block already run above to look at a single phase step.
        const int rest = 1 + lanes.runOutOfStage();
        EXPECT_EQ(rest, doubled ? 100 : 50);
        EXPECT_EQ(lanes.block->stage[0], Stage::slope);
    }
}

// A new target level, unlike a new time, starts a fresh segment. After 60 of 100 ticks it begins
// at the present output, spans the distance to 0.8 and lasts the 40 ticks that were left, so the
// level changes without a jump and the decay still ends on schedule.
TEST(SegmentEnvelopeTest, BreakLevelChangedDuringDecayReplansFromThePresentValue)
{
    Lanes<GeneralEG> lanes(nullptr, 1, false);
    set(lanes.eg.getTimeParameter(Stage::decay), 100);
    set(lanes.eg.getCurveParameter(Stage::decay), 0);
    lanes.start();
    lanes.run(60);
    const float present = lanes.output();
    EXPECT_LT(present, 1.0f);
    EXPECT_GT(present, 0.0f);
    set(lanes.eg.getLevelParameter(Stage::decay), 80);
    lanes.run(1);
    EXPECT_FLOAT_EQ(lanes.block->segmentStart[0], present);
    EXPECT_FLOAT_EQ(lanes.block->span[0], 0.8f - present);
    EXPECT_EQ(lanes.block->totalTicks[0], 40) << "the remaining ticks";
    // The block that picked up the new level was also the first tick of the new segment, which
    // leaves 39.
    EXPECT_EQ(lanes.block->elapsedTicks[0], 1);
    EXPECT_EQ(lanes.runOutOfStage(), 39);
    EXPECT_FLOAT_EQ(lanes.output(), 0.8f);
}

// Both passes are released after 5 blocks, half way through a 10-tick attack. With note-on
// triggering the release begins at once; without it the lane runs its remaining 25 ticks of
// attack, decay and slope, and then skips the sustain.
TEST(SegmentEnvelopeTest, AVoiceEnvelopeWithoutNoteOnTriggeringIgnoresNoteOffAndReleasesAtSustain)
{
    Voices voices;
    const SoundingVoiceVector* data = voices.vector.get();
    for (int noteOn : {1, 0})
    {
        Lanes<GeneralEG> lanes(nullptr, 1, true);
        set(lanes.eg.getTrigger().getNoteOnParameter(), noteOn);
        for (int32_t stage : {Stage::attack, Stage::decay, Stage::slope})
            set(lanes.eg.getTimeParameter(stage), 10);
        set(lanes.eg.getLevelParameter(Stage::sustain), 50);
        // Set in both passes, so that they start alike and differ only in how they answer the
        // release.
        lanes.block->startWithoutTriggerTest = true;
        lanes.start(data);
        lanes.run(5, data);
        lanes.eg.releaseVoice(*voices.vector, 0, *lanes.block);
        if (noteOn == 0)
        {
            EXPECT_EQ(lanes.block->stage[0], Stage::attack) << "the note-off is ignored";
            lanes.run(25, data);
            EXPECT_EQ(lanes.block->stage[0], Stage::release) << "at the sustain point it releases at once";
        }
        else
            EXPECT_EQ(lanes.block->stage[0], Stage::release);
    }

    // With note-on triggering a released note (key state 2, no Hold) goes on to the release too.
    Lanes<GeneralEG> lanes(nullptr, 1, true);
    set(lanes.eg.getLevelParameter(Stage::sustain), 50);
    for (int32_t stage : {Stage::attack, Stage::decay, Stage::slope})
        set(lanes.eg.getTimeParameter(stage), 2);
    lanes.start(data);
    lanes.run(10, data);
    // The key still counts as held here, so the lane waits at the sustain point: the segments need
    // 6 ticks and 10 blocks have run.
    EXPECT_EQ(lanes.block->stage[0], Stage::sustain);
    voices.record.keyState = VoiceNoteRecord::keyReleased;
    // Starting again sends the lane back through its segments. The key state is already released
    // when it reaches the sustain point, so this time it moves on without any call to
    // releaseVoice.
    lanes.start(data);
    lanes.run(10, data);
    EXPECT_EQ(lanes.block->stage[0], Stage::release);
    // The release runs to its level and finishes the lane.
    lanes.run(200, data);
    EXPECT_EQ(lanes.block->stage[0], Stage::finished);
    EXPECT_EQ(lanes.block->running()[0], 0);
    EXPECT_EQ(lanes.output(), 0.0f);
}

// Modifiers take effect only while the use count is above 0 and a voice vector is given. Level and
// times move from their own value towards a maximum: a sustain of 0 with modifier 0.5 gives 0.5,
// and an attack with modifier 1 reaches 90 s, which at 750 ticks per second is 67500.
TEST(SegmentEnvelopeTest, TheVoiceModifiersApplyWhileABuiltInModulationUsesTheEnvelope)
{
    Voices voices;
    ProgramPatchBase patch;
    voices.vector->setPatch(&patch);
    // A reference into the patch, which is already attached to the vector, so the values set here
    // are what the envelope finds through its voice data.
    VoiceModulationState& state = patch.getModulationState();
    state.sustainLevelModifier = 0.5f;
    state.attackTimeModifier = 1.0f;
    state.releaseTimeModifier = 3.0f;
    Lanes<GeneralEG> lanes(nullptr, 1, true);
    set(lanes.eg.getLevelParameter(Stage::sustain), 0);
    set(lanes.eg.getTimeParameter(Stage::attack), 100);
    const SoundingVoiceVector* data = voices.vector.get();
    EXPECT_FLOAT_EQ(lanes.eg.getStageLevel(Stage::sustain, data)[0], 0.0f) << "unused: no modifiers";
    lanes.eg.addBuiltInModulationUse();
    EXPECT_EQ(lanes.eg.getBuiltInUseCount(), 1);
    // Read from lane 2, which plays no note: the modifiers belong to the patch and reach all four
    // lanes.
    EXPECT_FLOAT_EQ(lanes.eg.getStageLevel(Stage::sustain, data)[2], 0.5f) << "half way to the maximum";
    EXPECT_EQ(lanes.eg.getSegmentTicks(Stage::attack, data, *lanes.block)[0], 67500) << "stretched to 90 s";
    // A modifier of 3 acts like 1, giving the full 11 s: 11 * 750 = 8250 ticks.
    EXPECT_EQ(lanes.eg.getSegmentTicks(Stage::release, data, *lanes.block)[0], 8250) << "clamped, up to 11 s";
    EXPECT_EQ(lanes.eg.getSegmentTicks(Stage::attack, nullptr, *lanes.block)[0], 100) << "a channel has none";
    lanes.eg.removeBuiltInModulationUse();
    lanes.eg.removeBuiltInModulationUse();
    EXPECT_EQ(lanes.eg.getBuiltInUseCount(), 0) << "never below 0";
}

// Messages hold times in seconds and levels in percent, so 300 ticks at 750 per second are written
// as 0.4.
TEST(SegmentEnvelopeTest, MessagesWithFewerStagesReadTheRestAsZero)
{
    GeneralEG eg(nullptr, 1, false);
    set(eg.getStartLevelParameter(), -30);
    set(eg.getTimeParameter(Stage::slope), 300);
    set(eg.getCurveParameter(Stage::release), 9);
    set(eg.getLevelParameter(Stage::release), 20);
    GeneralEG::Message full;
    eg.writeToMessage(full);
    ASSERT_EQ(full.stage_size(), 4);
    EXPECT_FLOAT_EQ(full.start_level_signed_percent().value(), -30.0f);
    EXPECT_FLOAT_EQ(full.stage(2).time_seconds().value(), 0.4f);
    GeneralEG copy(nullptr, 1, false);
    copy.readFromMessage(full);
    EXPECT_EQ(copy.getTimeParameter(Stage::slope).getStoredValue(), 300);
    EXPECT_EQ(copy.getLevelParameter(Stage::release).getStoredValue(), 20);
    EXPECT_EQ(copy.getStartLevelParameter().getStoredValue(), -30);

    GeneralEG::Message two = full;
    // Removes the entries at index 2 and 3, slope and release. The copy still holds 300 ticks and
    // a level of 20 from the full message, so the zeros below show that missing stages are cleared
    // and not left as they were.
    two.mutable_stage()->DeleteSubrange(2, 2);
    copy.readFromMessage(two);
    for (int32_t stage : {Stage::slope, Stage::release})
    {
        EXPECT_EQ(copy.getTimeParameter(stage).getStoredValue(), 0) << stage;
        EXPECT_EQ(copy.getCurveParameter(stage).getStoredValue(), 0) << stage;
        EXPECT_EQ(copy.getLevelParameter(stage).getStoredValue(), 0) << stage;
    }
    // The decay's own entry is still in the shortened message and keeps its default of one second.
    EXPECT_EQ(copy.getTimeParameter(Stage::decay).getStoredValue(), 750);

    // An envelope without "Release Level" writes no release level.
    GeneralEG amplitude(nullptr, 1, false, "Amp EG", false, false);
    EXPECT_EQ(amplitude.getNumChildren(), 13);
    GeneralEG::Message written;
    amplitude.writeToMessage(written);
    // The field is left unset instead of being written as 0, so a reader can tell a missing
    // parameter from a level of 0. The stage itself is still written, with the slope's level
    // before it intact.
    EXPECT_FALSE(written.stage(3).has_level_signed_percent());
    EXPECT_TRUE(written.stage(2).has_level_signed_percent());
}

// Once the envelope is running, a zero-length segment is entered and takes one block, unlike at
// the start, where such segments are skipped. The attack therefore shows its peak of 1.0 for one
// block before the output drops to the sustain level.
TEST(SegmentEnvelopeTest, AdsrDefaultsAndAZeroDecay)
{
    Lanes<AdsrEG> lanes(nullptr, 1, false);
    AdsrEG& adsr = lanes.eg;
    EXPECT_EQ(adsr.getTypeName(), "ADSR");
    EXPECT_EQ(adsr.getTimeParameter(Stage::attack).getStoredValue(), 20);
    EXPECT_EQ(adsr.getTimeParameter(Stage::decay).getStoredValue(), 20);
    EXPECT_EQ(adsr.getTimeParameter(Stage::release).getStoredValue(), 40);
    EXPECT_EQ(adsr.getLevelParameter(Stage::sustain).getStoredValue(), 50);
    const char* names[] = {"Trigger",       "Attack Time",  "Attack Curve", "Decay Time",
                           "Decay Curve",   "Sustain Level", "Release Time", "Release Curve"};
    // Has to stop the test on a mismatch, since the loop below reads children 0 to 7.
    ASSERT_EQ(adsr.getNumChildren(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<ServerObject*>(adsr.getChild(i))->getName(), names[i]);

    set(adsr.getTimeParameter(Stage::decay), 0);
    lanes.start();
    EXPECT_EQ(lanes.output(), 0.0f) << "from 0";
    EXPECT_EQ(lanes.runOutOfStage(), 20);
    EXPECT_FLOAT_EQ(lanes.output(), 1.0f) << "the attack's end";
    EXPECT_EQ(lanes.block->stage[0], Stage::decay);
    lanes.run(1);
    EXPECT_EQ(lanes.block->stage[0], Stage::sustain) << "one block after the attack";
    EXPECT_FLOAT_EQ(lanes.output(), 0.5f);
    // The delta carries the whole step from 1.0 to 0.5 in a single block and returns to 0 in the
    // next.
    EXPECT_FLOAT_EQ(lanes.block->outputDelta()[0], -0.5f) << "the jump of the zero-length decay";
    lanes.run(1);
    EXPECT_EQ(lanes.block->outputDelta()[0], 0.0f);

    // A zero-length segment lengthened before it ran starts from its beginning.
    Lanes<AdsrEG> lengthened(nullptr, 1, false);
    set(lengthened.eg.getTimeParameter(Stage::decay), 0);
    lengthened.start();
    // Stops right on entering the decay, with its total of 0 already planned but no tick of it
    // run, so the new time arrives between the two.
    lengthened.runOutOfStage();
    ASSERT_EQ(lengthened.block->stage[0], Stage::decay);
    ASSERT_EQ(lengthened.block->totalTicks[0], 0);
    set(lengthened.eg.getTimeParameter(Stage::decay), 100);
    lengthened.run(1);
    EXPECT_EQ(lengthened.block->totalTicks[0], 100);
    EXPECT_EQ(lengthened.block->elapsedTicks[0], 1) << "an old total of 0 leaves nothing elapsed";
    EXPECT_EQ(lengthened.block->outputDelta()[0], 0.0f) << "no jump any more";
    // Together with the block already run, the decay lasts its full new length of 100 ticks.
    EXPECT_EQ(1 + lengthened.runOutOfStage(), 100);

    // The stored form round-trips; the trigger is read only when present.
    set(adsr.getLevelParameter(Stage::sustain), 70);
    adsr.getTrigger().getThresholdParameter().setValue(ParameterValue(int32_t(20)), Object::ChangedInternallyDirect);
    AdsrEG::Message message;
    adsr.writeToMessage(message);
    AdsrEG copy(nullptr, 1, false);
    message.clear_trigger();
    // Three different thresholds tell the possible sources apart: 20 was in the message before its
    // trigger was cleared, -10 is what the copy holds, and 50 is the default. Getting 50 shows
    // that reading resets the trigger to its default before it looks for one in the message.
    copy.getTrigger().getThresholdParameter().setValue(ParameterValue(int32_t(-10)),
                                                        Object::ChangedInternallyDirect);
    copy.readFromMessage(message);
    EXPECT_EQ(copy.getLevelParameter(Stage::sustain).getStoredValue(), 70);
    EXPECT_EQ(copy.getTimeParameter(Stage::decay).getStoredValue(), 0);
    EXPECT_EQ(copy.getTrigger().getThresholdParameter().getStoredValue(), 50) << "the defaults' trigger";
}

// Each type number has to survive the way through a slot message: the envelope fills its own
// member of the message's oneof, and the field number of that member maps back to the type.
TEST(SegmentEnvelopeTest, TheFactoryMakesTheEnvelopesAndSlotMessagesCarryThem)
{
    const struct
    {
        int32_t type;
        const char* name;
    } rows[] = {{2, "EG"}, {3, "ADSR"}, {4, "Analog ADSR"}};
    for (const auto& row : rows)
    {
        std::unique_ptr<ModulatorBase> modulator(ModulatorFactory::create(row.type, nullptr, 1, true));
        EXPECT_EQ(modulator->getTypeName(), row.name);
        EXPECT_EQ(modulator->getSourceCategory(), 1);
        EXPECT_EQ(modulator->getFixedCost(), 1000);
        // A fresh message for each row, so the oneof case can only come from this row's envelope.
        ZarvProtocolMessage::Modulator message;
        modulator->writeToSlotMessage(message);
        EXPECT_EQ(ModulatorFactory::typeOfFieldNumber(static_cast<int32_t>(message.modulator_type_case())), row.type);
    }
    // The divider of 4 leaves 750 / 4 = 187.5 ticks per second, so one second is rounded up to
    // 188. The last argument is false for a channel, whose trigger has no note-on parameter.
    std::unique_ptr<ModulatorBase> eg(ModulatorFactory::create(2, nullptr, 4, false));
    auto* general = dynamic_cast<GeneralEG*>(eg.get());
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->getTimeParameter(Stage::decay).getStoredValue(), 188) << "1 s at 187.5 ticks per second";
    EXPECT_FALSE(general->getTrigger().hasNoteOnParameter());
}

// The trigger follows a source whose value the test sets by hand. Steps from 0 to 1 and back cross
// its threshold, and each crossing acts in the very block that first sees the new value.
TEST(SegmentEnvelopeTest, OnAChannelTheTriggerRestartsAndReleasesEvenAReleasedLane)
{
    ParameterTest::FixedSource source;
    ParameterTest::ScopeNode scope;
    scope.sources[460] = &source;
    auto eg = std::make_unique<GeneralEG>(&scope, 1, false);
    // The scope gets a plain pointer while the unique_ptr goes on owning the envelope, so it has
    // to be detached again before the test ends.
    scope.appendChild(eg.get());
    for (int32_t stage : {Stage::attack, Stage::decay, Stage::slope})
        set(eg->getTimeParameter(stage), 5);
    set(eg->getLevelParameter(Stage::sustain), 50);
    eg->getTrigger().getSourceSelector().setValue(ParameterValue(int32_t(460)), Object::ChangedInternallyDirect);
    ModulatorBlockMemory memory;
    auto* block = static_cast<EGSubRateParams*>(eg->createSubRateParams(memory));
    // Sets the source in all four lanes but processes lane 0 only, which lets the test show that
    // lane 1 is left alone.
    const auto run = [&](float value, int blocks) {
        source.values = fourFloats(value);
        for (int i = 0; i < blocks; ++i)
            eg->processSubRateBlock(nullptr, *block, {-1, 0, 0, 0});
    };
    eg->startVoice(nullptr, *block, 0);
    // Attack, decay and slope of 5 ticks each need 15 blocks, so 20 reach the sustain. The source
    // stays at 0 and causes no crossing.
    run(0.0f, 20);
    EXPECT_EQ(block->stage[0], Stage::sustain);
    run(1.0f, 1);
    EXPECT_EQ(block->stage[0], Stage::attack) << "an upward crossing restarts";
    run(0.0f, 1);
    EXPECT_EQ(block->stage[0], Stage::release) << "a downward crossing releases a channel's lane";
    run(0.0f, 100);
    EXPECT_EQ(block->stage[0], Stage::finished);
    run(1.0f, 1);
    EXPECT_EQ(block->stage[0], Stage::attack) << "a finished lane restarts";
    run(1.0f, 30);
    EXPECT_FLOAT_EQ(block->outputValue()[0], 0.5f);
    EXPECT_EQ(block->outputValue()[1], 0.0f) << "lanes outside the mask stay";
    // Order matters: the block goes while the envelope and its memory still exist, and the
    // envelope then leaves the scope without being deleted, because the unique_ptr deletes it.
    block->~EGSubRateParams();
    scope.removeChildren(0, scope.getNumChildren(), false);
}
