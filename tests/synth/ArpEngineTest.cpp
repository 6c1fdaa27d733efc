// The arpeggiator's note engine: mode steps, timing, latch, the event pool
// and the sounding notes, and the position operations.
#include "../support/AllocationCounter.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "SubRate/Components/Arpeggiator/ArpEventPool.h"
#include "SubRate/Components/Arpeggiator/ArpSharedState.h"
#include "SubRate/Components/Arpeggiator/Arpeggiator.h"
#include "SubRate/Components/Arpeggiator/ArpeggiatorOwner.h"
#include "SubRate/Components/ComponentResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Calypter;

namespace
{

// One message from the arpeggiator, stamped with the owner's tick and call at the time it was
// sent.
struct Sent
{
    bool on;
    int32_t key;
    int32_t velocity;
    uint32_t tick;
    // Tells messages of one process call from those of different calls, which the tick alone can't
    // do.
    int call;
};

// Records what the arpeggiator plays. It doesn't know the time itself: a test that checks tick or
// call must set them before each process call.
struct RecordingOwner : ArpeggiatorOwner
{
    explicit RecordingOwner(Context* owning) : context(owning) {}
    void sendNoteOn(int32_t key, int32_t velocity) override { sent.push_back({true, key, velocity, tick, call}); }
    void sendNoteOff(int32_t key, int32_t velocity) override { sent.push_back({false, key, velocity, tick, call}); }
    Context* getContext() const override { return context; }

    std::vector<int32_t> onKeys() const
    {
        std::vector<int32_t> keys;
        for (const Sent& s : sent)
            if (s.on)
                keys.push_back(s.key);
        return keys;
    }
    std::vector<uint32_t> onTicks() const
    {
        std::vector<uint32_t> ticks;
        for (const Sent& s : sent)
            if (s.on)
                ticks.push_back(s.tick);
        return ticks;
    }

    // A test may change this while the arpeggiator runs; getContext() then answers with the new
    // value.
    Context* context;
    std::vector<Sent> sent;
    uint32_t tick = 0;
    int call = 0;
};

// Holds one arpeggiator with its settings still pending, so a test can alter them before begin()
// applies them and starts it. Keys then go in through press(), and run() moves the time on.
class ArpEngineTest : public ::testing::Test
{
protected:
    ArpEngineTest()
    {
        sent.reserve(1024);
        arp.setOwner(&owner);
        // With 480 ticks to the quarter note, the default step is 120 ticks long, the unit most
        // counts below are built on.
        arp.setResolution(480);
        ArpParameters& p = arp.getPendingParameters();
        p.restartOnFirstKey = 1; // free-running: the first key starts at once
        p.dirty = 1;
    }
    ArpParameters& settings() { return arp.getPendingParameters(); }
    /** Takes the settings over and starts the engine. */
    void begin()
    {
        // Marks the settings as changed, so a test can fill in fields before begin() without
        // raising the flag itself.
        settings().dirty = 1;
        arp.applyPendingParameters();
        arp.start();
    }
    // Returns the answer of keyEvent: false when the arpeggiator consumed the key, true when the
    // key passes on to be played directly.
    bool press(int32_t key, int32_t velocity = 100)
    {
        bool restarted = false;
        double delay = 0.0;
        return arp.keyEvent(key, velocity, restarted, 0, delay);
    }
    /** One tick at a time; every call is one dispatch. */
    void run(uint32_t ticks)
    {
        // The very first call processes 0 ticks, so the step at tick 0 sounds; later calls advance
        // by one. The clock carries on between runs: run(240) covers ticks 0 to 239 with the steps
        // at 0 and 120, and the next run starts at 240.
        for (uint32_t i = 0; i < ticks; ++i)
        {
            owner.tick = clock;
            ++owner.call;
            arp.process(clock == 0 ? 0 : 1);
            ++clock;
        }
    }

    std::vector<Sent> sent;
    // Declared before the owner and the arpeggiator, so it is built before them and destroyed
    // after them.
    EngineContext context;
    RecordingOwner owner{&context};
    Arpeggiator arp;
    uint32_t clock = 0;
};

} // namespace

