// Performances in the context's pool, bound to library rows and files, and
// the performance selection that loads them on the engine's threads.

#include "Performance/Performance.h"
#include "Engine/EngineResources.h"
#include "Performance/PerformancePool.h"
#include "Performance/PerformanceResources.h"
#include "Performance/PerformanceSelect.h"
#include "Pool/PoolResources.h"

#include "../soundlibrary/LibraryFixture.h"
#include "../soundlibrary/UndoRoot.h"
#include "../support/TestProductBase.h"
#include "../support/TestTrackData.h"
#include "../support/WaitFor.h"
#include "Context/TaskQueue.h"
#include "Engine/DebugSettings.h"
#include "Engine/Engine.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SystemPreferences.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Programs/Program.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Tracks/TrackList.h"
#include "Pool/BackgroundLoader.h"
#include "Undo/UndoManager.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;
using TestSupport::waitFor;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

// Constructing this product is what installs it: the tests never hand it to a pool, yet a pool
// built afterwards reports its limit. Declare it before that pool, so that it is there when the
// pool is built and is destroyed after it.
class PoolBoundProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    // This code ends up as the product in the info of each record a test reads back after writing
    // with the product installed; with no product the field is empty.
    std::string getProductNameCode() const override { return "ZQ-7"; }
    int32_t getPerformancePoolMode() const override { return poolLimit; }
    // The undo test counts on this number: at 10 units for each value change, 30 units leave room
    // for three changes. Changing it changes how many undo steps succeed there.
    int32_t getMaxUndoUnits() const override { return 30; }

    // Set this before building the pool that should follow it; the test with a limit of two does
    // so. The default of 3 is itself checked by a test.
    int32_t poolLimit = 3;
};

/** Notes what a performance looked like when it was read, and whether the
    sound-transition manager already had it when its programs were reloaded. */
class WatchingProduct : public PoolBoundProduct
{
public:
    explicit WatchingProduct(Context& owner) : context(owner) {}
    // This can run on the background loader's thread while the test thread looks on, so the fields
    // it writes are atomic. The suspend count and the silence are sampled here because they hold
    // only during the read: the count is expected to be 0 again once loading is done.
    void performanceRead(Performance& performance) override
    {
        ++reads;
        suspendedWhileRead = performance.getSuspendCount() > 0;
        silentWhileRead = performance.isReplaceable();
    }
    // Compares the manager's pending performance with this one at the moment of the update. The
    // result stays false when the programs are reloaded before the request. Both fields written
    // here are plain, so tests read them after settle() has returned.
    void didUpdateProgram(Performance& performance, int32_t, Program&) override
    {
        ++programUpdates;
        requestedBeforeUpdate = context.get<EngineResources>().qftManager->getPendingPerformance() == &performance;
    }

    Context& context;
    std::atomic<int> reads{0};
    std::atomic<bool> suspendedWhileRead{false};
    std::atomic<bool> silentWhileRead{false};
    int programUpdates = 0;
    bool requestedBeforeUpdate = false;
};

/** A track whose voices sound until its notes are released; it counts the
    releases. Active, so that the performance's engine passes reach it. */
class VoiceTrack : public DynamicTrack
{
public:
    // The patch reference comes out of data, so data has to be declared before patch: members are
    // initialised in the order of their declaration, not in the order of this list.
    explicit VoiceTrack(Context& context) : data(context), patch(data.addLivePatch())
    {
        data.makeCurrentOf(*this);
    }
    // Dropping the voice count to zero ends the sound at once. Nothing else in the track lowers
    // it, so a performance that holds this track falls silent only after somebody has asked for
    // the release.
    void releaseAllNotes() override
    {
        ++releases;
        patch.allocatedVoices = 0;
    }

    std::atomic<int> releases{0};
    TestSupport::TestTrackData data;
    ProgramPatchBase& patch;
};

class PerformanceTest : public TestSupport::LibraryFixture
{
protected:
    PerformancePool& pool() { return *context.get<PerformanceResources>().performancePool; }

