// Program changes of a sounding instrument track: by library row, from data,
// requests that replace or cancel each other, records and files that hold no
// usable program, and a track that goes while its change waits for samples.
// The engine runs free on the offline driver; programs read by a change get a
// patch whose sample load ends only when a test says so.

#include "../support/EditThreadHold.h"
#include "../support/EngineOptions.h"
#include "../support/TempFolder.h"
#include "../support/TestProductBase.h"
#include "../support/WaitFor.h"
#include "Bank/ProgramAssignableMacroParameterModulation.h"
#include "Context/Context.h"
#include "Context/TaskQueue.h"
#include "Database/SoundDatabase.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "FileSystem/FileSystem.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "MIDI/MidiMessageContext.h"
#include "Object/EditResources.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/Modulation/DelayedActivationBase.h"
#include "Parameter/Modulation/Modulation.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "Pool/PoolObject.h"
#include "SoundLibrary/SoundLibrary.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"
#include "Utility/ObjectUuid.h"

#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;
using TestSupport::waitFor;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

/** An object whose load a test ends (setLoadState); nothing loads it. */
class HeldLoad : public PoolObject
{
public:
    // The Loading state makes a listener that registers stay registered; with an object already
    // Loaded it would be ignored and nothing would wait.
    HeldLoad() { setLoadState(Loading); }
    LoadState load(const std::atomic<bool>*) override { return Loaded; }
};

/** Asks its listener to wait for the held load; counts its destructions. */
class WaitingPatch : public ProgramPatchBase
{
public:
    // Both references point into the product, so the product has to outlive each program that
    // carries such a patch.
    WaitingPatch(HeldLoad& heldLoad, std::atomic<int>& destroyedCount) : held(heldLoad), destroyed(destroyedCount) {}
    ~WaitingPatch() override { ++destroyed; }
    void loadSampleData(void* listener, bool) override
    {
        // The listener arrives as void*, so the cast is valid only if the caller passed exactly a
        // LoadStatusListener pointer. Once a test has set the held load to Loaded, this registers
        // nothing and the change goes on without waiting.
        if (listener != nullptr)
            static_cast<PoolObject::LoadStatusListener*>(listener)->onLoadStatus(held);
    }

private:
    HeldLoad& held;
    std::atomic<int>& destroyed;
};

/** Counts the sample loads asked of it. */
class CountingPatch : public ProgramPatchBase
{
public:
    // It never registers the listener with an object, so the first program's samples hold nothing
    // up.
    void loadSampleData(void*, bool) override { ++loads; }
    std::atomic<int> loads{0};
};

/** Gives every program a change reads a waiting patch, and notes its name
    and the state the watched sounding data had then. */
class ChangeWatchingProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    void programLoaded(Program& program) override
    {
        // The patch goes in before the name is noted. A test that sees the name can therefore rely
        // on the program already having its waiting patch.
        program.addPatch(std::make_unique<WaitingPatch>(held, destroyedPatches));
        std::lock_guard<std::mutex> guard(lock);
        names.push_back(program.getNameParameter().getStoredValue());
        // With no sounding data watched no state is recorded, so the list of states may be shorter
        // than the list of names.
        if (const QftStateMachine* data = watched.load())
            statesSeen.push_back(data->getState());
    }
    std::vector<std::string> getNames()
    {
        // The names are written on the thread that reads the program, so the caller gets a copy
        // made under the lock.
        std::lock_guard<std::mutex> guard(lock);
        return names;
    }
    std::vector<int32_t> getStatesSeen()
    {
        std::lock_guard<std::mutex> guard(lock);
        return statesSeen;
    }

    HeldLoad held;
    std::atomic<int> destroyedPatches{0};
    std::atomic<const QftStateMachine*> watched{nullptr};

private:
    std::mutex lock;
    std::vector<std::string> names;
    std::vector<int32_t> statesSeen;
};

/** A program that writes its file with payload version 0. */
class VersionZeroProgram : public Program
{
public:
    using Program::Program;
    // Storing through this class yields a file with a payload version that a program change must
    // refuse.
    int32_t getStorageVersion() const override { return 0; }
};

/** A stepped driver whose thread runs a block whenever a thread waits for
    one (in the context's synchronous edit queue), and no other. */