// Each case gets an engine of its own, so no step counter or held key carries over from the case
// before.
TEST_F(ArpEngineTest, ModeStepsPlayTheirOrder)
{
    struct Case
    {
        uint16_t mode;
        int32_t range;
        std::vector<int32_t> keys;
        std::vector<int32_t> expected;
    };
    // A range of 1 adds one octave above the keys. Mode 2 turns round without repeating the end
    // notes, while mode 3 plays them twice. Key 120 with range 3 stays at 120, because 132 would
    // lie above the highest MIDI key, 127.
    const std::vector<Case> cases = {
        {0, 1, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60, 64}},
        {1, 1, {60, 64, 67}, {79, 76, 72, 67, 64, 60, 79, 76}},
        {2, 0, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67, 64}},
        {3, 0, {60, 64, 67}, {60, 64, 67, 67, 64, 60, 60, 64}},
        {0, 3, {120}, {120, 120, 120, 120, 120}},
        {2, 2, {60}, {60, 72, 84, 72, 60, 72}},
    };
    for (const Case& c : cases)
    {
        Arpeggiator engine;
        RecordingOwner listener(&context);
        engine.setOwner(&listener);
        engine.setResolution(480);
        ArpParameters& p = engine.getPendingParameters();
        p.mode = c.mode;
        p.octaveRange = c.range;
        p.restartOnFirstKey = 1;
        p.dirty = 1;
        engine.applyPendingParameters();
        engine.start();
        for (int32_t key : c.keys)
        {
            bool restarted = false;
            double delay = 0.0;
            EXPECT_FALSE(engine.keyEvent(key, 100, restarted, 0, delay)) << "consumed while running";
        }
        // The keys are all down before the first step, so the pattern starts with the whole chord.
        // Together with this call the loop covers 120 ticks for each expected note: with 8 notes,
        // ticks 0 to 959, the last step falling on 840.
        engine.process(0);
        for (size_t i = 1; i < 120 * c.expected.size(); ++i)
            engine.process(1);
        EXPECT_EQ(c.expected, listener.onKeys()) << "mode " << c.mode << " range " << c.range;
    }
}

TEST_F(ArpEngineTest, RandomModeTakesKeysFromTheRegister)
{
    settings().mode = 4;
    settings().octaveRange = 1;
    begin();
    press(60);
    press(64);
    // Seeded right before the run, so the steps draw from the same start value as the loop below.
    context.get<ComponentResources>().arpSharedState->seedRandom(1);
    run(120 * 6);
    // The register from 1: each step picks x = r mod 4, octave x / 2, key x mod 2.
    uint16_t r = 1;
    std::vector<int32_t> expected;
    for (int i = 0; i < 6; ++i)
    {
        // The register moves before it is read, so the start value 1 itself never picks a note.
        // With x = 3, for example, the key is 64 and the octave 1, which gives 76.
        r = ArpSharedState::stepRegister(r);
        const int32_t x = r % 4;
        expected.push_back((x % 2 == 0 ? 60 : 64) + 12 * (x / 2));
    }
    EXPECT_EQ(expected, owner.onKeys());
}

// The arpeggiator must ask its owner for the context as it plays; one remembered from setOwner()
// would fail here, since it was null at that time.
TEST_F(ArpEngineTest, PlaysIntoTheContextItsOwnerHasNow)
{
    // Set while the owner has no context; the owner then takes one, another, and none again.
    EngineContext second;
    owner.context = nullptr;
    arp.setOwner(&owner);
    settings().mode = 4;
    settings().octaveRange = 1;
    begin();
    press(60);
    press(64);
    // Time still passes without a context. The run ends after tick 239, so the next one begins on
    // a step boundary at 240 and its 480 ticks hold exactly four steps.
    run(240);
    EXPECT_TRUE(owner.sent.empty()) << "no context, no pool";

    std::vector<int32_t> expected;
    for (uint16_t r = 1; expected.size() < 4;)
    {
        r = ArpSharedState::stepRegister(r);
        // The same choice as in the random mode test: two keys in two octaves make four values,
        // and r mod 2 equals x mod 2.
        expected.push_back((r % 2 == 0 ? 60 : 64) + 12 * ((r % 4) / 2));
    }
    for (EngineContext* now : {&context, &second})
    {
        owner.context = now;
        owner.sent.clear();
        // Each context has its own register, so both are seeded alike and must yield the same
        // notes.
        now->get<ComponentResources>().arpSharedState->seedRandom(1);
        run(120 * 4);
        EXPECT_EQ(expected, owner.onKeys()) << "the register of the context it has now";
        // Four note-offs for four notes: nothing is left sounding when the owner moves to another
        // context.
        EXPECT_EQ(4, std::count_if(owner.sent.begin(), owner.sent.end(), [](const Sent& s) { return !s.on; }));
    }
    owner.context = nullptr;
    owner.sent.clear();
    run(240);
    EXPECT_TRUE(owner.sent.empty());
}