    /** A row holding a stored performance of that name, written by a
        performance that is in no pool. */
    long long storePerformance(const std::string& name)
    {
        // The performance is a local that is gone when the function returns, so only the row and
        // its file remain. A later acquire of that row therefore has to load it. Row id 0 asks for
        // a new row, whose id is returned.
        Performance performance("Pool Object", context);
        performance.getNameParameter().setValue(ParameterValue(name), Object::ChangedInternallyDirect);
        return performance.writeToDatabase(0, nullptr);
    }

    /** Runs the task queue's earlier tasks, then waits for the timer of the
        selection to be idle as well. */
    void settle(PerformanceSelect& selection)
    {
        // The timer is waited for first, because its last run may still have put work into the
        // queue. The empty task then returns only after the tasks queued before it. A failed
        // ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(waitFor([&] { return !selection.isTimerRunning(); }));
        ASSERT_TRUE(context.get<EngineResources>().engine->getTaskQueue().runTaskAndWait([] {}));
    }

    Performance* currentOf(PerformanceSelect& selection)
    {
        // The selection swaps its performance on another thread, so the pointer is read under the
        // shared lock. The lock ends with this function; afterwards the caller relies on the uses
        // that the selection or the sound-transition manager holds.
        Context::ReadLock shared(context);
        return selection.getCurrentPerformance();
    }
};

} // namespace

// Follows one performance through its whole life: default object, stored record, dropped from the
// pool, read back, and stored again under a second row. Each step uses the row id of the step
// before, so the order matters.
TEST_F(PerformanceTest, APooledPerformanceIsStoredOnItsRowAndLoadedBackFromIt)
{
    EXPECT_EQ(pool().getName(), "Performances");
    EXPECT_EQ(pool().getMaxObjects(), 0) << "no product: no bound";

    // Pool id 0 is the default performance.
    Performance* performance = pool().acquireObject(0, BackgroundLoader::Immediate);
    ASSERT_NE(performance, nullptr);
    EXPECT_EQ(performance->getLoadState(), PoolObject::Loaded);
    EXPECT_EQ(performance->getName(), "Pool Object");
    EXPECT_EQ(performance->getContext(), &context);
    // The children are checked by position, so adding or moving a child of the performance changes
    // the numbers below even when nothing else is different.
    ASSERT_EQ(performance->getNumChildren(), 23);
    EXPECT_EQ(performance->getChild(0)->getName(), "Name");
    EXPECT_EQ(performance->getChild(2)->getName(), "Tracks");
    EXPECT_EQ(performance->getChild(3)->getName(), "Buses");
    EXPECT_EQ(performance->getChild(4)->getName(), "Audio Inputs");
    EXPECT_EQ(performance->getChild(5)->getName(), "Audio Outputs");
    EXPECT_EQ(performance->getStorageTypeName(), "ZarvProtocolMessage.Performance");

    performance->getNameParameter().setValue(ParameterValue(std::string("Warm Strings")),
                                             Object::ChangedInternallyDirect);
    // Row id 0 means "make a new row". The second such call further down gives a larger id,
    // although the performance is already bound to a row by then.
    const int64_t rowId = performance->writeToDatabase(0, nullptr);
    ASSERT_GT(rowId, 0);
    // It is the library record: bound to its row and re-filed under it.
    EXPECT_EQ(performance->getDatabaseRowId(), rowId);
    EXPECT_EQ(performance->getPoolId(), rowId);
    EXPECT_EQ(pool().findObject(rowId), static_cast<PoolObject*>(performance));
    EXPECT_FALSE(pool().contains(0)) << "no pool entry is kept for id 0";
    Record stored;
    // The record is fetched from the table instead of from the performance, which shows that type,
    // name and product really reached the library.
    ASSERT_TRUE(table().selectRecordByRowId(Sound::COLUMN_ID, rowId, stored));
    EXPECT_EQ(stored.data_type(), Sound::DATA_TYPE_PERFORMANCE);
    EXPECT_EQ(stored.info().name(), "Warm Strings");
    EXPECT_EQ(stored.info().product(), "") << "no product installed";

    // Dropped from the pool, the row's performance is read from its file.
    performance->release(true);
    // The pool may let go of the object a little later than the call returns. Acquiring the row
    // before it is gone could hand back the old object, and nothing would be read from the file.
    // The old pointer is not used after this.
    ASSERT_TRUE(waitFor([&] { return !pool().contains(rowId); }));
    Performance* reread = pool().acquireObject(rowId, BackgroundLoader::Immediate);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->getLoadState(), PoolObject::Loaded);
    EXPECT_EQ(reread->getNameParameter().getStoredValue(), "Warm Strings");
    EXPECT_EQ(reread->getDatabaseRowId(), rowId);
    // Filling the parameters from the file must not count as an edit; otherwise each loaded
    // performance would look changed.
    EXPECT_FALSE(reread->hasUnsavedChanges());

    // Stored under a new row, the pool keeps a performance for the old one.
    const int64_t newRowId = reread->writeToDatabase(0, nullptr);
    ASSERT_GT(newRowId, rowId);
    EXPECT_EQ(pool().findObject(newRowId), static_cast<PoolObject*>(reread));
    PoolObject* forOldRow = pool().findObject(rowId);
    // The written performance moved to the new id, so the old id needs an object of its own. That
    // one is loaded in the background, which is why its state is waited for below.
    ASSERT_NE(forOldRow, nullptr);
    EXPECT_NE(forOldRow, static_cast<PoolObject*>(reread));
    ASSERT_TRUE(waitFor([&] { return forOldRow->getLoadState() == PoolObject::Loaded; }));
    reread->releaseToPool();
    EXPECT_TRUE(pool().contains(newRowId)) << "parked as idle";
}

