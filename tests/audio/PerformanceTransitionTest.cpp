// Performances with real instrument tracks, selected through the
// sound-transition manager and stepped block by block: switching away while
// keys, the damper or Hold keep the sound, the old performance's cost and
// slots when a fixed-cost request ends its transition, and edits of a
// sounding performance that must leave its voices alone.
#include "../support/ChangeWhileStepping.h"
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "Performance/Shared/AudioBusResources.h"
#include "PerformanceTestHelpers.h"

#include "../midi/MidiTestSupport.h"
#include "../soundlibrary/UndoRoot.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "Parameter/Modulation/Modulation.h"
#include "Performance/Mixer/AudioOutputChannel.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "Performance/Shared/QftStateMachine.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.h"
#include "Undo/UndoManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

/** A patch whose voices end once released, not before. */
class ReleasingPatch : public ProgramPatchBase
{
public:
    // A held voice does not end by itself, and a released one ends without a tail, so the voice
    // count tells directly whether the transition has cut or kept a note.
    bool hasVoiceEnded(const Voice& voice) const override { return voice.getState() >= Voice::stateReleasing; }
};

/** Two performances of one instrument track each (a one-voice patch)
    selected through the sound-transition manager, MIDI queued as the
    engine's input, the driver stepped. */
class PerformanceTransitionTest : public ::testing::Test
{
protected:
    // Setup and teardown live in start() and finish() so that renew() can run the same steps in
    // the middle of a test.
    PerformanceTransitionTest() { start(); }
    ~PerformanceTransitionTest() override { finish(); }

    /** A new engine with the two performances, the driver not started. */
    void start()
    {
        engine = std::make_unique<EngineContext>(TestSupport::clockedOptions(2));
        stepper = std::make_unique<OfflineAudioDriver>(*engine);
        // The manager's work is done when select() calls timerCallback(), not whenever a timer
        // fires.
        context().get<EngineResources>().qftManager->stopTimer();
        MidiTest::handleAllMidi(context());
        // Voices that must not be stolen: the engine's stealing for late blocks off.
        Object* stealing = context().get<EngineResources>().engine->findSystemSetting("Enable Reactive Stealing");
        ASSERT_NE(nullptr, stealing);
        stealing->setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
        first = make();
        second = make();
    }
    void finish()
    {
        // The watched pointer does not own its performance and is cleared before that performance
        // is destroyed, so a later step() cannot read it.
        watched = nullptr;
        driver().stop();
        context().get<EngineResources>().qftManager->releaseAll();
        {
            // The inner scope gives the lock up before the engine it belongs to is destroyed
            // further down.
            Context::WriteLock exclusive(context());
            first.reset();
            second.reset();
        }
        // The driver was built on a reference to the engine, so it goes first. After this,
        // context() and driver() have nothing to refer to until start() runs again.
        stepper.reset();
        engine.reset();
    }