TEST_F(ArpEngineTest, SwingGateAndVelocity)
{
    struct SwingCase
    {
        int8_t swing;
        std::vector<uint32_t> ticks;
    };
    // Swing moves every second step by a share of the 120-tick step: 50 puts the one at 120 on
    // 180, and -50 puts it on 60. The steps at 0, 240 and 480 stay in place.
    for (const SwingCase& c : {SwingCase{50, {0, 180, 240, 420, 480}}, SwingCase{-50, {0, 60, 240, 300, 480}}})
    {
        Arpeggiator engine;
        RecordingOwner listener(&context);
        engine.setOwner(&listener);
        engine.setResolution(480);
        engine.getPendingParameters().swing = c.swing;
        engine.getPendingParameters().restartOnFirstKey = 1;
        engine.getPendingParameters().dirty = 1;
        engine.applyPendingParameters();
        engine.start();
        bool restarted = false;
        double delay = 0.0;
        engine.keyEvent(60, 100, restarted, 0, delay);
        // Includes tick 480, where the fifth expected step falls.
        for (uint32_t t = 0; t <= 480; ++t)
        {
            listener.tick = t;
            engine.process(t == 0 ? 0 : 1);
        }
        EXPECT_EQ(c.ticks, listener.onTicks()) << int(c.swing);
    }

    struct GateCase
    {
        uint8_t gate;
        uint32_t offTick;
    };
    // The gate is a percentage of the step: 80 of 120 ticks gives 96. A gate of 150 would reach
    // 180, yet the note ends at 120, where the next step begins.
    for (const GateCase& c : {GateCase{80, 96}, GateCase{100, 120}, GateCase{0, 0}, GateCase{150, 120}})
    {
        Arpeggiator engine;
        RecordingOwner listener(&context);
        engine.setOwner(&listener);
        engine.setResolution(480);
        engine.getPendingParameters().gate = c.gate;
        engine.getPendingParameters().velocity = 100;
        engine.getPendingParameters().restartOnFirstKey = 1;
        engine.getPendingParameters().dirty = 1;
        engine.applyPendingParameters();
        engine.start();
        bool restarted = false;
        double delay = 0.0;
        // Pressed at 30 while the setting says 100, so the recorded velocity shows which of the
        // two was used.
        engine.keyEvent(60, 30, restarted, 0, delay);
        for (uint32_t t = 0; t < 120; ++t)
        {
            listener.tick = t;
            ++listener.call;
            engine.process(t == 0 ? 0 : 1);
        }
        // One more tick after the step, since gates of 100 and 150 end the note just there. The
        // next note starts on the same tick, so finding the note-off in second place also checks
        // that it goes out first.
        listener.tick = 120;
        ++listener.call;
        engine.process(1);
        ASSERT_GE(listener.sent.size(), 2u) << int(c.gate);
        EXPECT_TRUE(listener.sent[0].on);
        EXPECT_EQ(100, listener.sent[0].velocity) << "fixed velocity";
        EXPECT_FALSE(listener.sent[1].on);
        EXPECT_EQ(64, listener.sent[1].velocity);
        EXPECT_EQ(c.offTick, listener.sent[1].tick) << int(c.gate);
        if (c.gate == 0)
            EXPECT_EQ(listener.sent[0].call, listener.sent[1].call) << "note-on and note-off in one dispatch";
    }
}