// Covers three causes: a row that never had a file, a row whose file was deleted, and an id
// without a row.
TEST_F(PerformanceTest, ARowThatCannotBeReadFailsTheLoad)
{
    const long long withoutFile = addRow(Sound::DATA_TYPE_PERFORMANCE, "No file");
    const long long stored = storePerformance("Stored");
    // Only the file is deleted, found through the row's uuid; the row itself stays in the table.
    Poco::File(library->classifyObjectUuid(table().getUuidForRowId(stored)).toString()).remove();

    for (const long long rowId : {withoutFile, stored, 9999LL})
    {
        Performance* performance = pool().acquireObject(rowId, BackgroundLoader::Immediate);
        // A failed load still gives an object, so callers cannot take a non-null pointer for
        // success and have to look at the load state.
        ASSERT_NE(performance, nullptr) << rowId;
        EXPECT_EQ(performance->getLoadState(), PoolObject::LoadFailed) << rowId;
        // The name stays empty although the rows were made with names: it is filled from the file,
        // not from the table.
        EXPECT_EQ(performance->getNameParameter().getStoredValue(), "") << rowId;
        EXPECT_TRUE(pool().contains(rowId)) << "a failed performance stays pooled";
        performance->releaseToPool();
    }
}

// Compares two releases of the same object: without edits it is simply parked, with edits it is
// read again from its file.
TEST_F(PerformanceTest, EditsMadeInUseAreDiscardedWhenTheLastUserLetsGo)
{
    const long long rowId = storePerformance("Original");
    Performance* performance = pool().acquireObject(rowId, BackgroundLoader::Immediate);
    ASSERT_NE(performance, nullptr);
    ASSERT_EQ(performance->getLoadState(), PoolObject::Loaded);

    // Released without edits: stays loaded, nothing queued.
    performance->releaseToPool();
    EXPECT_EQ(performance->getLoadState(), PoolObject::Loaded);
    EXPECT_TRUE(context.get<PoolResources>().backgroundLoader->getJobs().empty());

    // Getting the same pointer back shows that the first release kept the object in the pool
    // instead of dropping it.
    ASSERT_EQ(pool().acquireObject(rowId, BackgroundLoader::Immediate), performance);
    // Undo actions find their objects from the context's root.
    TestSupport::UndoRoot root(context);
    root.appendChild(performance);
    {
        Context::WriteLock exclusive(context);
        EXPECT_TRUE(performance->takesUndoableEdits()) << "in use";
        // The change kind matters. As a user action the edit enters the undo history and marks the
        // performance as unsaved; the direct internal changes used elsewhere in these tests are
        // for setting up values.
        performance->getNameParameter().setValue(ParameterValue(std::string("Edited")), Object::ChangedByUserAction);
    }
    EXPECT_EQ(performance->getNameParameter().getStoredValue(), "Edited");
    EXPECT_TRUE(performance->getOwnUndoManager().canUndo());
    EXPECT_TRUE(performance->hasUnsavedChanges());

    performance->releaseToPool();
    EXPECT_FALSE(performance->takesUndoableEdits()) << "no longer in use";
    // The load state alone would not do as a condition: it was Loaded before the release as well,
    // so the wait could end before the reload has begun. The name shows that the stored value is
    // back.
    ASSERT_TRUE(waitFor([&] {
        return performance->getLoadState() == PoolObject::Loaded
               && performance->getNameParameter().getStoredValue() == "Original";
    }));
    EXPECT_FALSE(performance->hasUnsavedChanges());
    Context::ReadLock shared(context);
    EXPECT_FALSE(performance->getOwnUndoManager().canUndo());
}