class BlocksOnDemand
{
public:
    explicit BlocksOnDemand(Context& context)
        : driver(context), queue(*context.get<EditResources>().synchronousEditQueue)
    {
    }
    ~BlocksOnDemand()
    {
        // The thread has to end before the driver stops, as it may be inside runBlocks. After a
        // failed start there is no thread to join.
        stepping.store(false);
        if (stepper.joinable())
            stepper.join();
        driver.stop();
    }

    bool start()
    {
        if (!driver.start())
            return false;
        stepper = std::thread(
            [this]
            {
                while (stepping.load())
                {
                    // Each wait in the synchronous edit queue costs a block, so a test controls
                    // how far the engine gets by how often it waits. Without a request the thread
                    // sleeps a millisecond and looks again.
                    if (queue.hasWaitingRequests())
                        driver.runBlocks(1);
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        return true;
    }
    /** The blocks run so far. */
    uint64_t count() const { return driver.getBlocksRun(); }

private:
    OfflineAudioDriver driver;
    SynchronousEditQueue& queue;
    std::atomic<bool> stepping{true};
    std::thread stepper;
};

/** A sounding performance with one instrument track, on a library in a
    fresh folder, its engine running blocks on its own. */
class ProgramChangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The file system root is set before the library is initialised, so that the library works
        // in this test's own folder.
        FileSystem::getInstance().initialise(root.path, false);
        library = SoundLibrary::getInstance();
        library->initialize();
        performance = std::make_unique<Performance>("Performance", context);
        ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        slot().getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeInstrument)),
                                           Object::ChangedInternallyDirect);
        auto patch = std::make_unique<CountingPatch>();
        // The program takes ownership of the patch; this pointer is good only as long as the first
        // program exists.
        firstPatch = patch.get();
        // One voice a note: a held key holds the sound.
        track().getProgram()->addPatch(std::move(patch)).getNoteVoices().voices = 1;
        // The hook runs before the performance is requested, so a derived fixture can still change
        // the program while nothing plays it.
        prepareProgram(*track().getProgram());
        // This performance is built by hand and not loaded from a pool, so the track is added and
        // the Loaded state set explicitly before the request.
        performance->addTrack(slot());
        performance->setLoadState(PoolObject::Loaded);
        QftManager& qft = *context.get<EngineResources>().qftManager;
        // With the timer stopped, the direct call of timerCallback handles the request on this
        // thread at a known point instead of some time later.
        qft.stopTimer();
        qft.requestPerformance(performance.get());
        qft.timerCallback();
        context.get<EngineResources>().engine->getInternalMidiGroup().addInput(&keys);
        // Late blocks on a loaded test machine must not end the voices.
        Object* stealing = context.get<EngineResources>().engine->findSystemSetting("Enable Reactive Stealing");
        ASSERT_NE(stealing, nullptr);
        stealing->setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
        ASSERT_TRUE(driver.start());
        // The track becomes active in the blocks the driver runs, so each test body starts with a
        // track that already sounds.
        ASSERT_TRUE(waitFor([&] { return track().isTrackActive(); }));
    }
    /** The first program before it sounds; nothing here. */
    virtual void prepareProgram(Program&) {}
    void TearDown() override
    {
        // The order matters: first no more blocks, then no more input from the keys, then the end
        // of waiting jobs, and only then the performance that those jobs may still refer to.
        stopEngine();
        context.get<EngineResources>().engine->getInternalMidiGroup().removeInput(&keys);
        // Nothing may wait for the held load any more.
        product.held.setLoadState(PoolObject::Loaded);
        // The empty task returns after the jobs queued before it, so no program change is still
        // running when the performance goes.
        ASSERT_TRUE(context.get<EngineResources>().engine->getTaskQueue().runTaskAndWait([] {}));
        Context::WriteLock exclusive(context);
        performance.reset();
    }
    // A test may call this itself and TearDown calls it again, so both steps have to tolerate a
    // second run.
    void stopEngine()
    {
        driver.stop();
        context.get<EngineResources>().qftManager->releaseAll();
    }

    DynamicTrack& slot() { return *performance->getTrackList().getSignal(0); }
    // The track is looked up anew on each call, and the reference cast throws if the slot holds
    // another type. After the slot has been deleted neither accessor may be used.
    InstrumentTrack& track() { return dynamic_cast<InstrumentTrack&>(*slot().getTrack()); }

    /** Runs the check on the engine side, between blocks. */
    template <typename Check>
    bool onEngine(Check check)
    {
        bool result = false;
        // The call returns after the job has run, so checks may capture the caller's locals by
        // reference. The result is a bool: a check that returns a number only tells zero from
        // non-zero.
        context.get<EditResources>().synchronousEditQueue->callAndWait([&] { result = check(); });
        return result;
    }
    /** No change waits or runs. */
    bool idle()
    {
        // Both conditions are read in one job. Read in two, a change that moves from pending to
        // active in between could be missed by both.
        return onEngine([&] { return !track().hasPendingProgramChange() && track().getActiveProgramChange() == nullptr; });
    }
    /** No change waits or runs, and the last one's job has ended. */
    bool settled()
    {
        // Idle can become true while the job that installed the program is still finishing, so an
        // empty task is run after it to wait for that job's end.
        return waitFor([&] { return idle(); })
               && context.get<EngineResources>().engine->getTaskQueue().runTaskAndWait([] {});
    }
    std::string programName() { return track().getProgram()->getNameParameter().getStoredValue(); }
    /** A message played on the instrument's keys. */
    void play(uint8_t status, uint8_t key, uint8_t velocity)
    {
        const uint8_t bytes[3] = {status, key, velocity};
        // The message takes the way of a real input device and reaches the track later, so tests
        // wait for its effect instead of checking it right after the call.
        keys.handleIncomingMessage(&keys, MidiMessage(bytes, 3), 0);
    }

    long long storeProgram(const std::string& name)
    {
        // The local program is only needed to write the record. A change by row builds its own
        // program from the library, and programName later reads the name parameter set here.
        Program program(name, &context);
        program.getNameParameter().setValue(ParameterValue(name), Object::ChangedInternallyDirect);
        return program.writeToDatabase(0, nullptr);
    }
    std::string fileOf(long long rowId)
    {
        return library->classifyObjectUuid(library->getDatabase()->getUuidForRowId(rowId)).toString();
    }

    // Members are destroyed in reverse order: the product goes last because patches refer to its
    // held load and its counter, and the driver goes first so that no block runs on a context that
    // is being taken down.
    ChangeWatchingProduct product;
    // Outlives the context, which saves its preferences there as it goes.
    TestSupport::TempFolder root{"zarv-program-change"};
    EngineContext context{TestSupport::clockedOptions(2)};
    SoundLibrary* library = nullptr;
    std::unique_ptr<Performance> performance;
    CountingPatch* firstPatch = nullptr;
    MidiInputDevice keys{&context, nullptr, "Keys"};
    OfflineAudioDriver driver{context, OfflineAudioDriver::Mode::freeRunning};
};

} // namespace

