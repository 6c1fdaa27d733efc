// The engine of a context: its threads, its settings files and its block step.
#include "../support/EngineOptions.h"
#include "ContextTestSupport.h"
#include "Engine/EngineResources.h"
#include "EngineTestSupport.h"
#include "Object/EditResources.h"
#include "Parameter/ProgressResources.h"
#include "Performance/Shared/AudioBusResources.h"

#include "../support/TempFolder.h"

#include "Context/TaskQueue.h"
#include "Engine/ContextManager.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/ProgressItem.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using namespace Calypter;
using EngineTest::EngineTestProduct;
using EngineTest::SettingsObject;
using EngineTest::waitFor;

namespace
{

class Storage : public TestSupport::TempFolder
{
public:
    Storage() : TempFolder("zarv-engine", true) {}
    // The engine keeps its settings and preferences in this folder below the storage root.
    std::string internal(const std::string& name) const { return path + "/Internal/" + name; }
};

/** Writes a stored settings file with the value. */
void writeSettingsFile(const std::string& path, int32_t value)
{
    // The file is written by a settings object itself, so the engine can read it like one of its
    // own. A failed write ends only this helper and marks the test as failed; the caller goes on.
    SettingsObject object;
    object.stored = value;
    Poco::File(Poco::Path(path).parent()).createDirectories();
    ASSERT_TRUE(object.writeStoredObjectFile(path, nullptr));
}

} // namespace

TEST(Engine, AnEditPostedFromAWorkerThreadIsAppliedByEditTransactionUnderTheWriteLock)
{
    EngineContext context;
    struct Seen
    {
        // The values are collected on the thread that applies the edit and checked on the test's
        // thread, because they describe the thread that asks.
        std::string threadName;
        bool writeLocked = false;
        bool engineThread = false;
    };
    std::promise<Seen> applied;
    std::thread worker([&] {
        // As the RPC runtime's worker threads do when they start.
        context.get<EditResources>().editTransactionFifoSet->registerThreadFifo();
        context.get<EditResources>().editTransactionFifoSet->post(
            nullptr,
            [&]
            {
                applied.set_value(Seen{Thread::getThreadName(), context.getLock().isLockedByCurrentThread(),
                                       context.isEngineThread()});
            });
    });
    // The worker may be gone before its edit is applied. The job stays in the set and still runs.
    worker.join();
    auto result = applied.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Seen seen = result.get();
    // Thread names are cut to a maximum length, so the expected name is cut in the same way.
    EXPECT_EQ(seen.threadName, std::string(Engine::editTransactionThreadName).substr(0, Thread::maxNameLength));
    EXPECT_TRUE(seen.writeLocked);
    EXPECT_TRUE(seen.engineThread);
    // The test's own thread must not count as an engine thread, or the check before would prove
    // nothing.
    EXPECT_FALSE(context.isEngineThread());
}

TEST(Engine, AFailingTaskDoesNotStopTheBackgroundTaskThread)
{
    EngineContext context;
    TaskQueue& queue = context.get<EngineResources>().engine->getTaskQueue();
    ASSERT_TRUE(context.get<EngineResources>().engine->hasTaskThread(queue));
    // Nobody waits for this task, so its exception has no caller to go to. Posting still gives
    // true, and the thread has to survive the failure.
    EXPECT_TRUE(queue.runOrPostTask([] { throw std::runtime_error("task failed"); }, true));
    std::string ranOn;
    // The next task runs on the same named thread, which shows that the thread is still alive. As
    // the call waits, the name can be read afterwards.
    EXPECT_TRUE(queue.runTaskAndWait([&] { ranOn = Thread::getThreadName(); }));
    EXPECT_EQ(ranOn, Engine::backgroundTaskThreadName);
    // For a task that is waited for, the exception comes back to the caller with its own type.
    EXPECT_THROW(queue.runTaskAndWait([] { throw std::logic_error("waited task failed"); }), std::logic_error);
    bool ranAgain = false;
    EXPECT_TRUE(queue.runTaskAndWait([&] { ranAgain = context.isEngineThread(); }));
    EXPECT_TRUE(ranAgain);
}

TEST(Engine, TwoSchedulesHalfASecondApartGiveOneWriteASecondAfterTheSecond)
{
    Storage storage;
    EngineTestProduct product;
    EngineContext context(TestSupport::storageOptions(storage.path));
    Engine& engine = *context.get<EngineResources>().engine;
    SettingsObject& settings = *product.settings;
    ASSERT_EQ(settings.writes.size(), 0u);

    engine.scheduleGlobalSettingsWrite();
    Thread::sleep(500);
    // The time is taken before the second schedule, so the measured gap can't come out shorter
    // than the real one. The 1 ms taken off below allows for rounding.
    const int64_t second = getMillisecondTime();
    engine.scheduleGlobalSettingsWrite();
    EXPECT_TRUE(engine.isSettingsWritePending());
    // The second call starts the delay anew. With a delay of 1000 ms and calls at 0 and 500, the
    // write comes at about 1500 and not at 1000.
    ASSERT_TRUE(waitFor([&] { return settings.writes.size() >= 1; }, 10000));
    EXPECT_GE(settings.writes.timeOf(0) - second, Engine::settingsWriteDelayMs - 1);
    EXPECT_TRUE(settings.writes.sharedAt(0)) << "the timer writes under the shared lock";
    // Long enough for a second write to show up if each schedule had kept its own timer.
    Thread::sleep(1200);
    EXPECT_EQ(settings.writes.size(), 1u);
    EXPECT_FALSE(engine.isSettingsWritePending());
    EXPECT_TRUE(Poco::File(storage.internal("Morph.settings")).exists());
}