TEST_F(PerformanceTest, TheProductBoundsThePoolAndTheUndoHistoryAndNamesTheRecords)
{
    PoolBoundProduct product;
    PerformancePool bounded(context, *library);
    EXPECT_EQ(bounded.getMaxObjects(), 3);

    Performance* performance = bounded.acquireObject(0, BackgroundLoader::Immediate);
    ASSERT_NE(performance, nullptr);
    TestSupport::UndoRoot root(context);
    root.appendChild(performance);
    {
        // 30 units of undo hold three value changes of 10 units.
        Context::WriteLock exclusive(context);
        // Each edit gets its own transaction, so that one undo takes back one name. Six edits make
        // 60 units and the limit is 30, so the changes to "Name 3", "Name 4" and "Name 5" remain.
        // Undoing those three leads back to "Name 2".
        for (int i = 0; i < 6; ++i)
        {
            performance->getOwnUndoManager().beginNewTransaction("edit");
            performance->getNameParameter().setValue(ParameterValue("Name " + std::to_string(i)),
                                                     Object::ChangedByUserAction);
        }
        int undone = 0;
        // The loop ends when undo() returns false, that is, when the history has nothing left to
        // take back.
        while (performance->getOwnUndoManager().undo())
            ++undone;
        EXPECT_EQ(undone, 3);
        EXPECT_EQ(performance->getNameParameter().getStoredValue(), "Name 2");
    }
    const int64_t rowId = performance->writeToDatabase(0, nullptr);
    Record stored;
    ASSERT_TRUE(table().selectRecordByRowId(Sound::COLUMN_ID, rowId, stored));
    EXPECT_EQ(stored.info().product(), "ZQ-7");
    performance->release(true);
}

// The held value carries over from one message to the next, so each expected number depends on the
// cases before it. The messages that must be ignored come after 127 was set, so that a wrong
// change would show.
TEST_F(PerformanceTest, TheMidiInputKeepsTheHeldSustainValue)
{
    Performance performance("Pool Object", context);
    struct Case
    {
        std::vector<uint8_t> bytes;
        int32_t held;
    };
    const Case cases[] = {
        {{0xB3, 64, 127}, 127}, // any channel
        {{0x90, 64, 100}, 127}, // a note is no pedal
        {{0xB0, 65, 0}, 127},   // another controller
        {{0xB0, 64}, 127},      // too short
        {{0xBF, 64, 42}, 42},
        {{0xB0, 64, 0}, 0},
    };
    EXPECT_EQ(performance.getHeldSustainValue(), 0);
    for (const Case& c : cases)
    {
        // The length is passed along with the bytes, which lets the two-byte case arrive as a
        // controller message without its value.
        performance.receiveMidiMessage(MidiMessage(c.bytes.data(), static_cast<int32_t>(c.bytes.size())));
        EXPECT_EQ(performance.getHeldSustainValue(), c.held) << int(c.bytes[0]) << " " << int(c.bytes[1]);
    }

    std::vector<std::string> oldNames, newNames;
    // A performance constructed directly has no instrument track here, unlike the default one from
    // the pool, which has one. So no names are collected, and the second call shows that both
    // lists may be null.
    performance.updateProgramsFromLibrary(&oldNames, &newNames);
    performance.updateProgramsFromLibrary(nullptr, nullptr);
    EXPECT_TRUE(oldNames.empty() && newNames.empty()) << "no instrument tracks";
}