TEST_F(ProgramChangeTest, ATrackThatStartsSoundingLoadsItsProgramsSamples)
{
    // SetUp let the engine activate the track: its preparation asked once.
    EXPECT_EQ(1, firstPatch->loads.load());
}

TEST_F(ProgramChangeTest, OfThreeRequestsByRowWhileOneLoadsOnlyTheThirdIsInstalled)
{
    const long long one = storeProgram("One");
    const long long two = storeProgram("Two");
    const long long three = storeProgram("Three");
    // Kept for comparison by address, which shows whether the track still has the very same
    // program object.
    const Program* original = track().getProgram();

    track().changeProgramById(one);
    ASSERT_TRUE(waitFor([&] { return product.getNames().size() == 1; })) << "the first runs at once";
    {
        // The first is held before it can end: the second waits and is
        // replaced by the third, the first is cancelled.
        Context::WriteLock exclusive(context);
        track().changeProgramById(two);
        track().changeProgramById(three);
    }
    ASSERT_TRUE(waitFor([&] { return product.getNames().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"One", "Three"}), product.getNames()) << "the second never started";
    // Only the first and the third program were read and got a waiting patch. The first one's is
    // already destroyed when the third is read, so the count is exactly 1.
    EXPECT_EQ(1, product.destroyedPatches.load()) << "the cancelled program went";
    EXPECT_EQ(original, track().getProgram()) << "nothing installed while the third loads";

    // This ends the third change's wait for samples and lets it install its program.
    product.held.setLoadState(PoolObject::Loaded);
    ASSERT_TRUE(settled());
    EXPECT_EQ("Three", programName());
    EXPECT_EQ(track().getProgram()->getCopiedFromDatabaseRowId(), three);
}

