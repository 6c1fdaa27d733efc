/*
 * Drives step lanes and a trigger modulator through small recording subclasses and checks which
 * object each call reaches and in what order owned objects are destroyed. A lane passes a step
 * operation on to its step list, which answers it, and then runs its applyStep hook; a request for
 * the next step goes to the sequence control instead. The doubles, their destructors and the
 * deletion watchers append to one global log, so calls and destructions on different objects can
 * be compared as a single sequence. That log outlives each test and has to be emptied before a new
 * sequence is checked.
 */
#include "Context/Context.h"
#include "ContextTestSupport.h"
#include "Engine/EngineContext.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStepList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** What was called or destroyed, in order. */
std::vector<std::string> events;

// The arguments one double received. For calls logged through note(), step is also the value
// handed back to the caller.
struct Call
{
    const VoiceVectorView* voices;
    int voice;
    RhythmicStepGeneratorSubRateParams* block;
    int step;
};

// Replaces only nextStepForVoice and the destructor, so the shared restart flag checked in the
// tests is the real behaviour of SequenceControl.
class RecordingControl : public SequenceControl
{
public:
    RecordingControl() : SequenceControl("Sequence Control", 7) {}
    ~RecordingControl() override { events.push_back("control"); }
    void nextStepForVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override
    {
        events.push_back("nextStepForVoice");
        // This operation carries no step, so -1 fills the field.
        calls.push_back({voices, voice, block, -1});
    }
    std::vector<Call> calls;
};

/** Timing steps that answer the step operations with fixed steps. */
class SequencedTimingSteps : public TimingStepList
{
public:
    explicit SequencedTimingSteps(ParameterDescriptor* stepDescriptor) : TimingStepList("Step List", stepDescriptor) {}
    // This body runs before the destructor of TimingStepList, so a count of 0 means the steps had
    // already gone when the destruction of the list began.
    ~SequencedTimingSteps() override { events.push_back("list with " + std::to_string(getNumChildren()) + " steps"); }

    ServerObject* getStepList() override { return this; }
    int stepForVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override
    {
        // The answers 11 and 12 differ so that a lane calling the wrong operation would return a
        // visibly wrong step.
        return note("stepForVoice", {voices, voice, block, 11});
    }
    int advanceWithProbability(const VoiceVectorView* voices, int voice,
                               RhythmicStepGeneratorSubRateParams* block) override
    {
        return note("advanceWithProbability", {voices, voice, block, 12});
    }
    void setVoiceStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                      int step) override
    {
        note("setVoiceStep", {voices, voice, block, step});
    }
    void restartVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override
    {
        note("restartVoice", {voices, voice, block, 0});
    }

    std::vector<Call> calls;

private:
    // Logs the operation name globally, for its order against other objects, and the arguments
    // locally. It returns call.step, which the two answering operations pass on and the two void
    // ones drop.
    int note(const char* operation, const Call& call)
    {
        events.push_back(operation);
        calls.push_back(call);
        return call.step;
    }
};

// Puts the same recording hook on top of either lane base. The base version of applyStep is not
// called from here, so a test sees only that the hook ran and for which voice.
template <class Lane>
class HookedLane : public Lane
{
public:
    using Lane::Lane;
    std::vector<int> changedVoices;

protected:
    void applyStep(const VoiceVectorView*, int voice, RhythmicStepGeneratorSubRateParams*) override
    {
        events.push_back("applyStep");
        changedVoices.push_back(voice);
    }
};

using TimingLaneBase = RhythmicStepGeneratorLaneWithStepList<SequencedTimingSteps, ZarvProtocolMessage::TimingLane>;
using ListLane = HookedLane<TimingLaneBase>;
using PlainLane = HookedLane<RhythmicStepGeneratorLaneBase>;

/** Logs the deletion of the objects it watches, by their names. */
struct DeletionWatcher : Object::Listener
{
    // The prefix tells several watchers apart in the shared log. A watcher must outlive the
    // objects it listens to, because they call it while being deleted.
    explicit DeletionWatcher(std::string prefixText) : prefix(std::move(prefixText)) {}
    void objectDeleted(Object* object) override { events.push_back(prefix + object->getName()); }
    std::string prefix;
};

class StepLaneTest : public ::testing::Test
{
protected:
    // Objects destroyed at the end of an earlier test have still written to the log, so it is
    // emptied before each test here.
    void SetUp() override { events.clear(); }