// Walks one selection through first choice, unchanged choice, new record and replacement. The use
// counts tell who holds the performance at each point, so a step added in between has to keep them
// balanced.
TEST_F(PerformanceTest, SelectingLoadsOnlyTheLastOfQuickChangesAndMakesItCurrent)
{
    const long long first = storePerformance("First");
    const long long second = storePerformance("Second");
    const long long third = storePerformance("Third");
    // The sound-transition manager ticks when the test says so.
    QftManager& qft = *context.get<EngineResources>().qftManager;
    qft.stopTimer();
    // A long delay, so that the three changes certainly fall within it.
    PerformanceSelect selection(context, "Current Performance", 300);
    EXPECT_EQ(selection.getSelect().getRowId(), -1);
    EXPECT_STREQ(selection.getSelect().getParameterDescriptor()->getName(), "Performance Selector");
    // The only child at the start is the selector. The current performance later becomes the
    // second one, under the name "Object".
    ASSERT_EQ(selection.getNumChildren(), 1);

    {
        // All three values are set under one exclusive lock, in one go. That only the last is
        // loaded is checked further down: the pool must not contain the first or second row.
        Context::WriteLock exclusive(context);
        for (const long long rowId : {first, second, third})
            selection.getSelect().setValue(ParameterValue(int64_t(rowId)), Object::ChangedInternallyDirect);
    }
    ASSERT_TRUE(waitFor([&] { return currentOf(selection) != nullptr; }));
    settle(selection);
    Performance* current = currentOf(selection);
    EXPECT_EQ(current->getNameParameter().getStoredValue(), "Third");
    // In the pool it was called "Pool Object"; the selection gives it the name under which it is
    // found as a child.
    EXPECT_EQ(current->getName(), "Object");
    EXPECT_EQ(selection.findChildByName("Object"), static_cast<Object*>(current));
    // The selection holds one use, the sound-transition manager another
    // while the performance waits for its slot and while it sounds there.
    EXPECT_EQ(current->getUseCount(), 2);
    EXPECT_EQ(qft.getPendingPerformance(), current);
    // The timer is stopped, so this call is the tick that moves the performance from pending to
    // sounding. The manager's use moves with it, which is why the count is still 2 afterwards.
    qft.timerCallback();
    EXPECT_EQ(qft.getCurrentPerformance(), current);
    EXPECT_EQ(current->getState(), QftStateMachine::Active);
    EXPECT_EQ(current->getUseCount(), 2);
    EXPECT_FALSE(pool().contains(first));
    EXPECT_FALSE(pool().contains(second));

    // The same row again changes nothing.
    {
        Context::WriteLock exclusive(context);
        // The selector leaves the row and comes back to it under one lock. When the delay has
        // passed, the chosen row is again the one already current, so there is nothing to load or
        // request.
        selection.getSelect().setValue(ParameterValue(int64_t(first)), Object::ChangedInternallyDirect);
        selection.getSelect().setValue(ParameterValue(int64_t(third)), Object::ChangedInternallyDirect);
    }
    settle(selection);
    EXPECT_EQ(currentOf(selection), current);
    EXPECT_EQ(current->getUseCount(), 2);
    EXPECT_EQ(qft.getPendingPerformance(), nullptr) << "no second request";

    // Stored as a new record, the current performance moves "Select" along
    // and stays current.
    const int64_t newRowId = current->writeToDatabase(0, nullptr);
    // The selector has to follow the performance to its new row; with the old id left in it, it
    // would name a different performance than the current one. The pointer and the use count below
    // show that nothing was loaded again.
    EXPECT_EQ(selection.getSelect().getRowId(), newRowId);
    settle(selection);
    EXPECT_EQ(currentOf(selection), current);
    EXPECT_EQ(current->getUseCount(), 2);

    // Another row replaces it in place; the old one rings out in its slot and
    // goes back to the pool once it is silent.
    {
        Context::WriteLock exclusive(context);
        selection.getSelect().setValue(ParameterValue(int64_t(second)), Object::ChangedInternallyDirect);
    }
    // The old pointer may still be compared and used after the change, because the
    // sound-transition manager keeps its use until the slot has faded out.
    ASSERT_TRUE(waitFor([&] { return currentOf(selection) != current; }));
    settle(selection);
    EXPECT_EQ(currentOf(selection)->getNameParameter().getStoredValue(), "Second");
    EXPECT_EQ(selection.getNumChildren(), 2);
    EXPECT_EQ(current->getParent(), nullptr);
    EXPECT_EQ(current->getState(), QftStateMachine::FadingOut) << "no key, no voice: it fades at once";
    EXPECT_EQ(current->getUseCount(), 1) << "the slot's use";
    qft.timerCallback();
    EXPECT_EQ(qft.getCurrentPerformance(), currentOf(selection));
    // Each round plays one block by hand: first the block counter advances, then the manager
    // finishes the block. The limit of 30 makes a fade that never ends fail at the check below
    // instead of hanging the test.
    for (int block = 0; block < 30 && current->getState() != QftStateMachine::Finished; ++block)
    {
        context.incrementBlockCounter();
        qft.finishBlock();
    }
    ASSERT_EQ(current->getState(), QftStateMachine::Finished);
    // Reaching Finished does not give the use back by itself; it takes another tick of the
    // manager. Only then is the count 0 and the performance parked in the pool.
    qft.timerCallback();
    EXPECT_EQ(current->getUseCount(), 0);
    EXPECT_TRUE(pool().contains(newRowId)) << "parked as idle";
    // "Second" is still the manager's current performance. It is released here, while the
    // selection and the pool still exist.
    qft.releaseAll();
}