TEST_F(ProgramChangeTest, AChangeFromDataStartsOnlyOnceTheOldSoundHasFadedOut)
{
    // With the held load finished from the start, the patch delays nothing, and the moment the job
    // starts depends on the old sound alone.
    product.held.setLoadState(PoolObject::Loaded);
    const SoundingTrackData* old = slot().getCurrentSoundingData();
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(QftStateMachine::Active, old->getState());
    // Set before the request, so that the product records the old sound's state at the moment the
    // new program is read.
    product.watched.store(old);

    ZarvProtocolMessage::Program stored;
    stored.set_name("From Data");
    track().changeProgramFromData(stored.SerializeAsString());
    ASSERT_TRUE(settled());
    ASSERT_EQ((std::vector<std::string>{"From Data"}), product.getNames());
    EXPECT_EQ((std::vector<int32_t>{QftStateMachine::Finished}), product.getStatesSeen())
        << "the job started after the quick fade";
    EXPECT_EQ("From Data", programName());
    EXPECT_TRUE(onEngine([&] {
        const SoundingTrackData* current = slot().getCurrentSoundingData();
        // The old data is not kept in the previous list here, as it had already finished before
        // the new program was read.
        return current != nullptr && current != old && slot().getNumPreviousSoundingData() == 0
               && current->getLevel() == QftStateMachine::unityLevel;
    })) << "the old sound was deactivated, the new one starts at full level";
}

TEST_F(ProgramChangeTest, AChangeWaitingWhenItsTrackStopsOnAFullEditQueueStillRuns)
{
    product.held.setLoadState(PoolObject::Loaded);
    Track::SoundingDataList stopped;
    {
        // The edit thread is held and the engine side's FIFO is full: every
        // post of the engine side is refused until the hold ends.
        TestSupport::EditThreadHold hold(context);
        ASSERT_TRUE(hold.isHolding());
        // The filling runs as an engine job because the FIFO belongs to the calling thread; filled
        // from the test thread it would leave the engine side's posts unaffected.
        ASSERT_TRUE(onEngine([&] { return hold.fillCallingThreadsFifo() > 0; }));
        ZarvProtocolMessage::Program stored;
        stored.set_name("After Stop");
        track().changeProgramFromData(stored.SerializeAsString());
        // Still pending means that the engine side has not managed to post the change, which is
        // the situation the stop below has to meet.
        ASSERT_TRUE(onEngine([&] { return track().hasPendingProgramChange(); }));
        // The track stops sounding while its change waits.
        onEngine(
            [&]
            {
                // The sounding data is handed over into a list that outlives the hold and is
                // cleared afterwards, outside the engine's blocks.
                slot().stopSounding(stopped, false);
                return true;
            });
        EXPECT_TRUE(onEngine([&] { return track().hasPendingProgramChange() && !track().isTrackActive(); }));
    }
    stopped.clear();
    ASSERT_TRUE(settled()) << "the change was posted once there was room";
    EXPECT_EQ((std::vector<std::string>{"After Stop"}), product.getNames());
    EXPECT_EQ("After Stop", programName());
}

TEST_F(ProgramChangeTest, AChangeByRowLetsTheOldSoundFadeWhileTheNewOneStartsAtFullLevel)
{
    product.held.setLoadState(PoolObject::Loaded);
    const long long rowId = storeProgram("By Row");
    const SoundingTrackData* old = slot().getCurrentSoundingData();
    ASSERT_NE(old, nullptr);
    product.watched.store(old);

    track().changeProgramById(rowId);
    ASSERT_TRUE(settled());
    // Unlike a change from data, one by row does not wait for a fade: the program is read while
    // the old sound is still Active.
    EXPECT_EQ((std::vector<int32_t>{QftStateMachine::Active}), product.getStatesSeen())
        << "the job started at once, the old sound still playing";
    EXPECT_EQ("By Row", programName());
    EXPECT_TRUE(onEngine([&] {
        const SoundingTrackData* current = slot().getCurrentSoundingData();
        // The old and the new sound overlap: the new data is current at unity level while exactly
        // one previous entry, the old data, plays out.
        return current != nullptr && current != old && current->getState() == QftStateMachine::Active
               && current->getLevel() == QftStateMachine::unityLevel && slot().getNumPreviousSoundingData() == 1
               && slot().getPreviousSoundingData(0) == old;
    })) << "the old data went to the previous list";
    EXPECT_TRUE(waitFor([&] { return old->getState() == QftStateMachine::Finished; })) << "and faded out";
}