TEST_F(ArpEngineTest, KeyVelocityIsKeptByALatchedKey)
{
    settings().latch = 1;
    begin();
    press(60, 90);
    arp.releaseNote(60, 0);
    run(240);
    // Two steps fit in 240 ticks. Checking the count first keeps the loop below from passing with
    // no notes at all.
    ASSERT_EQ(2u, owner.onKeys().size());
    for (const Sent& s : owner.sent)
        if (s.on)
            EXPECT_EQ(90, s.velocity);
}

TEST_F(ArpEngineTest, LatchKeepsReplacesAndDropsReleasedKeys)
{
    // Time for the latch window is counted in the context's blocks, not in ticks, so the test
    // moves the block counter by hand between presses.
    settings().latch = 1;
    begin();
    press(60);
    press(64);
    arp.releaseNote(60, 0);
    arp.releaseNote(64, 0);
    run(240);
    EXPECT_EQ((std::vector<int32_t>{60, 64}), owner.onKeys()) << "the pattern goes on without keys";

    // Within the window a key joins the latched ones; after it, it replaces them.
    for (int i = 0; i < 10; ++i)
        context.incrementBlockCounter();
    // Ten blocks after the releases is still within the window, so 67 makes a third key beside 60
    // and 64.
    press(67);
    EXPECT_EQ(3, arp.getEngine().noteState.keyList.getCount());
    arp.releaseNote(67, 0);
    for (int i = 0; i < 38; ++i)
        context.incrementBlockCounter();
    // By now 38 more blocks have passed and no key is held, so 72 starts a new list.
    press(72);
    EXPECT_EQ(1, arp.getEngine().noteState.keyList.getCount());
    EXPECT_EQ(72, arp.getEngine().noteState.keyList.getKey(0));

    // Latch off: the released keys leave at the next step.
    press(76);
    // Key 72 is let go but stays latched, while 76 is still held. That is the difference the next
    // steps must act on.
    arp.releaseNote(72, 0);
    ASSERT_EQ(2, arp.getEngine().noteState.keyList.getCount());
    settings().latch = 0;
    // Not applied by hand: the running engine picks up the changed settings by itself during
    // run().
    settings().dirty = 1;
    owner.sent.clear();
    run(240);
    EXPECT_EQ((std::vector<int32_t>{76, 76}), owner.onKeys());
}

// Nothing is run here, because the key list and the held count change within the key calls
// themselves. Key 60 is struck twice yet has one entry in the list, so after the first key-up the
// two entries are 60 and 64.
TEST_F(ArpEngineTest, AKeyStruckAgainIsHeldUntilItsLastKeyUp)
{
    begin();
    press(60);
    press(64);
    press(60);
    arp.releaseNote(60, 0);
    ASSERT_EQ(2, arp.getEngine().noteState.keyList.getCount()) << "the second press still holds 60";
    EXPECT_EQ(2, arp.getEngine().noteState.heldCount);
    arp.releaseNote(60, 0);
    ASSERT_EQ(1, arp.getEngine().noteState.keyList.getCount());
    EXPECT_EQ(64, arp.getEngine().noteState.keyList.getKey(0));
    arp.releaseNote(64, 0);
    EXPECT_EQ(0, arp.getEngine().noteState.heldCount);
    press(60);
    arp.releaseNote(60, 0);
    EXPECT_EQ(0, arp.getEngine().noteState.keyList.getCount()) << "a single press ends at its key-up";
}

// The key-up must get the same answer as its key-down; otherwise a passed note would miss its end,
// or a consumed one would send a stray note-off.
TEST_F(ArpEngineTest, KeysPassOutsideTheZoneAndWhileStopped)
{
    settings().keyBottom = 48;
    settings().keyTop = 72;
    // Applies the zone without starting, so the first pair of calls meets a stopped engine.
    arp.applyPendingParameters();
    EXPECT_TRUE(press(60)) << "stopped: the key passes";
    EXPECT_TRUE(arp.releaseNote(60, 0));
    begin();
    EXPECT_FALSE(press(60));
    EXPECT_FALSE(arp.releaseNote(60, 64));
    EXPECT_TRUE(press(80)) << "outside the scan zone";
    EXPECT_TRUE(arp.releaseNote(80, 64));
    // With this set, a key within the zone of 48 to 72 passes too, though the engine is running.
    settings().keyboard = 1;
    settings().dirty = 1;
    arp.applyPendingParameters();
    EXPECT_TRUE(press(62)) << "keyboard on";
    EXPECT_TRUE(arp.releaseNote(62, 64));
}