TEST_F(PerformanceTest, AFailedLoadIsStillSelectedAndNoneTakesTheObjectChildAway)
{
    const long long stored = storePerformance("Stored");
    PerformanceSelect selection(context, "Current Performance", 1);
    // Puts a performance in place directly, without the selector and its delay, so the broken row
    // has something to replace.
    selection.setCurrentPerformance(pool().acquireObject(stored, BackgroundLoader::Immediate));
    ASSERT_NE(currentOf(selection), nullptr);

    // The pool's object of a row that cannot be read is still served, and
    // selected: its load failed.
    const long long broken = addRow(Sound::DATA_TYPE_PERFORMANCE, "Broken");
    {
        Context::WriteLock exclusive(context);
        selection.getSelect().setValue(ParameterValue(int64_t(broken)), Object::ChangedInternallyDirect);
    }
    // A non-null pointer is not enough here, since "Stored" is current already. The pool id tells
    // when the broken row has taken its place.
    ASSERT_TRUE(waitFor([&] {
        Performance* current = currentOf(selection);
        return current != nullptr && current->getPoolId() == broken;
    }));
    EXPECT_EQ(currentOf(selection)->getLoadState(), PoolObject::LoadFailed);

    // None: the "Object" child goes.
    selection.setCurrentPerformance(nullptr);
    EXPECT_EQ(selection.findChildByName("Object"), nullptr);
    EXPECT_EQ(selection.getNumChildren(), 1);
}