TEST_F(ProgramChangeTest, AKeyHeldAcrossAChangeByRowIsReleasedInTheOldSoundWhichThenEnds)
{
    product.held.setLoadState(PoolObject::Loaded);
    const long long rowId = storeProgram("By Row");
    const auto* old = dynamic_cast<const SoundingInstrumentTrackData*>(slot().getCurrentSoundingData());
    ASSERT_NE(old, nullptr);
    play(0x90, 60, 100);
    // The voice must exist before the change is requested, otherwise the old sound would hold no
    // key and could finish straight away.
    ASSERT_TRUE(waitFor([&] { return onEngine([&] { return old->countSoundingVoices(false) == 1; }); }));

    track().changeProgramById(rowId);
    ASSERT_TRUE(settled());
    ASSERT_EQ("By Row", programName());
    int previous = 0;
    int32_t state = -1;
    int voices = -1;
    // The three values are copied in one job, so they belong to the same moment and can be printed
    // if the expectation fails.
    onEngine(
        [&]
        {
            previous = slot().getNumPreviousSoundingData();
            state = old->getState();
            voices = old->countSoundingVoices(true);
            return true;
        });
    EXPECT_TRUE(previous == 1 && state == QftStateMachine::Waiting)
        << "the held key keeps the old sound waiting: " << previous << " " << state << " " << voices;

    // The key was pressed in the old program's sound, so its note-off has to find the previous
    // data although another program is current by now.
    play(0x80, 60, 64);
    EXPECT_TRUE(waitFor([&] { return onEngine([&] { return old->countSoundingVoices(false) == 0; }); }))
        << "the old sound got the note-off";
    EXPECT_TRUE(waitFor([&] { return old->getState() == QftStateMachine::Finished; })) << "and its transition ended";
}

TEST_F(ProgramChangeTest, ReadingTheSoundingTrackStopsItsSoundFirst)
{
    play(0x90, 60, 100);
    ASSERT_TRUE(waitFor(
        [&]
        {
            return onEngine(
                [&]
                {
                    const auto* data =
                        dynamic_cast<const SoundingInstrumentTrackData*>(slot().getCurrentSoundingData());
                    return data != nullptr && data->countSoundingVoices(false) == 1;
                });
        }));

    ZarvProtocolMessage::Track stored;
    // The track is read back from its own stored form, so its settings stay as they were and the
    // effect on the sound is what remains to be seen.
    slot().writeToMessage(stored);
    {
        Context::WriteLock exclusive(context);
        ASSERT_TRUE(slot().readFromBuffer(stored.SerializeAsString()));
    }
    EXPECT_TRUE(waitFor(
        [&]
        {
            return onEngine(
                [&]
                {
                    // The conditions are checked together in one job, as single ones could hold at
                    // different moments while the track stops and starts again.
                    auto* data = dynamic_cast<SoundingInstrumentTrackData*>(slot().getCurrentSoundingData());
                    return track().isTrackActive() && data != nullptr && data->getState() == QftStateMachine::Active
                           && data->countSoundingVoices(true) == 0
                           && data->getPrimaryChannelValues()->getNumHeldKeys() == 0;
                });
        }))
        << "the track sounds again, its held note gone";
    // The count comes back as a bool, which is enough to tell an empty previous list from one with
    // entries.
    EXPECT_EQ(0, onEngine([&] { return slot().getNumPreviousSoundingData(); }));
}