TEST_F(ArpEngineTest, KeyListBoundsAndSortOrder)
{
    // With sorting off, 64, 60, 67 must stay in the order they were pressed.
    settings().sort = 0;
    begin();
    for (int32_t key : {64, 60, 67})
        press(key);
    const ArpKeyList& list = arp.getEngine().noteState.keyList;
    ASSERT_EQ(3, list.getCount());
    EXPECT_EQ(64, list.getKey(0)) << "arrival order";
    EXPECT_EQ(60, list.getKey(1));

    // Latched duplicates fill the list: the 129th key is dropped.
    settings().latch = 1;
    settings().dirty = 1;
    // Applied directly, as no run follows in which the engine could take the settings over.
    arp.applyPendingParameters();
    // The block counter stands still and three keys are still held, so new presses join the list
    // instead of replacing it.
    for (int i = 0; i < 200; ++i)
    {
        press(i % 128);
        arp.releaseNote(i % 128, 0);
    }
    EXPECT_EQ(ArpKeyList::capacity, list.getCount());
}

TEST_F(ArpEngineTest, PoolGrowsOffTheEngineThreadAndDropsOnIt)
{
    // The first pool may allocate and the second is told by its function that it may not. Both
    // start with 64 events.
    ArpEngine engine;
    ArpSoundingNotes sounding;
    ArpEventPool growing;
    for (int i = 0; i < 70; ++i)
        ASSERT_NE(nullptr, growing.post());
    // Six posts go beyond the first 64, and the pool adds events in groups, so the total is 72
    // rather than 70.
    EXPECT_EQ(72, growing.getNumEvents());
    growing.dispatch(sounding, engine);
    EXPECT_EQ(72, growing.getNumFree());
    EXPECT_EQ(72, growing.getNumEvents()) << "events are kept";

    ArpEventPool fixed([] { return false; });
    size_t allocations = 0;
    {
        // Counting begins after the pool is built, so only posting and dispatching are measured,
        // including the post that is refused.
        TestSupport::AllocationCounter counter;
        for (int i = 0; i < 64; ++i)
            ASSERT_NE(nullptr, fixed.post());
        EXPECT_EQ(nullptr, fixed.post()) << "no 65th event: the poster has the queue carried out first";
        fixed.dispatch(sounding, engine);
        allocations = counter.getCount();
    }
    EXPECT_EQ(0u, allocations);
    EXPECT_EQ(64, fixed.getNumEvents());
}

TEST_F(ArpEngineTest, SoundingNotesOctaveDoubleShiftAndInactiveRelease)
{
    ArpEventPool& pool = *context.get<ComponentResources>().arpEventPool;
    ArpSoundingNotes& sounding = arp.getSoundingNotes();
    const auto postNote = [&](int8_t key, uint8_t octaveDouble, uint32_t offTime) {
        ArpEvent* event = pool.post();
        event->kind = ArpEvent::note;
        event->time = 0;
        event->active = 1;
        event->velocity = 100;
        // Replaces the whole record first, so fields not set below have their defaults.
        event->noteRecord = ArpNoteRecord();
        event->noteRecord.key = key;
        event->noteRecord.octaveDouble = octaveDouble;
        event->noteRecord.offTime = offTime;
    };
    postNote(120, 1, 1000);
    postNote(100, 1, 520);
    pool.dispatch(sounding, arp.getEngine());
    // The octave double of 120 would be 132, above 127, and is left out; that of 100 sounds as
    // 112.
    EXPECT_EQ((std::vector<int32_t>{120, 100, 112}), owner.onKeys());

    ArpEvent* shift = pool.post();
    shift->kind = ArpEvent::timeShift;
    shift->time = 480;
    ArpEvent* inactive = pool.post();
    inactive->kind = ArpEvent::releaseAll;
    inactive->active = 0;
    // Both events go out in one dispatch. The shift takes 480 from the off times, so 520 becomes
    // 40, and the doubled note shares the entry of its key, which leaves two entries.
    pool.dispatch(sounding, arp.getEngine());
    ASSERT_EQ(2, sounding.getCount()) << "release-all with the active flag 0 keeps the notes";
    EXPECT_EQ(100, sounding.getEntry(1).key);
    EXPECT_EQ(40u, sounding.getEntry(1).offTime);

    // A repeated key only takes the new off time; a full table drops the 21st note.
    owner.sent.clear();
    postNote(100, 0, 900);
    for (int8_t key = 0; key < 20; ++key)
        postNote(key, 0, 900);
    pool.dispatch(sounding, arp.getEngine());
    EXPECT_EQ(900u, sounding.getEntry(1).offTime);
    EXPECT_EQ(ArpSoundingNotes::numEntries, sounding.getCount());
    // Two of the 20 entries are taken, so keys 0 to 17 fill the rest and 18 and 19 are dropped.
    // The repeated 100 sends no second note-on.
    EXPECT_EQ(18u, owner.onKeys().size());
}