// With a limit of 2, "First" and "Second" are parked in that order. Creating "Third" removes
// "First", the one idle for longest, and leaves two objects: "Second" and "Third".
TEST_F(PerformanceTest, WithALimitOfTwoAcquiringAThirdRowFreesTheOlderIdlePerformance)
{
    const long long first = storePerformance("First");
    const long long second = storePerformance("Second");
    const long long third = storePerformance("Third");
    PoolBoundProduct product;
    product.poolLimit = 2;
    PerformancePool bounded(context, *library);
    for (const long long rowId : {first, second})
    {
        Performance* performance = bounded.acquireObject(rowId, BackgroundLoader::Immediate);
        ASSERT_NE(performance, nullptr);
        performance->releaseToPool();
    }
    EXPECT_TRUE(bounded.contains(first) && bounded.contains(second)) << "parked as idle";

    // The pool frees at most one idle object per creation, the oldest.
    Performance* performance = bounded.acquireObject(third, BackgroundLoader::Immediate);
    ASSERT_NE(performance, nullptr);
    EXPECT_EQ(performance->getNameParameter().getStoredValue(), "Third");
    EXPECT_FALSE(bounded.contains(first));
    EXPECT_TRUE(bounded.contains(second));
    EXPECT_EQ(bounded.getNumObjects(), 2u);
    performance->release(true);
}

// Pool id 0 names no row, so what is checked here is the content a performance has when nothing
// was stored for it: one instrument track whose program has one patch.
TEST_F(PerformanceTest, TheDefaultPerformanceHasOneInstrumentTrack)
{
    Performance* performance = pool().acquireObject(0, BackgroundLoader::Immediate);
    ASSERT_NE(performance, nullptr);
    EXPECT_EQ(performance->getLoadState(), PoolObject::Loaded);
    EXPECT_EQ(performance->getTrackList().getNumChildren(), 1);
    const Track* track = performance->getInstrumentTrack(0);
    ASSERT_NE(track, nullptr);
    ASSERT_NE(track->getProgram(), nullptr);
    EXPECT_EQ(track->getProgram()->getNumPatches(), 1);
    performance->release(true);
}

TEST_F(PerformanceTest, ReloadingASoundingPerformanceWaitsForItsVoicesAndRunsSuspended)
{
    // The product has to exist before the performance is acquired, because the first load is
    // already counted; the reload then makes it two.
    WatchingProduct product(context);
    const long long rowId = storePerformance("Sounding");
    Performance* performance = pool().acquireObject(rowId, BackgroundLoader::Immediate);
    ASSERT_NE(performance, nullptr);
    ASSERT_EQ(product.reads.load(), 1);
    VoiceTrack track(context);
    performance->addTrack(track);
    QftManager& qft = *context.get<EngineResources>().qftManager;
    qft.stopTimer();
    qft.requestPerformance(performance);
    qft.timerCallback();
    ASSERT_EQ(performance->getState(), QftStateMachine::Active);
    // Two voices keep the performance from being silent. They end only when its notes are
    // released, so a reload that did not ask for that would never find it replaceable.
    track.patch.allocatedVoices = 2;
    // The driver keeps engine blocks running during the reload; the release of the notes reaches
    // the track through these passes. It is started after the voices are set, so no pass sees the
    // track without them.
    OfflineAudioDriver driver(context, OfflineAudioDriver::Mode::freeRunning);
    ASSERT_TRUE(driver.start());

    // Reloaded on the loader's thread, as the pool does after a record changed.
    performance->setLoadState(PoolObject::NotLoaded);
    context.get<PoolResources>().backgroundLoader->enqueue(performance, BackgroundLoader::Queued);
    ASSERT_TRUE(waitFor([&] { return performance->getLoadState() == PoolObject::Loaded; }));
    EXPECT_EQ(product.reads.load(), 2);
    // At least one, not exactly one: more than one engine pass may ask for the release before the
    // reading starts.
    EXPECT_GE(track.releases.load(), 1) << "its notes were released first";
    EXPECT_TRUE(product.silentWhileRead.load()) << "read once its voices ended";
    EXPECT_TRUE(product.suspendedWhileRead.load());
    EXPECT_EQ(performance->getSuspendCount(), 0) << "resumed";
    driver.stop();
    qft.releaseAll();
    performance->releaseToPool();
}