TEST_F(ProgramChangeTest, AChangeInstalledWhileTheTrackIsOnItsWayOutLeavesTheNewSoundUnstarted)
{
    const long long rowId = storeProgram("Late");
    // A block runs only when a thread waits for one: the track stays on its
    // way out, 19 blocks, however long the change takes.
    driver.stop();
    BlocksOnDemand blocks(context);
    ASSERT_TRUE(blocks.start());
    track().changeProgramById(rowId);
    // This polls the product and not the engine, so the polling itself uses up none of the few
    // blocks available.
    ASSERT_TRUE(waitFor([&] { return product.getNames().size() == 1; })) << "the change waits for its samples";
    // Disabling the track starts its way out. The held load is released only after that, so the
    // installation is sure to meet a track in this state.
    track().getEnable().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    ASSERT_EQ(DelayedActivationBase::DeactivationPending, slot().getActivationState());
    const SoundingTrackData* old = slot().getCurrentSoundingData();

    product.held.setLoadState(PoolObject::Loaded);
    // The change's job ends after it installed the new sound.
    ASSERT_TRUE(context.get<EngineResources>().engine->getTaskQueue().runTaskAndWait([] {}));
    // The count starts with this driver, before the track was disabled. A total below 19 therefore
    // proves that fewer than 19 blocks passed since then.
    ASSERT_LT(blocks.count(), 19u) << "the blocks the change waited for ended the way out";
    int32_t trackState = -1;
    int32_t soundState = -1;
    int32_t activation = -1;
    ASSERT_TRUE(onEngine(
        [&]
        {
            const SoundingTrackData* current = slot().getCurrentSoundingData();
            // Returning false fails the assertion when no new data was installed, so the states
            // below are known to be those of the new sound.
            if (current == nullptr || current == old)
                return false;
            trackState = slot().getActivationState();
            soundState = current->getState();
            activation = current->getActivationState();
            return true;
        }))
        << "installed";
    EXPECT_EQ(DelayedActivationBase::DeactivationPending, trackState) << "still on its way out";
    EXPECT_EQ(QftStateMachine::Idle, soundState) << "not started at full level";
    EXPECT_EQ(DelayedActivationBase::Inactive, activation) << "no activation asked for";
}

TEST_F(ProgramChangeTest, ARecordWithoutAUsableProgramInstallsNothing)
{
    // A program file of payload version 0.
    const long long versionZero = storeProgram("Version Zero");
    // The row already exists; only its file is overwritten, so the library finds the program and
    // the refusal comes from the file's content.
    VersionZeroProgram older("Version Zero", &context);
    ASSERT_TRUE(older.writeStoredObjectFile(fileOf(versionZero), nullptr));
    // A record whose UUID has 15 bytes.
    Sound::Record record;
    record.set_data_type(Sound::DATA_TYPE_PROGRAM);
    record.mutable_info()->set_name("Short UUID");
    std::string bytes;
    uuidToBytes(Poco::UUIDGenerator::defaultGenerator().create(), bytes);
    // A UUID has 16 bytes; cutting one off leaves a record that exists but cannot lead to a stored
    // program.
    record.mutable_info()->set_uuid(bytes.substr(0, 15));
    library->getDatabase()->insertOrReplaceRecord(record);
    const long long shortUuid = library->getDatabase()->lastInsertRowId();

    const Program* original = track().getProgram();
    const SoundingTrackData* current = slot().getCurrentSoundingData();
    // The last id names a row that nothing here has stored.
    for (const long long rowId : {versionZero, shortUuid, 99999LL})
    {
        track().changeProgramById(rowId);
        // The held load is still Loading, yet the change settles: it ended before any program got
        // a waiting patch, as the empty list of names confirms.
        ASSERT_TRUE(settled()) << rowId;
        EXPECT_EQ(original, track().getProgram()) << rowId;
        EXPECT_TRUE(product.getNames().empty()) << rowId;
        EXPECT_TRUE(onEngine([&] {
            return slot().getCurrentSoundingData() == current && current->getState() == QftStateMachine::Active;
        })) << "the old sound plays on";
    }
}

TEST_F(ProgramChangeTest, ATrackDestroyedWhileItsChangeWaitsForSamplesNeitherHangsNorLeaks)
{
    const long long rowId = storeProgram("Never Loaded");
    track().changeProgramById(rowId);
    ASSERT_TRUE(waitFor([&] { return product.getNames().size() == 1; }));
    // The track is the listener handed to the patch, so the held load shows up among the objects
    // it waits for. Only from here on does the deletion meet a waiting change.
    ASSERT_TRUE(waitFor([&] { return !track().getObjects().empty(); })) << "it waits for the held load";

    stopEngine();
    {
        Context::WriteLock exclusive(context);
        // The held load keeps its Loading state throughout, so it must be the destruction of the
        // track that ends the wait.
        performance->getTrackList().deleteChildren(0, 1, Object::ChangedInternallyDirect);
    }
    EXPECT_TRUE(waitFor([&] { return product.destroyedPatches.load() == 1; })) << "the job dropped its program";
    // The empty task gets its turn only if the change's job has ended; a job stuck in its wait
    // would keep it from completing.
    EXPECT_TRUE(context.get<EngineResources>().engine->getTaskQueue().runTaskAndWait([] {}));
}