TEST(Engine, ShutdownWritesTheSettingsThatTheNextEngineReads)
{
    Storage storage;
    EngineTestProduct product;
    {
        EngineContext context(TestSupport::storageOptions(storage.path));
        EXPECT_EQ(product.settings->defaultRecalls.load(), 1) << "no file yet: the defaults";
        EXPECT_EQ(product.settings->stored.load(), SettingsObject::defaultValue);
        EXPECT_EQ(product.initialised.load(), 1);
        EXPECT_EQ(context.get<EngineResources>().engine->getProductSettingsPath(), storage.internal("Morph.settings"));
        EXPECT_EQ(context.get<EngineResources>().engine->getPreferencesPath(),
                  storage.internal("Calypter.preferences"));
        EXPECT_EQ(context.get<EngineResources>().engine->getFactoryProductSettingsPath(),
                  storage.internal("Morph/FACTORY/Morph.settings"));
        // The value is changed only in memory. The end of the context at the closing brace writes
        // it, with no schedule in between.
        product.settings->stored = 77;
    }
    EngineContext context(TestSupport::storageOptions(storage.path));
    EXPECT_EQ(product.settings->stored.load(), 77);
    // The stored file was found, so the defaults were not recalled.
    EXPECT_EQ(product.settings->defaultRecalls.load(), 0);
}

TEST(Engine, ADamagedSettingsFileIsReadFromItsBackup)
{
    Storage storage;
    // Both files have to exist before the context is built, since the engine reads its settings
    // while it starts.
    writeSettingsFile(storage.internal("Morph.settings.bak"), 9);
    storage.write("Internal/Morph.settings", "not a stored object");
    EngineTestProduct product;
    EngineContext context(TestSupport::storageOptions(storage.path));
    EXPECT_EQ(product.settings->stored.load(), 9);
    // The backup comes before the defaults: the value is 9 and no recall is counted.
    EXPECT_EQ(product.settings->defaultRecalls.load(), 0);
}

TEST(Engine, AProductWithoutSettingsFilesReadsAndWritesNone)
{
    Storage storage;
    writeSettingsFile(storage.internal("Morph.settings"), 5);
    EngineTestProduct product;
    // Has to be set before the context, because the engine asks the product while it starts.
    product.settingsFiles = false;
    {
        EngineContext context(TestSupport::storageOptions(storage.path));
        EXPECT_EQ(product.settings->stored.load(), SettingsObject::defaultValue) << "the file is not read";
        // Writing nothing counts as success for a product without settings files.
        EXPECT_TRUE(context.get<EngineResources>().engine->writePreferences());
        Context::ReadLock lock(context);
        EXPECT_EQ(product.settings->writes.size(), 0u);
    }
    // The context is gone by now, so a write during its shutdown would have been noticed too.
    EXPECT_FALSE(Poco::File(storage.internal("Calypter.preferences")).exists());
    EXPECT_FALSE(Poco::File(storage.internal("Morph.settings.bak")).exists());
}

TEST(Engine, AFailedSettingsWriteIsReported)
{
    Storage storage;
    EngineTestProduct product;
    EngineContext context(TestSupport::storageOptions(storage.path));
    {
        Context::ReadLock lock(context);
        // This write has to succeed first: it shows that the folder works, and it leaves the file
        // that is removed below.
        EXPECT_TRUE(context.get<EngineResources>().engine->writePreferences());
    }
    // A folder where the file belongs: the new file cannot replace it.
    Poco::File(storage.internal("Morph.settings")).remove();
    // Makes Morph.settings a folder that is not empty, so a file can't take its place.
    Poco::File(storage.internal("Morph.settings/inside")).createDirectories();
    Context::ReadLock lock(context);
    EXPECT_FALSE(context.get<EngineResources>().engine->writePreferences());
}

TEST(Engine, WithoutProductSettingsOrStorageTheEngineRunsWithEmptyMembers)
{
    EngineTestProduct product;
    // The product makes no settings object, and the context gets no storage folder. The engine
    // then answers with null and empty paths, so callers have to expect both.
    product.makesSettings = false;
    EngineContext context;
    Engine& engine = *context.get<EngineResources>().engine;
    EXPECT_EQ(engine.getProductSettings(), nullptr);
    EXPECT_EQ(engine.getProductSettingsPath(), "");
    EXPECT_EQ(engine.getPreferencesPath(), "");
    EXPECT_TRUE(engine.writePreferences()) << "nothing to write";
}