    EngineContext context;
    std::unique_ptr<SoundingVoiceVector> voices = std::make_unique<SoundingVoiceVector>(context, 1);
    // The lane state is opaque to lanes and step lists here: only its address travels.
    alignas(16) unsigned char blockStorage[16] = {};
    RhythmicStepGeneratorSubRateParams* block = reinterpret_cast<RhythmicStepGeneratorSubRateParams*>(blockStorage);
    // Lanes are given the address of this descriptor. As a fixture member it outlives the lanes,
    // which are local to the test bodies.
    ContextTest::RangeDescriptor stepDescriptor{0, 100};
};

// One lane operation and its expected effect: listOperation is the event the list logs, listAnswer
// is what call returns, and passedStep is the step the list records.
struct ForwardCase
{
    const char* name;
    std::function<int(RhythmicStepGeneratorLaneBase&, const SoundingVoiceVector*, RhythmicStepGeneratorSubRateParams*)>
        call;
    const char* listOperation;
    int listAnswer;
    int passedStep;
};

// Each row uses voice 2. For set step and restart the lambda supplies the return value itself, so
// those rows are really checked through the recorded call.
const ForwardCase forwardCases[] = {
    {"current step", [](auto& lane, auto* v, auto* b) { return lane.currentStepForVoice(v, 2, b); }, "stepForVoice",
     11, 11},
    {"advance with probability",
     [](auto& lane, auto* v, auto* b) { return lane.advanceVoiceWithProbability(v, 2, b); }, "advanceWithProbability",
     12, 12},
    {"set step",
     [](auto& lane, auto* v, auto* b) {
         lane.setVoiceStep(v, 2, b, 5);
         return 5;
     },
     "setVoiceStep", 5, 5},
    {"restart",
     [](auto& lane, auto* v, auto* b) {
         lane.restartVoice(v, 2, b);
         return 0;
     },
     "restartVoice", 0, 0},
};

} // namespace

TEST_F(StepLaneTest, StepOperationsGoToTheListThenTheHook)
{
    for (const ForwardCase& c : forwardCases)
    {
        SCOPED_TRACE(c.name);
        // The previous lane logged its destruction after the clear that ends the loop body, so the
        // log is emptied again here.
        events.clear();
        ListLane lane("Timing Lane ", std::make_unique<RecordingControl>(), &stepDescriptor);
        SequencedTimingSteps& list = lane.getStepListObject();
        // The lane is new for each case, so the remembered voices start as null and the non-null
        // pointer checked below must come from this one operation.
        EXPECT_EQ(list.getRememberedVoices(), nullptr);

        EXPECT_EQ(c.call(lane, voices.get(), block), c.listAnswer);
        // The list must come first: the hook runs after the list has settled the step.
        EXPECT_EQ(events, (std::vector<std::string>{c.listOperation, "applyStep"}));
        ASSERT_EQ(list.calls.size(), 1u);
        EXPECT_EQ(list.calls[0].voices, voices.get());
        EXPECT_EQ(list.calls[0].voice, 2);
        EXPECT_EQ(list.calls[0].block, block);
        EXPECT_EQ(list.calls[0].step, c.passedStep);
        EXPECT_EQ(lane.changedVoices, std::vector<int>{2});
        EXPECT_EQ(list.getRememberedVoices(), voices.get());
        events.clear();
    }
}

TEST_F(StepLaneTest, APlainLaneHasNoStepListAndChangesNothing)
{
    PlainLane lane("Lane", std::make_unique<RecordingControl>());
    EXPECT_EQ(lane.getStepList(), nullptr);
    EXPECT_EQ(lane.getStepListForVoice(voices.get(), 1), nullptr);
    // Without a step list the answer is -1 and the hook is skipped. The empty log below also shows
    // that none of the four operations falls back to the sequence control.
    EXPECT_EQ(lane.currentStepForVoice(voices.get(), 1, block), -1);
    EXPECT_EQ(lane.advanceVoiceWithProbability(voices.get(), 1, block), -1);
    lane.setVoiceStep(voices.get(), 1, block, 3);
    lane.restartVoice(voices.get(), 1, block);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(lane.changedVoices.empty());

    lane.requestRestart(1);
    EXPECT_TRUE(lane.getSequenceControl()->isSharedRestartPending());
}