    std::unique_ptr<Performance> make()
    {
        auto performance = std::make_unique<Performance>("Pool Object", context());
        // EXPECT is used because an ASSERT returns without a value, which does not compile in a
        // function that returns a pointer.
        EXPECT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        DynamicTrack& slot = *performance->getTrackList().getSignal(0);
        setDirect(slot.getTypeParameter(), TrackTypeInstrument);
        slot.getTrack()->getProgram()->addPatch(std::make_unique<ReleasingPatch>()).getNoteVoices().voices = 1;
        performance->setLoadState(PoolObject::Loaded);
        return performance;
    }
    /** Requested and installed by the manager, then blocks until its track sounds. */
    void select(Performance& performance)
    {
        QftManager& qft = *context().get<EngineResources>().qftManager;
        const auto request = [&]
        {
            qft.requestPerformance(&performance);
            qft.timerCallback();
        };
        // Before the first selection no blocks run, so the request is made directly and the driver
        // started afterwards. Later selections need blocks to go on while they wait.
        if (driver().isRunning())
            whilePlaying(request); // the activation waits for blocks
        else
        {
            request();
            ASSERT_TRUE(driver().start());
        }
        ASSERT_TRUE(runBlocksUntil([&] { return track(performance).isTrackActive(); }));
        ASSERT_EQ(&performance, qft.getCurrentPerformance());
    }
    void queue(uint8_t status, int data1, int data2)
    {
        ASSERT_TRUE(context().get<EngineResources>().engine->getSubrateEventProcessor()->queueMidiMessage(
            nullptr, message(status, data1, data2)));
    }
    /** Queued, then blocks until the engine took every message. */
    void send(const std::vector<std::vector<uint8_t>>& messages)
    {
        // Each message must have three bytes, as the elements are read without a size check.
        for (const std::vector<uint8_t>& m : messages)
            queue(m[0], m[1], m[2]);
        SubrateEventProcessor& input = *context().get<EngineResources>().engine->getSubrateEventProcessor();
        ASSERT_TRUE(runBlocksUntil([&] { return input.getNumQueued() == 0; }));
        driver().runBlocks(2);
    }
    /** A change made on another thread while blocks are stepped here until
        it is done, however long the scheduler keeps that thread waiting. */
    void whilePlaying(const std::function<void()>& change)
    {
        // Blocks are run through step() and not on the driver directly, so a watched performance's
        // states are also recorded while the change is in progress.
        TestSupport::changeWhileStepping([&] { step(); }, change);
    }
    /** Blocks until done holds; the default bound only ends a run that went wrong. */
    bool runBlocksUntil(const std::function<bool()>& done, int maxBlocks = 10000000)
    {
        // The condition is tested before each block and again at the end, so one that already
        // holds costs no block. A condition that is never true runs exactly maxBlocks blocks.
        for (int i = 0; i < maxBlocks && !done(); ++i)
            step();
        return done();
    }
    /** One block; the watched performance's new state is noted, and a
        level below unity while it waits. */
    void step()
    {
        driver().runBlocks(1);
        if (watched == nullptr)
            return;
        // Repeats are merged: active, waiting, waiting, holding gives three entries. The state is
        // read once per block, and back() needs the entry that watch() puts in first.
        if (watched->getState() != states.back())
            states.push_back(watched->getState());
        // The level has to stay at unity for as long as the performance waits; a single lower
        // reading sets the flag until the next watch().
        if (watched->getState() == QftStateMachine::Waiting && watched->getLevel() != QftStateMachine::unityLevel)
            cutWhileWaiting = true;
    }
    void watch(Performance& performance)
    {
        watched = &performance;
        // The list starts with the state at the time of the call, which is why the expected lists
        // in the transition test begin with active.
        states = {performance.getState()};
        cutWhileWaiting = false;
    }
    /** A fresh engine with new performances. */
    void renew()
    {
        finish();
        start();
    }
    void setHoldTimeSeconds(int32_t seconds)
    {
        Object* holdTime = context().get<EngineResources>().engine->findSystemSetting("QFT Hold Time");
        ASSERT_NE(nullptr, holdTime);
        holdTime->setValue(ParameterValue(seconds), Object::ChangedInternallyDirect);
        // The division rounds up to whole ticks of 128 samples. One second gives (48000 + 127) /
        // 128 = 375, and as 48000 is a multiple of 128, whole seconds come out exact.
        ASSERT_EQ((seconds * 48000 + 127) / 128, context().getQftHoldTimeTicks());
    }
    static DynamicTrack& slot(Performance& performance) { return *performance.getTrackList().getSignal(0); }
    static InstrumentTrack& track(Performance& performance)
    {
        return dynamic_cast<InstrumentTrack&>(*slot(performance).getTrack());
    }
    int voices() { return context().get<EngineResources>().voicePool->getVoices(VoicePool::Active).size(); }
    // The level is read from the parameters the audio code works with, by the performance's slot,
    // so it includes modulation, unlike the volume parameter's own value. The tests call this
    // after select().
    float mainLevel(Performance& performance)
    {
        return context().getPerformanceAudioRateParams(performance.getSlotIndex())->outputParams[0].level;
    }

