/*
 * Tests the whole modulation processor: a source value passes through up to five steps in list
 * order and comes out in the block's outputs. The fixture hangs a processor into a scope with two
 * fixed sources and keeps the block that holds the state of each step. Parameters may change
 * between ticks, and the tests check that the step records follow: kept under bypass, rebuilt
 * after a type change, reset for one lane when a voice starts. The later tests cover stored
 * messages, the rows in the modulation matrix, and the order in which voice modulators are
 * computed.
 */
#include "ModulationTestHelpers.h"
#include "AllocationCounter.h"
#include "ParameterTestSupport.h"

#include "Engine/EngineContext.h"
#include "Parameter/Modulation/ModulationMatrix.h"

#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.h"
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.h"
#include "SubRate/VoiceModels/VoiceModulators.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Calypter;
using ParameterTest::FixedSource;
using ParameterTest::ScopeNode;

namespace
{

// A second id beside sourceId, so that a Gate can be steered independently of the signal it
// passes.
constexpr int32_t controlId = 464;

// One processor with its block, ready to tick. Its source is already selected, and a test adds
// steps and changes the public source values between ticks.
struct ProcessorFixture
{
    ProcessorFixture()
    {
        scope.sources[sourceId] = &source;
        scope.sources[controlId] = &control;
        // Divider 1 gives 750 ticks per second, the rate the Smooth times in these tests are
        // counted in.
        owned = std::make_unique<ModulationProcessor>(&scope, 1);
        processor = owned.get();
        scope.appendChild(processor);
        // The block is built inside memory. The cast relies on the processor making its own kind
        // of block.
        block = static_cast<ModulationProcessorSubRateParams*>(processor->createSubRateParams(memory));
        set(processor->getSource(), sourceId);
    }
    // The block was not made with a plain new, so its destructor is called by hand, before memory
    // goes with the other members.
    ~ProcessorFixture() { block->~ModulationProcessorSubRateParams(); }

    // Appends a step and gives it its type. There must be room for it: a full list creates
    // nothing, and the last existing step would be changed in its place.
    DynamicModulationProcess& addStep(ModulationProcessType type)
    {
        ModulationProcessList& steps = processor->getProcessors();
        steps.createChildren(-1, 1, Object::ChangedInternallyDirect);
        DynamicModulationProcess& step = *steps.getStep(steps.getNumChildren() - 1);
        set(step.getTypeParameter(), type);
        return step;
    }
    // Throws when the step holds another type. A type change replaces the process, so a reference
    // from here must be fetched again afterwards.
    template <class P>
    P& processOf(DynamicModulationProcess& step)
    {
        return dynamic_cast<P&>(*step.getProcess());
    }
    // Runs one tick and returns the value of the first output. The mask names the lanes to
    // compute, by default all four.
    FourFloats tick(const FourInts& mask = allLanes)
    {
        processor->processSubRateBlock(nullptr, *block, mask);
        return block->outputs[0].value;
    }

    FixedSource source{{0.1f, 0.2f, 0.3f, 0.4f}};
    FixedSource control{fourFloats(0.0f)};
    // Owned here: the scope only lends it a place in its tree, and goes first.
    std::unique_ptr<ModulationProcessor> owned;
    ScopeNode scope;
    ModulationProcessor* processor = nullptr;
    // Holds the block and the step records in it, so it has to outlive the block.
    ModulatorBlockMemory memory;
    ModulationProcessorSubRateParams* block = nullptr;
};

/** One Smooth step from state to input over one tick. */
float smoothed(float state, float input, float coefficient)
{
    // Works in double and rounds to float at the end, which keeps the expected value close enough
    // for a comparison of floats. From 0 towards 1 with a coefficient of 0.5 the result is 0.5.
    const double next = static_cast<double>(state)
        + (static_cast<double>(input) - static_cast<double>(state)) * static_cast<double>(coefficient);
    return static_cast<float>(next);
}

} // namespace