TEST(Engine, StartHandsTheContextsAudioBusRegistryToTheProduct)
{
    EngineTestProduct product;
    EngineContext context;
    // Checked on its own, because two null registries would also pass the comparison below.
    EXPECT_NE(product.busRegistry, nullptr);
    EXPECT_EQ(product.busRegistry, context.get<AudioBusResources>().audioBusRegistry);
    // The product needs its buses before it hears that the engine is initialised, so the order of
    // the two steps counts.
    EXPECT_TRUE(product.busesSetUpBeforeEngineInitialised);
}

TEST(Engine, FactoryRecallReadsTheFactoryCopyAndSchedulesAWrite)
{
    Storage storage;
    // Only the factory copy exists, so 1234 can come from no other file.
    writeSettingsFile(storage.internal("Morph/FACTORY/Morph.settings"), 1234);
    EngineTestProduct product;
    EngineContext context(TestSupport::storageOptions(storage.path));
    Engine& engine = *context.get<EngineResources>().engine;
    // The three numbers are handed on to the product unchanged. The recall is finished when the
    // call returns, so the results can be checked at once.
    engine.recallFactorySettings(1, 2, 3);
    EXPECT_EQ(product.settings->stored.load(), 1234);
    EXPECT_EQ(product.recallValues, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(product.recallsStarted, 1);
    EXPECT_EQ(product.recallsFinished, 1);
    EXPECT_FALSE(engine.isRecalling());
    // The recalled values are so far only in memory; the delayed write brings them into the normal
    // settings file.
    EXPECT_TRUE(engine.isSettingsWritePending());
}

TEST(Engine, TheBlockStepRunsWaitingJobsAndTheProductsBlock)
{
    EngineTestProduct product;
    EngineContext context;
    Engine& engine = *context.get<EngineResources>().engine;
    EXPECT_TRUE(engine.isNotYetProcessing());

    std::atomic<bool> jobRan{false};
    context.get<EditResources>().synchronousEditQueue->setBlocksRunning(true); // as while a driver runs blocks
    std::thread caller([&] { context.get<EditResources>().synchronousEditQueue->callAndWait([&] { jobRan = true; }); });
    // The request has to be waiting before the one block runs. If it came later, no further block
    // would pick it up and the join would not return.
    ASSERT_TRUE(waitFor([&] { return context.get<EditResources>().synchronousEditQueue->hasWaitingRequests(); }));
    // This single step runs the waiting job and the product's own block, and ends the state in
    // which nothing has been processed yet.
    engine.processBlock(0.5f);
    caller.join();
    EXPECT_TRUE(jobRan.load());
    EXPECT_FALSE(engine.isNotYetProcessing());
    EXPECT_EQ(product.blocks.load(), 1);
}

TEST(Engine, SoundDataIsPreloadedOncePerProductUntilItsGlobalsAreReleased)
{
    EngineTestProduct product;
    std::atomic<bool> cancel{false};
    {
        EngineContext context;
        Engine& engine = *context.get<EngineResources>().engine;
        // Two calls give one load of the bank but two calls to the product: the bank's data is
        // kept, while the product is asked again each time.
        engine.preloadSoundData(cancel);
        engine.preloadSoundData(cancel);
        EXPECT_EQ(product.bankPreloads, 1);
        EXPECT_EQ(product.productPreloads, 2);
        EXPECT_TRUE(product.preloadingSeen);
        EXPECT_FALSE(engine.isPreloading());
        EXPECT_EQ(context.get<ProgressResources>().progressManager->getNumChildren(), 0) << "the progress item is gone";

        // Cancel is set before the call, so the product's step is skipped and its count stays at
        // 2.
        cancel = true;
        engine.preloadSoundData(cancel);
        EXPECT_EQ(product.productPreloads, 2) << "a cancelled preload skips the product's data";
        EXPECT_EQ(context.get<ProgressResources>().progressManager->getNumChildren(), 0)
            << "and still deletes its progress item";
    }
    // The last context's removal released the globals.
    cancel = false;
    EngineContext context;
    context.get<EngineResources>().engine->preloadSoundData(cancel);
    // The count goes from 1 to 2 because the bank's data went away with the last context and has
    // to be loaded again.
    EXPECT_EQ(product.bankPreloads, 2);
}

TEST(Engine, AServerPortWithoutAServerLibraryIsAnError)
{
    try
    {
        EngineContext::Options options;
        options.serverPort = 45678;
        // The constructor has to throw here. The next line is reached only if it did not, and then
        // marks the test as failed.
        EngineContext context(options);
        ADD_FAILURE() << "the context was built";
    }
    catch (const std::runtime_error& error)
    {
        // The message has to name the port, so that the reader can tell which setting caused the
        // error.
        EXPECT_NE(std::string(error.what()).find("45678"), std::string::npos) << error.what();
    }
    // A constructor that fails must not leave its context in the manager's list.
    EXPECT_EQ(ContextManager::getInstance().getNumContexts(), 0);
}