    EngineContext& context() { return *engine; }
    OfflineAudioDriver& driver() { return *stepper; }

    AudioTest::AudioTestProduct product;
    std::unique_ptr<EngineContext> engine;
    std::unique_ptr<OfflineAudioDriver> stepper;
    std::unique_ptr<Performance> first;
    std::unique_ptr<Performance> second;
    Performance* watched = nullptr;
    std::vector<int32_t> states;
    bool cutWhileWaiting = false;
};

// These are plain int32_t values so that they fit the recorded state lists and compare with
// getState() directly.
constexpr int32_t waiting = QftStateMachine::Waiting;
constexpr int32_t holding = QftStateMachine::Holding;
constexpr int32_t fadingOut = QftStateMachine::FadingOut;
constexpr int32_t finished = QftStateMachine::Finished;

} // namespace

TEST_F(PerformanceTransitionTest, ASwitchedAwaySoundWaitsForKeysAndDamperThenHoldsAndFades)
{
    using Messages = std::vector<std::vector<uint8_t>>;
    constexpr int32_t active = QftStateMachine::Active;
    struct Case
    {
        const char* what;
        bool hold;         // the old performance's "Hold"
        Messages before;   // played before the switch
        Messages released; // played 1000 blocks after the switch
        // The switch is made once this count is reached; 0 makes the test run blocks until the
        // released note's voice has gone.
        int voicesAtSwitch;
        std::vector<int32_t> states;
    };
    // A key or the damper keeps the old performance waiting until it is let go. With Hold on, or
    // after a note that has ended, waiting is skipped and the hold time starts at once. Without
    // any note there is nothing to hold and the fade follows directly.
    const Case cases[] = {
        {"key held", false, {{0x90, 60, 100}}, {{0x80, 60, 0}}, 1, {active, waiting, holding, fadingOut, finished}},
        {"damper down",
         false,
         {{0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}},
         {{0xB0, 64, 0}},
         1,
         {active, waiting, holding, fadingOut, finished}},
        {"key held under Hold on the global channel",
         true,
         {{0x90, 60, 100}},
         {},
         1,
         {active, holding, fadingOut, finished}},
        {"a note that ended before the switch",
         false,
         {{0x90, 60, 100}, {0x80, 60, 0}},
         {},
         0,
         {active, holding, fadingOut, finished}},
        {"no note since activation", false, {}, {}, 0, {active, fadingOut, finished}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The previous case left the first performance finished and the second one current, so
        // each case needs a new engine.
        renew();
        setHoldTimeSeconds(1);
        setDirect(first->getHold(), c.hold ? 1 : 0);
        select(*first);
        send(c.before);
        ASSERT_TRUE(runBlocksUntil([&] { return voices() == c.voicesAtSwitch; })) << voices();

        // Watching starts before the switch, because the first state changes can happen while
        // select() is still stepping blocks.
        watch(*first);
        select(*second);
        if (!c.released.empty())
        {
            // The condition is never true, so this runs exactly 1000 blocks; the result carries no
            // information and is dropped.
            runBlocksUntil([] { return false; }, 1000); // longer than a hold and its fade
            EXPECT_EQ(waiting, first->getState());
            EXPECT_EQ(1, voices()) << "never cut while held";
            send(c.released);
        }
        EXPECT_TRUE(runBlocksUntil([&] { return first->getState() == finished; }));
        EXPECT_EQ(c.states, states);
        EXPECT_FALSE(cutWhileWaiting);
        // The second entry tells which way the performance left the active state. The step is
        // negative because the level falls, and its size spreads the fall from unity over
        // fadeWithoutHoldBlocks blocks.
        if (c.states[1] == fadingOut)
            EXPECT_EQ(-(QftStateMachine::unityLevel / QftStateMachine::fadeWithoutHoldBlocks), first->getStep())
                << "the short fade";
    }
}

TEST_F(PerformanceTransitionTest, AFixedCostRequestEndingTheOldPerformanceCreditsItsTracksAndTakesItsVoices)
{
    select(*first);
    send({{0x90, 60, 100}});
    ASSERT_TRUE(runBlocksUntil([&] { return voices() == 1; }));
    // The cost is copied while the track still sounds, since the checks below compare against it
    // after the performance has been killed.
    const CostRecord held = slot(*first).getCurrentSoundingData()->getResourceCost();
    ASSERT_GT(held.fixedMixer, 0) << "its mixer channel";
    select(*second);
    ASSERT_EQ(waiting, first->getState()) << "the key holds it";

    // The engine's books full but for a little: a request past them ends the old transition.
    SystemCost& cost = *context().get<EngineResources>().engine->getSystemCost();
    AudioBusRegistry& registry = *context().get<AudioBusResources>().audioBusRegistry;
    // This leaves at most 1000 of the budget, so the request for 2000 below exceeds it by at least
    // 1000 whatever the tracks already use.
    cost.activateFixedSynthesisCost(cost.getBudgets().fixedSynthesis - 1000, false);
    // These starting values are taken after the filling and before the request, so the differences
    // checked later come from the request alone.
    const int32_t synthesisReleasing = cost.getFixedSynthesis().releasing;
    const int32_t mixerReleasing = cost.getFixedMixer().releasing;
    const int32_t reservedChannels = registry.getReserved();
    bool overBudget = false;
    // Neither the result nor overBudget is examined; the test is about what the request does to
    // the old performance.
    cost.requestFixedSynthesisCost(2000, false, overBudget, "Test");

    EXPECT_TRUE(first->isKilled());
    EXPECT_FALSE(second->isKilled());
    // No block has run since the request, so the cost must count as releasing at once, before the
    // voice itself has gone.
    EXPECT_EQ(mixerReleasing + held.fixedMixer, cost.getFixedMixer().releasing) << "its track's cost credited";
    EXPECT_EQ(synthesisReleasing + held.fixedSynthesis, cost.getFixedSynthesis().releasing);
    EXPECT_EQ(reservedChannels + 1, registry.getReserved()) << "its track's mixer channel counted as coming free";
    // The key is still down and no note-off was sent, so the voice can end within these 50 blocks
    // just because the performance was killed.
    EXPECT_TRUE(runBlocksUntil([&] { return voices() == 0; }, 50)) << "its voices are taken";
}

TEST_F(PerformanceTransitionTest, AMacroOrAControllerOnTheMainVolumeMovesTheStripLevel)
{
    Performance::MacroList& macros = first->getMacroModifiers();
    ASSERT_EQ(1, macros.createChildren(-1, 1, Object::ChangedInternallyDirect));
    IntParameter& volume = first->getAudioOutputChannels().getChannel(0)->getVolume();
    ASSERT_EQ(2, volume.createChildren(-1, 2, Object::ChangedInternallyDirect));
    constexpr int32_t controller = 20;
    // The controller's source number is 6 + 20 - 1 = 25.
    const int32_t sources[] = {Performance::MacroList::firstSourceId, 6 + controller - 1}; // "Macro", "CC 20 (+)"
    for (int i = 0; i < 2; ++i)
    {
        auto& modulation = dynamic_cast<Modulation&>(*volume.getChild(i));
        setDirect(modulation.getSourceSelector(), sources[i]);
        setDirect(modulation.getIntensityParameter(), 100);
    }
    select(*first);
    // With the macro and the controller both at rest, the two modulations must leave the level at
    // unity, the reference for the comparisons below.
    ASSERT_FLOAT_EQ(1.0f, mainLevel(*first));

    IntParameter& macro = macros.getEntry(0)->getValueParameter();
    struct Case
    {
        const char* what;
        std::function<void()> change;
        bool louder;
    };
    // The cases build on each other and must stay in this order. The last one returns the macro to
    // 0, so a level above unity can then come from the controller alone.
    const Case cases[] = {
        {"macro down", [&] { setDirect(macro, -100); }, false},
        {"macro up", [&] { setDirect(macro, 100); }, true},
        {"macro back, controller up", [&] { setDirect(macro, 0); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        whilePlaying(c.change);
        // Comparing the pointers picks out the third row. The controller is sent outside the
        // change because send() steps blocks itself.
        if (c.what == cases[2].what)
            send({{0xB0, controller, 127}});
        driver().runBlocks(3);
        // The margin of 0.05 on either side of 1.0 keeps an unmoved level from passing through
        // rounding.
        if (c.louder)
            EXPECT_GT(mainLevel(*first), 1.05f);
        else
            EXPECT_LT(mainLevel(*first), 0.95f);
    }
}

TEST_F(PerformanceTransitionTest, AnUndoableMacroOrPhysicsEditLeavesTheSoundingKeyAlone)
{
    // The root is a local of the test and is destroyed before the fixture's finish() runs, which
    // is why the test ends by stopping the driver and releasing the performances itself.
    TestSupport::UndoRoot root(context());
    root.appendChild(first.get());
    first->addUse(); // in use: a client's edits are recorded for undo
    select(*first);
    send({{0x90, 60, 100}});
    ASSERT_TRUE(runBlocksUntil([&] { return voices() == 1; }));

    UndoManager& undo = first->getOwnUndoManager();
    struct Case
    {
        const char* what;
        ServerObject& parent; // a child is added to it as a client adds one
    };
    const Case cases[] = {
        {"a macro entry", first->getMacroModifiers()},
        {"a modulation of a physics setting", first->getWhirlaPhysics().getTime()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The count is compared relative to this value, so the test does not depend on how many
        // children the parent starts with.
        const int children = c.parent.getNumChildren();
        whilePlaying(
            [&]
            {
                // The new transaction keeps this edit apart from the one before, so a single
                // undo() takes back just the child added here.
                undo.beginNewTransaction(c.what);
                c.parent.createChildren(-1, 1, Object::ChangedByUserAction);
            });
        driver().runBlocks(5);
        EXPECT_EQ(children + 1, c.parent.getNumChildren());
        // No further note-on is sent, so a voice cut by the edit would not come back and the count
        // would show it.
        EXPECT_EQ(1, voices()) << "the key still sounds";
        // The undo changes the sounding performance as the edit did, so it too runs on the other
        // thread while blocks go on.
        whilePlaying([&] { EXPECT_TRUE(undo.undo()); });
        driver().runBlocks(5);
        EXPECT_EQ(children, c.parent.getNumChildren());
        EXPECT_EQ(1, voices()) << "the undo leaves it sounding too";
        EXPECT_EQ(0, first->getPendingCount());
    }
    driver().stop();
    context().get<EngineResources>().qftManager->releaseAll();
}

TEST_F(PerformanceTransitionTest, TheInstrumentTracksHoldingNotesAreCollected)
{
    // The word starts with all bits set, so the expected 0 shows that the method overwrites what
    // it is given.
    std::vector<uint32_t> bits{0xFFFFFFFFu};
    first->collectTracksWithNotes(bits);
    EXPECT_EQ(std::vector<uint32_t>{0u}, bits) << "not sounding: one word, all 0";

    select(*first);
    // The rows run in order: the second releases the key the first pressed. The word 1u has bit 0
    // set, for the one track at index 0.
    const struct Case
    {
        const char* what;
        std::vector<uint8_t> message;
        uint32_t word;
    } cases[] = {
        {"a key down", {0x90, 60, 100}, 1u},
        {"released", {0x80, 60, 0}, 0u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        send({c.message});
        // The performance is sounding now, so the call is made while blocks run, unlike the direct
        // call above. The vector is reused, so the second row also shows that the bit left by the
        // first is cleared.
        whilePlaying([&] { first->collectTracksWithNotes(bits); });
        EXPECT_EQ(std::vector<uint32_t>{c.word}, bits);
    }
}