TEST(ModulationProcessor, WithoutStepsOutputsItsSource)
{
    ProcessorFixture f;
    ModulationProcessor& processor = *f.processor;
    ASSERT_EQ(processor.getNumChildren(), 2);
    EXPECT_EQ(processor.getChild(0)->getName(), "Source");
    EXPECT_EQ(processor.getChild(1)->getName(), "Processors");
    EXPECT_EQ(processor.getTypeName(), "Modulation Processor");
    EXPECT_EQ(processor.getDisplayTypeName(), "Mod Processor");
    EXPECT_EQ(processor.getStorageTypeName(), "ZarvProtocolMessage.ModulationProcessor");
    EXPECT_EQ(f.scope.getModulationMatrix().getNumChildren(), 1) << "\"Source\" is a source row";

    EXPECT_EQ(f.tick(), f.source.values);
    // The source stands still, so there is no change per tick to report.
    EXPECT_EQ(f.block->outputs[0].delta, FourFloats{});
    // The processor has no activity of its own here; it reports that of its selected source.
    EXPECT_TRUE(processor.isSourceActive(nullptr));
    f.source.active = false;
    EXPECT_FALSE(processor.isSourceActive(nullptr));
    set(processor.getSource(), 0);
    // Source id 0 is Off and reads as 0 in every lane.
    EXPECT_EQ(f.tick(), FourFloats{});

    // Every step bypassed: the source again.
    set(processor.getSource(), sourceId);
    set(f.addStep(ModulationProcessTypeOffset).getBypassParameter(), 1);
    set(f.addStep(ModulationProcessTypeQuantize).getBypassParameter(), 1);
    EXPECT_EQ(f.tick(), f.source.values);
    // The record gets its state when its step first runs, so a step bypassed from the start leaves
    // it empty.
    EXPECT_EQ(f.block->steps[0].state, nullptr) << "a bypassed step's record is not touched";
}