TEST_F(StepLaneTest, NextStepAsksTheSequenceControlAndMarksReachTheList)
{
    ListLane lane("Timing Lane ", std::make_unique<RecordingControl>(), &stepDescriptor);
    // The cast holds because the lane was built with a RecordingControl just above.
    auto& control = static_cast<RecordingControl&>(*lane.getSequenceControl());
    lane.nextStepForVoice(voices.get(), 3, block);
    EXPECT_EQ(events, std::vector<std::string>{"nextStepForVoice"});
    ASSERT_EQ(control.calls.size(), 1u);
    EXPECT_EQ(control.calls[0].voices, voices.get());
    EXPECT_EQ(control.calls[0].voice, 3);
    EXPECT_EQ(control.calls[0].block, block);
    EXPECT_TRUE(lane.changedVoices.empty());

    // A start consumes the pending flag. Clearing it first proves that the true seen below was set
    // by requestRestart.
    control.startSharedOver(voices.get(), 0, block);
    EXPECT_FALSE(control.isSharedRestartPending()) << "taken by a start";
    lane.requestRestart(1);
    EXPECT_TRUE(control.isSharedRestartPending()) << "the sequence control's flag";
    // One request reaches two places: the flag of the sequence control and the mark of the list,
    // which takes the value passed, first 1 and then 0.
    EXPECT_EQ(lane.getStepListObject().getMark(), 1);
    lane.requestRestart(0);
    EXPECT_EQ(lane.getStepListObject().getMark(), 0);

    EXPECT_EQ(lane.getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect), 3);
    EXPECT_EQ(lane.getNumSteps(), 3);
    EXPECT_EQ(lane.getStepListObject().getStepList(), &lane.getStepListObject());
}

TEST_F(StepLaneTest, StepsGoBeforeTheListTheControlAndTheLane)
{
    // Both watchers are declared outside the inner block so that they still exist when the lane is
    // destroyed at its end.
    DeletionWatcher stepWatcher("step ");
    DeletionWatcher laneWatcher("lane ");
    {
        ListLane lane("Timing Lane", std::make_unique<RecordingControl>(), &stepDescriptor);
        SequencedTimingSteps& list = lane.getStepListObject();
        lane.appendChild(&list);
        ASSERT_EQ(list.createChildren(0, 3, Object::ChangedInternallyDirect), 3);
        for (int index = 0; index < 3; ++index)
            list.getChild(index)->addListener(&stepWatcher);
        lane.addListener(&laneWatcher);
    }
    // The steps go in index order, then the list, already empty, then the control. The lane
    // reports last, when its name can still be read.
    EXPECT_EQ(events, (std::vector<std::string>{"step 0", "step 1", "step 2", "list with 0 steps", "control",
                                                "lane Timing Lane"}));

    events.clear();
    {
        PlainLane lane("Lane", std::make_unique<RecordingControl>());
        lane.addListener(&laneWatcher);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"control", "lane Lane"}));
}

namespace
{

// The smallest concrete modulator: it supplies a type name and an empty processing step, leaving
// the base class to be tested.
class TestModulator : public ModulatorWithTriggerBase<ModulatorWithTriggerBaseSubRateParams>
{
public:
    TestModulator() : ModulatorWithTriggerBase("LFO", 3, nullptr, false) {}
    std::string getTypeName() const override { return "LFO"; }
    void processSubRateBlock(const ModulationSourceData*, ModulatorBaseSubRateParams&, const FourInts&) override {}
};

} // namespace

TEST(ModulatorWithTriggerBaseTest, TheTriggerGoesBeforeTheModulatorPart)
{
    // This test does not use the StepLaneTest fixture, so it has to empty the shared log itself.
    events.clear();
    DeletionWatcher triggerWatcher("trigger ");
    DeletionWatcher watcher("modulator ");
    {
        TestModulator modulator;
        EXPECT_EQ(modulator.getTickDivider(), 3);
        // The trigger is the only child, and the assertion stops the test before getChild(0) could
        // be asked of an empty list.
        ASSERT_EQ(modulator.getNumChildren(), 1);
        EXPECT_EQ(modulator.getChild(0), &modulator.getTrigger());
        modulator.getTrigger().addListener(&triggerWatcher);
        modulator.addListener(&watcher);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"trigger Trigger", "modulator LFO"}));
}