TEST_F(ArpEngineTest, PositionOperations)
{
    settings().octaveRange = 1;
    begin();
    press(60);
    press(64);
    press(67);
    ArpEngine& engine = arp.getEngine();
    // Position 240 is exactly the start of step 2 (2 * 120), so that step is still due and the
    // next step time is 240 as well. At 250 it has gone by, and the next one is at 360.
    EXPECT_EQ(2, engine.locate(240));
    EXPECT_EQ(2, engine.step.counter);
    EXPECT_EQ(240u, engine.step.position);
    EXPECT_EQ(240u, engine.step.nextStepTime);
    engine.locate(250);
    EXPECT_EQ(250u, engine.step.position);
    EXPECT_EQ(360u, engine.step.nextStepTime);

    arp.releaseNote(67, 0);
    EXPECT_EQ(120u, engine.syncToSongPosition(3, 4, false));
    EXPECT_EQ(1, engine.step.counter);
    EXPECT_EQ(120u, engine.step.nextStepTime);
    EXPECT_EQ(0u, engine.syncToSongPosition(3, 0, false)) << "denominator 0";

    // 500 is no multiple of 120, so finding it as the position shows that rewind took it from
    // here.
    engine.step.previousPosition = 500;
    engine.rewind(false, 0);
    EXPECT_EQ(500u, engine.step.position);
    EXPECT_EQ(0u, engine.step.nextStepTime);

    arp.releaseNote(60, 0);
    arp.releaseNote(64, 0);
    engine.locateStep(1234);
    EXPECT_EQ(0u, engine.step.position) << "no keys";

    ArpPatternRecord pattern;
    pattern.length = 4;
    // Step 10 in a pattern of 4 wraps to 2, which starts at 240. The position is left one tick
    // before it, at 239.
    engine.step.counter = 10;
    EXPECT_EQ(240u, engine.attachPattern(&pattern));
    EXPECT_EQ(2, engine.step.counter);
    EXPECT_EQ(239u, engine.step.position);
}

TEST_F(ArpEngineTest, DivisionChangeKeepsThePhase)
{
    begin();
    press(60);
    // Leaves the engine at tick 130, past the step at 120 and inside the first 240-tick step of
    // the new division.
    run(131);
    ArpEngine& engine = arp.getEngine();
    settings().divisionIndex = 5;
    settings().dirty = 1;
    arp.applyPendingParameters();
    EXPECT_EQ(240, engine.step.stepLength);
    EXPECT_EQ(240u, engine.step.nextStepTime) << "the end of the current 1/8 step";
    // Index 7 falls to 1 at an amount of 64. The same amount from index 2 stops at 0 instead of
    // going negative, and -20 leaves 7 where it is.
    EXPECT_EQ(1, arpModulateDivision(7, 64));
    EXPECT_EQ(5, arpModulateDivision(7, 32));
    EXPECT_EQ(0, arpModulateDivision(2, 64));
    EXPECT_EQ(7, arpModulateDivision(7, -20));
}