TEST(ModulationProcessor, StepsRunInOrder)
{
    ProcessorFixture f;
    // Level 20000 doubles the value. In the opposite order the Quantize step would see the
    // undoubled inputs and give other results.
    auto& offset = f.processOf<ModulationProcessOffset>(f.addStep(ModulationProcessTypeOffset));
    set(offset.getLevel(), 20000);
    f.addStep(ModulationProcessTypeQuantize);
    // 2x: 0.2, 0.4, 0.6, 0.8, then 2 steps: 0, 0.5, 0.5, 1.
    EXPECT_EQ(f.tick(), (FourFloats{0.0f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(f.block->steps[0].kind, ModulationProcessTypeOffset);
    EXPECT_EQ(f.block->steps[1].kind, ModulationProcessTypeQuantize);
    set(f.processor->getProcessors().getStep(0)->getBypassParameter(), 1);
    // Without the doubling, 0.3 x 3 = 0.9 is cut to 0 and only 0.4 x 3 = 1.2 reaches the first
    // step, 0.5.
    EXPECT_EQ(f.tick(), (FourFloats{0.0f, 0.0f, 0.0f, 0.5f}));
}

TEST(ModulationProcessor, HoldsAtMostFiveStepsAndReadsTheFirstFiveOfMore)
{
    ProcessorFixture f;
    ModulationProcessList& steps = f.processor->getProcessors();
    // The return value is the number of steps really created: seven are asked for and five fit.
    EXPECT_EQ(steps.createChildren(-1, 7, Object::ChangedInternallyDirect), 5);
    EXPECT_EQ(steps.createChildren(-1, 1, Object::ChangedInternallyDirect), 0);
    ASSERT_EQ(steps.getNumChildren(), 5);
    EXPECT_EQ(steps.getChild(4)->getName(), "4");
    const DynamicModulationProcess& first = *steps.getStep(0);
    EXPECT_EQ(first.getChild(0)->getName(), "Bypass");
    EXPECT_EQ(first.getChild(1)->getName(), "Type");
    EXPECT_EQ(first.getChild(2)->getName(), "Object");
    // A new step begins as Off and has a process object even then.
    EXPECT_EQ(first.getProcess()->getProcessType(), ModulationProcessTypeOff);

    ZarvProtocolMessage::ModulationProcessor message;
    message.mutable_source()->set_type(0);
    // Scale and Shape stand at places 5 and 6, behind the limit, so reading must drop them.
    const ModulationProcessType types[7] = {ModulationProcessTypeQuantize, ModulationProcessTypeOff,
                                            ModulationProcessTypeSum,      ModulationProcessTypeGate,
                                            ModulationProcessTypeSmooth,   ModulationProcessTypeScale,
                                            ModulationProcessTypeShape};
    for (ModulationProcessType type : types)
    {
        ZarvProtocolMessage::ModulationProcess& process = *message.add_process();
        switch (type)
        {
            case ModulationProcessTypeQuantize: process.mutable_quantize()->set_steps(7); break;
            case ModulationProcessTypeSum: process.mutable_sum(); break;
            case ModulationProcessTypeGate: process.mutable_gate(); break;
            case ModulationProcessTypeSmooth: process.mutable_smooth()->set_attack_secs(0.5f); break;
            case ModulationProcessTypeScale: process.mutable_scale(); break;
            case ModulationProcessTypeShape: process.mutable_shape(); break;
            default: break; // no case: "Off"
        }
    }
    // Bypass is stored beside the type, so the Sum step must come back with both.
    message.mutable_process(2)->mutable_bypass()->set_value(true);

    ModulationProcessor copy(nullptr);
    copy.readFromMessage(message);
    ModulationProcessList& read = copy.getProcessors();
    ASSERT_EQ(read.getNumChildren(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(read.getStep(i)->getProcess()->getProcessType(), types[i]) << i;
    EXPECT_TRUE(read.getStep(2)->isBypassed());
    EXPECT_EQ(dynamic_cast<ModulationProcessQuantize&>(*read.getStep(0)->getProcess()).getSteps().getStoredValue(), 7);
    // Half a second at 750 ticks per second is 375 ticks.
    EXPECT_EQ(dynamic_cast<ModulationProcessSmooth&>(*read.getStep(4)->getProcess()).getAttack().getStoredValue(), 375);
    EXPECT_EQ(copy.getSource().getSourceId(), 0);

    ZarvProtocolMessage::ModulationProcessor written;
    copy.writeToMessage(written);
    ASSERT_EQ(written.process_size(), 5);
    // An entry read without a type is written with an explicit Off.
    EXPECT_TRUE(written.process(1).has_off());
    EXPECT_TRUE(written.process(3).has_gate());
    EXPECT_TRUE(written.process(2).bypass().value());

    // Fewer stored steps: the list shrinks; a stored form without source reads "Off".
    set(copy.getSource(), 0);
    // This message has no source, and its first entry has neither type nor bypass, so it checks
    // what missing parts are read as.
    ZarvProtocolMessage::ModulationProcessor two;
    two.add_process();
    two.add_process()->mutable_offset()->set_level_signed_percent(-50.0f);
    copy.readFromMessage(two);
    ASSERT_EQ(read.getNumChildren(), 2);
    EXPECT_EQ(read.getStep(0)->getProcess()->getProcessType(), ModulationProcessTypeOff);
    EXPECT_FALSE(read.getStep(0)->isBypassed());
    // The second step was Off in the longer list, so its new type and level both come from this
    // message.
    EXPECT_EQ(dynamic_cast<ModulationProcessOffset&>(*read.getStep(1)->getProcess()).getLevel().getStoredValue(), -5000);

    // Through the slot message.
    ZarvProtocolMessage::Modulator slot;
    // The slot message wraps the processor's own message, and reading it must bring back the two
    // steps.
    copy.writeToSlotMessage(slot);
    ASSERT_TRUE(slot.has_modulation_processor());
    ModulationProcessor again(nullptr);
    again.readFromSlotMessage(slot);
    EXPECT_EQ(again.getProcessors().getNumChildren(), 2);
}

TEST(ModulationProcessor, ATypeChangeRebuildsTheStepStateInPlaceOnTheNextTick)
{
    ProcessorFixture f;
    // The source is 0 while the voices start, so that Smooth begins at 0 and has a way to go when
    // the source jumps to 1.
    f.source.values = fourFloats(0.0f);
    DynamicModulationProcess& step = f.addStep(ModulationProcessTypeSmooth);
    set(f.processOf<ModulationProcessSmooth>(step).getAttack(), 750);
    for (int lane = 0; lane < 4; ++lane)
        f.processor->startVoice(nullptr, *f.block, lane);
    f.source.values = fourFloats(1.0f);
    FourFloats rising{};
    for (int i = 0; i < 10; ++i)
        rising = f.tick();
    // Ten of 750 ticks cover about 0.042 of the way, so the value is above 0 but far below 0.1.
    EXPECT_GT(rising[0], 0.0f);
    EXPECT_LT(rising[0], 0.1f);

    // Bypassed the state is kept; back with the same type it goes on without a reset.
    set(step.getBypassParameter(), 1);
    // The bypassed step lets the source through at full value while its record stays as it is.
    EXPECT_EQ(f.tick(), fourFloats(1.0f));
    set(step.getBypassParameter(), 0);
    // The eleventh step of the same ramp gives about 0.046. A reset would have jumped to the input
    // of 1.
    const FourFloats resumed = f.tick();
    EXPECT_GT(resumed[0], rising[0]);
    EXPECT_LT(resumed[0], 0.1f);

    // Smooth -> Gate -> Smooth: a new Smooth, whose state starts at the input on the next tick.
    const void* stateBefore = f.block->steps[0].state;
    set(step.getTypeParameter(), ModulationProcessTypeGate);
    EXPECT_NE(dynamic_cast<ModulationProcessGate*>(step.getProcess()), nullptr);
    set(step.getTypeParameter(), ModulationProcessTypeSmooth);
    set(f.processOf<ModulationProcessSmooth>(step).getAttack(), 750);
    // A state that survived would give about 0.05 on the next tick, a new one gives exactly 0.5.
    // No tick ran while the step was a Gate, so the type noted in the record has not changed and
    // cannot by itself reveal the new process.
    f.source.values = fourFloats(0.5f);
    {
        TestSupport::AllocationCounter counter;
        EXPECT_EQ(f.tick(), fourFloats(0.5f));
        EXPECT_EQ(counter.getCount(), 0u) << "the state is rebuilt in the step record";
    }
    // The same address as before: the new state was built over the old one.
    EXPECT_EQ(f.block->steps[0].state, stateBefore);
    EXPECT_EQ(f.block->steps[0].kind, ModulationProcessTypeSmooth);

    // A tick of another kind between: rebuilt for the Gate, then for the Smooth again.
    set(step.getTypeParameter(), ModulationProcessTypeGate);
    // A Gate with its defaults gives the fixed value 0 on both sides, whatever the input.
    EXPECT_EQ(f.tick(), fourFloats(0.0f)) << "Gate defaults";
    EXPECT_EQ(f.block->steps[0].kind, ModulationProcessTypeGate);
    set(step.getTypeParameter(), ModulationProcessTypeSmooth);
    set(f.processOf<ModulationProcessSmooth>(step).getAttack(), 750);
    // The Gate has used the record in between, so this state is new again and starts at the input.
    EXPECT_EQ(f.tick(), fourFloats(0.5f));
}

TEST(ModulationProcessor, AVoiceStartResetsOnlyItsOwnLane)
{
    ProcessorFixture f;
    f.source.values = fourFloats(0.0f);
    DynamicModulationProcess& step = f.addStep(ModulationProcessTypeSmooth);
    set(f.processOf<ModulationProcessSmooth>(step).getAttack(), 750);
    // All lanes start at a source of 0, so the rise that follows begins at 0.
    for (int lane = 0; lane < 4; ++lane)
        f.processor->startVoice(nullptr, *f.block, lane);
    f.source.values = fourFloats(1.0f);
    FourFloats before{};
    for (int i = 0; i < 5; ++i)
        before = f.tick();

    // The first coefficient is the one for rising, the direction in which the lanes move here.
    const float k = ModulationProcessSmooth::coefficients(750.0f, 750.0f)[0];
    // Marks the lane as unused, so that the check below can tell that the start switches it on.
    f.block->laneMask[2] = 0;
    f.processor->startVoice(nullptr, *f.block, 2);
    // Read without a tick of its own: the start itself computes the block, which also moves the
    // other lanes on once.
    const FourFloats after = f.block->outputs[0].value;
    EXPECT_EQ(f.block->laneMask[2], -1);
    EXPECT_EQ(after[2], 1.0f) << "the new voice starts at its input";
    for (size_t lane : {0u, 1u, 3u})
        EXPECT_FLOAT_EQ(after[lane], smoothed(before[lane], 1.0f, k)) << "lane " << lane << " moves on by one tick";

    // A Gate latched at note-on keeps each lane's control until that lane starts again.
    ProcessorFixture g;
    DynamicModulationProcess& gateStep = g.addStep(ModulationProcessTypeGate);
    // The control is compared with 0.5 and taken at the start of a lane. A lane above passes the
    // source, a lane below gives the default 0.
    auto& gate = g.processOf<ModulationProcessGate>(gateStep);
    set(gate.getControlSource(), controlId);
    set(gate.getControlAtNoteOnOnly(), 1);
    set(gate.getThreshold(), 5000);
    set(gate.getAboveMode(), ModulationProcessGate::processInputValue);
    g.control.values = fourFloats(1.0f);
    g.processor->startVoice(nullptr, *g.block, 0);
    g.processor->startVoice(nullptr, *g.block, 1);
    // Lanes 0 and 1 have latched 1. The later starts of lanes 2 and 3 see 0 and must not touch the
    // first two.
    g.control.values = fourFloats(0.0f);
    g.processor->startVoice(nullptr, *g.block, 2);
    g.processor->startVoice(nullptr, *g.block, 3);
    // All controls are 0 by now, yet lanes 0 and 1 still pass 0.1 and 0.2 by their latch.
    EXPECT_EQ(g.tick(), (FourFloats{0.1f, 0.2f, 0.0f, 0.0f}));
    g.control.values = fourFloats(1.0f);
    g.processor->startVoice(nullptr, *g.block, 3);
    // Lane 3 started again with the control at 1 and passes 0.4. Lane 2 was not restarted and
    // stays at 0.
    EXPECT_EQ(g.tick(), (FourFloats{0.1f, 0.2f, 0.0f, 0.4f}));
}

TEST(ModulationProcessor, DependsOnVoiceSourcesThroughItsSourceOrAStep)
{
    ProcessorFixture f;
    // One source serves under all these ids, as the answer depends on the selected id and not on
    // the values.
    FixedSource any;
    for (int32_t id : {312, 316, 317, 700, 714, 842, 969})
        f.scope.sources[id] = &any;
    ModulationProcessor& processor = *f.processor;
    EXPECT_FALSE(processor.dependsOnVoiceSources());
    // The ids 316 and 317 are neighbours with different answers, so they mark an edge of the range
    // of voice sources.
    const struct
    {
        int32_t id;
        bool perVoice;
    } cases[] = {{312, true}, {316, true}, {317, false}, {700, false}, {714, true}, {842, true}, {969, true}};
    for (const auto& c : cases)
    {
        set(processor.getSource(), c.id);
        // Checks that the selector really took the id; otherwise the answer below would be about
        // another source.
        ASSERT_EQ(processor.getSource().getSourceId(), c.id);
        EXPECT_EQ(processor.dependsOnVoiceSources(), c.perVoice) << c.id;
    }

    set(processor.getSource(), sourceId);
    DynamicModulationProcess& step = f.addStep(ModulationProcessTypeScale);
    set(f.processOf<ModulationProcessScale>(step).getScaleSource(), 842);
    // The processor's own source is no voice source here, so the answer comes from the selector of
    // the Scale step.
    EXPECT_TRUE(processor.dependsOnVoiceSources());
    set(step.getTypeParameter(), ModulationProcessTypeGate);
    EXPECT_FALSE(processor.dependsOnVoiceSources()) << "the new process starts with its sources Off";
    set(f.processOf<ModulationProcessGate>(step).getAboveSource(), 312);
    // The selection alone counts: the above side is still in its default fixed mode and does not
    // use this source.
    EXPECT_TRUE(processor.dependsOnVoiceSources());
}

TEST(ModulationProcessor, ProcessSelectorsAreSourceRowsWhileTheirProcessLives)
{
    ProcessorFixture f;
    ModulationMatrix& matrix = f.scope.getModulationMatrix();
    DynamicModulationProcess& step = f.addStep(ModulationProcessTypeGate);
    // One row for the processor's source and three for the selectors of the Gate.
    EXPECT_EQ(matrix.getNumChildren(), 4);
    set(step.getTypeParameter(), ModulationProcessTypeSum);
    // The three rows of the Gate are gone and the one selector of Sum has joined the processor's
    // source.
    EXPECT_EQ(matrix.getNumChildren(), 2);
    set(step.getTypeParameter(), ModulationProcessTypeOff);
    EXPECT_EQ(matrix.getNumChildren(), 1);
}

TEST(ModulationProcessor, SlotsMakeTheBuiltTypesAndKeepTheirStoredForm)
{
    ScopeNode scope;
    // Handed over to the scope, which deletes it in the last line of this test.
    auto* list = new CommonModulatorList(458, 128, "Program");
    scope.appendChild(list);
    list->createChildren(-1, 1, Object::ChangedInternallyDirect);
    DynamicCommonModulator& slot = *list->getSlot(0);
    const auto setType = [&slot](int32_t type) { set(slot.getTypeParameter(), type); };
    setType(5);
    EXPECT_NE(dynamic_cast<KeyTrack*>(slot.getModulator()), nullptr);
    setType(6);
    EXPECT_NE(dynamic_cast<NoteTable*>(slot.getModulator()), nullptr);
    setType(8);
    EXPECT_NE(dynamic_cast<NumberGenerator*>(slot.getModulator()), nullptr);
    setType(9);
    auto* processor = dynamic_cast<ModulationProcessor*>(slot.getModulator());
    ASSERT_NE(processor, nullptr);
    // The name is put together from the list's name, the display name of the type and the slot
    // number counted from 1.
    EXPECT_EQ(slot.getNameParameter().getValue().toString(), "Program Mod Processor 1");
    EXPECT_EQ(scope.getModulationMatrix().getNumChildren(), 1) << "the processor's \"Source\" row";

    ZarvProtocolMessage::Modulator message;
    message.set_name("Chain");
    // Smooth has no source selector and the Gate has three, which gives 1 + 3 = 4 rows after
    // reading.
    message.mutable_modulation_processor()->add_process()->mutable_smooth()->set_decay_secs(2.0f);
    message.mutable_modulation_processor()->add_process()->mutable_gate();
    slot.readFromMessage(message);
    // Fetched again because reading a message may replace the modulator, and the pointer from
    // before would then be stale.
    processor = dynamic_cast<ModulationProcessor*>(slot.getModulator());
    ASSERT_NE(processor, nullptr);
    ASSERT_EQ(processor->getProcessors().getNumChildren(), 2);
    EXPECT_EQ(scope.getModulationMatrix().getNumChildren(), 4) << "and one row per selector of the Gate";
    ZarvProtocolMessage::Modulator written;
    slot.writeToMessage(written);
    ASSERT_EQ(written.modulation_processor().process_size(), 2);
    EXPECT_FLOAT_EQ(written.modulation_processor().process(0).smooth().decay_secs(), 2.0f);
    EXPECT_TRUE(written.modulation_processor().process(1).has_gate());

    // Type 0 empties the slot, so the rows of the processor and of its steps must all disappear
    // from the matrix.
    setType(0);
    EXPECT_EQ(scope.getModulationMatrix().getNumChildren(), 0) << "the rows leave with the processor";
    scope.removeChildren(0, scope.getNumChildren(), true);
}

TEST(ModulationProcessor, VoiceModulatorsComputeProcessorsWithoutVoiceSourcesFirst)
{
    EngineContext context;
    FixedSource channelSource({0.25f, 0.5f, 0.75f, 1.0f});
    ScopeNode scope(&context);
    scope.sources[sourceId] = &channelSource;
    VoiceModulators modulators(&context, &scope);
    VoiceModulatorList& list = modulators.getModulatorList();
    // Two slots in the unfavourable order: the reader comes first in the list and the slot it
    // reads comes second.
    list.createChildren(-1, 2, Object::ChangedInternallyDirect);
    DynamicVoiceModulator& reader = *list.getSlot(0);
    DynamicVoiceModulator& direct = *list.getSlot(1);
    set(reader.getTypeParameter(), 9);
    set(direct.getTypeParameter(), 9);
    auto& readerProcessor = dynamic_cast<ModulationProcessor&>(*reader.getModulator());
    auto& directProcessor = dynamic_cast<ModulationProcessor&>(*direct.getModulator());
    // The first slot reads the second slot's output (id 718, a voice source); the second a channel source.
    set(readerProcessor.getSource(), 718);
    set(directProcessor.getSource(), sourceId);
    // These two answers decide the order: the processor without voice sources is computed first,
    // so the other finds a fresh value.
    EXPECT_TRUE(readerProcessor.dependsOnVoiceSources());
    EXPECT_FALSE(directProcessor.dependsOnVoiceSources());

    // Someone selects the first slot.
    auto* holder = new ServerObject("Selectors");
    modulators.appendChild(holder);
    // Selects the output of the first slot, which gives that slot a user.
    auto* selector = new ModulationSourceSelector("0", &modulators, -1);
    holder->appendChild(selector);
    set(*selector, 714);

    // One group of four voices, each lane started and then marked active, so that the block below
    // has lanes to compute.
    auto vector = std::make_unique<SoundingVoiceVector>(context, 0);
    for (int lane = 0; lane < 4; ++lane)
    {
        modulators.startVoice(*vector, lane, nullptr);
        vector->setLaneActive(lane, true);
    }
    // Computed in list order the reader would see the other slot's output of the previous tick.
    EXPECT_EQ(reader.getValueAndDelta(vector.get(), 0).value, channelSource.values) << "at the voice's start";
    // A new value tells the ticks apart: a reader computed too early would still show the values
    // from the start of the voices.
    channelSource.values = fourFloats(-0.5f);
    VoiceVectorView* groups[] = {vector.get()};
    {
        TestSupport::AllocationCounter counter;
        // Opens the block before the voices are processed; the test cannot go on if it is refused.
        // Both calls are counted, as neither may allocate.
        ASSERT_TRUE(modulators.beginBlock(nullptr));
        modulators.processVoices(groups, 1);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    EXPECT_EQ(reader.getValueAndDelta(vector.get(), 0).value, fourFloats(-0.5f)) << "in the same tick";

    // The selector was made with new and refers to the modulators, so it is deleted first and its
    // holder after it, while the modulators still exist.
    holder->removeChildren(0, 1, true);
    modulators.removeChildren(modulators.indexOfChild(holder), 1, true);
}