namespace
{

/** Type 1: a ramp that climbs every block in output 0, lane 0, and wraps. */
class RampModulator : public ModulatorBase
{
public:
    RampModulator() : ModulatorBase("Ramp", 1) {}
    ModulatorBaseSubRateParams* createSubRateParams(ModulatorBlockMemory& memory) const override
    {
        // The parameters are built inside the block memory that the caller provides.
        return memory.construct<ModulatorBaseSubRateParams>();
    }
    std::string getTypeName() const override { return "Ramp"; }
    void processSubRateBlock(const ModulationSourceData*, ModulatorBaseSubRateParams& block, const FourInts&) override
    {
        // Each block adds 0.01, and a value of 0.99 or more returns to 0. The delta is taken
        // before the value is overwritten: from 0.50 to 0.51 it is 0.01, and at the wrap it is
        // about -0.99. The output thus changes with each block, which is what macroMoves relies
        // on.
        auto& output = block.outputs[0];
        const float next = output.value[0] >= 0.99f ? 0.0f : output.value[0] + 0.01f;
        output.delta[0] = next - output.value[0];
        output.value[0] = next;
    }
};

class RampSlot : public DynamicCommonModulator
{
public:
    RampSlot() : DynamicCommonModulator("0") {}
    ModulatorBase* createObjectForType(int type) override
    {
        // Type 1 gives the ramp in place of whatever the base class would create; other types are
        // left to the base class.
        return type == 1 ? new RampModulator() : DynamicCommonModulator::createObjectForType(type);
    }
};

/** The first program's last macro follows its first modulator, a ramp; a
    held key keeps the first program sounding after a change. */
class ProgramChangeMacroTest : public ProgramChangeTest
{
protected:
    void prepareProgram(Program& program) override
    {
        firstPatch->getNoteVoices().voices = 1;
        auto* ramp = new RampSlot();
        program.getModulators().appendChild(ramp);
        // Choosing type 1 is what makes the slot create its ramp through createObjectForType.
        ramp->getTypeParameter().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
        auto& macros = program.getMacroModifiers().getAssignable();
        ASSERT_EQ(32, macros.createChildren(0, 32, Object::ChangedInternallyDirect));
        // The 32 entries have the indices 0 to 31, so this is the last one; a per-block step that
        // stopped short of the end of the list would leave it still.
        macro = macros.getEntry(31);
        ServerObject& value = macro->getValueParameter();
        ASSERT_EQ(1, value.createChildren(-1, 1, Object::ChangedInternallyDirect));
        auto& modulation = dynamic_cast<Modulation&>(*value.getChild(0));
        modulation.getSourceSelector().setValue(ParameterValue(Program::firstModulatorSourceId),
                                                Object::ChangedInternallyDirect);
        // Full intensity passes on as much of the ramp's small steps as possible, so the macro's
        // movement is easy to notice.
        modulation.getIntensityParameter().setValue(modulation.getIntensityParameter().getMaxValue(),
                                                    Object::ChangedInternallyDirect);
    }
    /** The macro takes another value. */
    bool macroMoves()
    {
        // A still macro makes this wait run out and return false; a step up and the ramp's wrap
        // both count as movement.
        const float first = macro->getCurrentValue();
        return waitFor([&] { return macro->getCurrentValue() != first; });
    }

    ProgramAssignableMacroParameterModulation* macro = nullptr;
};

} // namespace

TEST_F(ProgramChangeMacroTest, TheOldProgramsMacroKeepsFollowingItsModulatorWhileItFades)
{
    product.held.setLoadState(PoolObject::Loaded);
    ASSERT_TRUE(macroMoves()) << "the sounding program's macro";
    const uint8_t on[3] = {0x90, 60, 100};
    // The note is given to the performance directly in an engine job, so it has been received when
    // the call returns and no wait is needed before the change.
    ASSERT_TRUE(onEngine(
        [&]
        {
            performance->receiveMidiMessage(MidiMessageContext(), MidiMessage(on, 3), false);
            return true;
        }));
    const SoundingTrackData* old = slot().getCurrentSoundingData();
    track().changeProgramById(storeProgram("By Row"));
    ASSERT_TRUE(settled());
    // The macro pointer still leads into the first program, so the test goes on only if the old
    // sound is in the previous list.
    ASSERT_TRUE(
        onEngine([&] { return slot().getNumPreviousSoundingData() == 1 && slot().getPreviousSoundingData(0) == old; }))
        << "the held key keeps the old program sounding";
    EXPECT_TRUE(macroMoves()) << "the old program still takes its per-block step";
}