// Runs the same selection with the preference on and off. On, the program is taken again from its
// own record; off, it stays as the performance stored it.
TEST_F(PerformanceTest, ASelectionReachesTheManagerAfterItsProgramsAreReloadedWhenAsked)
{
    // Performances whose program was edited after it was taken from a
    // program record; one per case, so that each is read afresh.
    long long programRow = 0;
    long long rows[2] = {0, 0};
    {
        Program original("Original", &context);
        programRow = original.writeToDatabase(0, nullptr);
        ASSERT_GT(programRow, 0);
        Performance* made = pool().acquireObject(0, BackgroundLoader::Immediate);
        ASSERT_NE(made, nullptr);
        Program* program = made->getInstrumentTrack(0)->getProgram();
        ASSERT_TRUE(program->copyFromDatabase(programRow, Object::ChangedInternallyDirect));
        // The performance now holds a transposition of 5, while the program record still has 0.
        // This difference is what tells the two cases apart.
        program->getTransposeParameter().setValue(ParameterValue(int32_t(5)), Object::ChangedInternallyDirect);
        for (long long& row : rows)
            row = made->writeToDatabase(0, nullptr);
        made->release(true);
    }

    QftManager& qft = *context.get<EngineResources>().qftManager;
    qft.stopTimer();
    struct Case
    {
        bool alwaysLoadOriginal;
        int32_t transpose;
    };
    // With the preference on, the reload brings back 0 from the program record; with it off, the 5
    // stored in the performance stays.
    const Case cases[] = {{true, 0}, {false, 5}};
    for (int i = 0; i < 2; ++i)
    {
        const Case& c = cases[i];
        // A new product for each case starts the counters at zero, so an update from the first
        // case cannot be counted in the second.
        WatchingProduct product(context);
        context.get<EngineResources>()
            .engine->getSystemPreferences()
            ->getDebugSettings()
            .getAlwaysLoadOriginalProgram()
            .setValue(ParameterValue(int32_t(c.alwaysLoadOriginal ? 1 : 0)), Object::ChangedInternallyDirect);
        PerformanceSelect selection(context, "Current Performance", 1);
        {
            Context::WriteLock exclusive(context);
            selection.getSelect().setValue(ParameterValue(int64_t(rows[i])), Object::ChangedInternallyDirect);
        }
        ASSERT_TRUE(waitFor([&] { return currentOf(selection) != nullptr; }));
        settle(selection);
        Performance* current = currentOf(selection);
        // The manager's timer is stopped, so a request that was made stays pending and can be seen
        // here.
        EXPECT_EQ(qft.getPendingPerformance(), current) << "handed to the sound-transition manager";
        EXPECT_EQ(current->getLoadingProgress().getStoredValue(), 100);
        Program* program = current->getInstrumentTrack(0)->getProgram();
        EXPECT_EQ(program->getCopiedFromDatabaseRowId(), programRow);
        EXPECT_EQ(program->getTransposeParameter().getStoredValue(), c.transpose) << c.alwaysLoadOriginal;
        EXPECT_EQ(product.programUpdates, c.alwaysLoadOriginal ? 1 : 0);
        EXPECT_FALSE(product.requestedBeforeUpdate) << "reloaded before it was requested";
    }
    qft.releaseAll();
}

// If the destructor waited for the job without cancelling it, the two threads would block each
// other: this one holds the lock the job wants, and the job is what the destructor waits for.
TEST_F(PerformanceTest, APerformanceDestroyedUnderTheWriteLockEndsTheLoadThatWaitsForThatLock)
{
    BackgroundLoader& loader = *context.get<PoolResources>().backgroundLoader;
    auto performance = std::make_unique<Performance>("Pool Object", context);
    // Taken before the job is queued, so that the load cannot get past the lock before the
    // performance is destroyed.
    Context::WriteLock exclusive(context);
    loader.enqueue(performance.get(), BackgroundLoader::Normal);
    // The loader's job now runs, waiting for the lock this thread holds.
    ASSERT_TRUE(waitFor([&] { return loader.getCurrentObject() == performance.get(); }));
    performance.reset();
    EXPECT_EQ(loader.getCurrentObject(), nullptr) << "the cancelled job ended before the destructor went on";
}
