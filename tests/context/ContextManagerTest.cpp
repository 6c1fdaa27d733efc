/*
 * Exercises how the engine's shared globals follow the contexts that register with ContextManager:
 * the first context sets them up, later ones share them, and the removal of the last one releases
 * them. Product doubles count the calls they receive and can refuse a context, which makes
 * construction fail on demand. The manager, registry and defaults are process-wide, so the tests
 * compare with values read beforehand or first assert that no context is left. Further tests cover
 * the storage root, id continuity, thread clean-up and the order of teardown around the
 * synchronous edit queue.
 */
#include "../support/EngineOptions.h"
#include "ContextTestSupport.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"

#include "../support/TestProductBase.h"
#include "../support/WaitFor.h"
#include "Context/CurrentObjectMap.h"
#include "Database/DatabaseDescriptorInstances.h"
#include "Database/DatabaseSelectorParameterDescriptor.h"
#include "Database/DatabaseUuidSelectorParameterDescriptor.h"
#include "Database/SoundDatabase.h"
#include "Engine/ContextManager.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Object/DefaultsManager.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Product/ProductBase.h"
#include "SoundLibrary/SoundLibrary.h"
#include "SubRate/Fx/EffectAlgorithmBase.h"
#include "SubRate/Fx/EffectAlgorithmManager.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

using namespace Calypter;
using namespace ContextTest;

namespace
{

// Counts the product callbacks and can refuse a context. The counters live in the product, which
// the tests declare before their contexts, so they can still be read after the contexts are gone.
class TestProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override { ++initialisations; }
    void releaseGlobals() override
    {
        ++releases;
        // Sampled inside the callback because the registry is gone by the time the test can look.
        // It records whether the release hook runs before the registry is destroyed.
        registryAliveAtRelease = CurrentObjectMap::getIfExists() != nullptr;
    }
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    void contextCreated(Context&) override
    {
        // Counted before the throw, so a refused context is included in the number.
        ++created;
        if (failContextCreation)
            throw std::runtime_error("product refused the context");
    }

    int initialisations = 0;
    int releases = 0;
    int created = 0;
    bool registryAliveAtRelease = false;
    bool failContextCreation = false;
};

// An effect with nothing but an identity and a name, enough to be found again by its UUID.
class ProductAlgorithm : public EffectAlgorithmBase
{
public:
    static Poco::UUID uuid() { return Poco::UUID("6f1c2a40-0000-4000-8000-0000000fac70"); }
    ProductAlgorithm() : EffectAlgorithmBase(uuid()) {}
    const char* getName() const override { return "Product Effect"; }
};

/** Counts the contexts it is told about. */
class ProductVoiceModel : public VoiceModelBase
{
public:
    static Poco::UUID uuid() { return Poco::UUID("6f1c2a40-0000-4000-8000-0000000fac71"); }
    // Holds the counter by reference, so the count belongs to the product and survives the model
    // when the voice model list is released and refilled.
    explicit ProductVoiceModel(int& contexts) : VoiceModelBase(4714, uuid()), contexts(contexts) {}
    std::string getName() const override { return "Product Voice"; }
    void contextCreated(Context&) override { ++contexts; }
    int& contexts;
};

/** A product that registers one effect and one voice model of its own. */
class ModelProduct : public TestProduct
{
public:
    // Hands over new objects on each call, since the managers take them as unique_ptr. The counter
    // next to them tells how often the lists were filled.
    void registerEffectsAndVoiceModels(EffectAlgorithmManager& effects, VoiceModelManager& voiceModels) override
    {
        ++registrations;
        effects.registerAlgorithm(std::make_unique<ProductAlgorithm>(), false);
        voiceModels.addVoiceModel(std::make_unique<ProductVoiceModel>(modelContexts));
    }
    int registrations = 0;
    int modelContexts = 0;
};

// Compares the UUID of what the lookup returned with the one asked for, so a lookup that yields
// some other entry counts as unknown. Both managers must exist when this is called.
bool productModelsKnown()
{
    return EffectAlgorithmManager::getInstance()->findAlgorithm(ProductAlgorithm::uuid()).getTypeUuid()
               == ProductAlgorithm::uuid()
           && VoiceModelManager::getInstance()->findVoiceModelByUuid(ProductVoiceModel::uuid()).getUuid()
                  == ProductVoiceModel::uuid();
}

} // namespace

// Registration follows the global set-up, not the context: two overlapping contexts give one
// registration but two contextCreated calls on the voice model.
TEST(ContextManager, TheProductRegistersItsEffectsAndVoiceModelsOncePerSetUp)
{
    ModelProduct product;
    // With a context left over, the globals would already be set up and the counts below would not
    // start at one.
    ASSERT_EQ(ContextManager::getInstance().getNumContexts(), 0);
    {
        EngineContext first;
        EXPECT_EQ(product.registrations, 1);
        EXPECT_TRUE(productModelsKnown());
        // The model can count the first context only if it was registered before the contexts are
        // announced.
        EXPECT_EQ(product.modelContexts, 1);
        EngineContext second;
        EXPECT_EQ(product.registrations, 1);
        EXPECT_EQ(product.modelContexts, 2);
    }
    // The lists went with the last context; a context that fails to build
    // releases them again, and the next one has them filled anew.
    product.failContextCreation = true;
    // No other context exists here, so this one performs a full global set-up, which raises the
    // count from 1 to 2 before the product refuses.
    EXPECT_THROW(EngineContext failed, std::runtime_error);
    EXPECT_EQ(product.registrations, 2);
    product.failContextCreation = false;
    EngineContext again;
    // The third set-up shows that the refused context did not leave the globals standing.
    // Otherwise the count would stay at 2.
    EXPECT_EQ(product.registrations, 3);
    EXPECT_TRUE(productModelsKnown());
}

TEST(ContextManager, GlobalsLiveFromFirstRegistrationToLastRemoval)
{
    TestProduct product;
    ContextManager& manager = ContextManager::getInstance();
    ASSERT_EQ(manager.getNumContexts(), 0);
    // The manager outlives a single test, so set-ups done by earlier tests in the same process are
    // taken off by comparing with this number.
    const int setUpsBefore = manager.getNumGlobalInitialisations();

    // Held by pointer so the test can destroy the contexts in an order of its own, here the older
    // one first.
    auto first = std::make_unique<EngineContext>();
    EXPECT_EQ(manager.getNumGlobalInitialisations(), setUpsBefore + 1);
    EXPECT_EQ(product.initialisations, 1);
    EXPECT_EQ(product.created, 1);
    EXPECT_NE(CurrentObjectMap::getIfExists(), nullptr);
    EXPECT_NE(DefaultsManager::getIfExists(), nullptr);
    EXPECT_NE(ChannelValuesPrototype::getIfExists(), nullptr);
    EXPECT_TRUE(first->isRunning());

    auto second = std::make_unique<EngineContext>();
    EXPECT_EQ(manager.getNumGlobalInitialisations(), setUpsBefore + 1);
    EXPECT_EQ(manager.getNumContexts(), 2);

    // The context that triggered the set-up goes while another remains. The globals must stay,
    // because they depend on the number of contexts and not on which one came first.
    first.reset();
    EXPECT_NE(CurrentObjectMap::getIfExists(), nullptr);
    EXPECT_EQ(product.releases, 0);

    second.reset();
    EXPECT_EQ(manager.getNumContexts(), 0);
    EXPECT_EQ(product.releases, 1);
    // The product's release hook still finds the registry, although the next check shows it gone
    // once the removal is complete.
    EXPECT_TRUE(product.registryAliveAtRelease);
    EXPECT_EQ(CurrentObjectMap::getIfExists(), nullptr);
    EXPECT_EQ(DefaultsManager::getIfExists(), nullptr);
    EXPECT_EQ(ChannelValuesPrototype::getIfExists(), nullptr);
}

TEST(ContextManager, NoAudioThreadWithoutRunningAudio)
{
    ContextManager& manager = ContextManager::getInstance();
    // Asked once without and once with a context: building an engine must not make the calling
    // thread count as the audio thread.
    EXPECT_FALSE(manager.isAudioThread());
    EngineContext context;
    EXPECT_FALSE(manager.isAudioThread());
    // The default options ask for no server, which reads as port 0.
    EXPECT_EQ(context.getServerPort(), 0);
    ASSERT_NE(context.get<EngineResources>().engine, nullptr);
    EXPECT_TRUE(context.get<EngineResources>().engine->isNotYetProcessing());
    EXPECT_FALSE(context.isEngineThread());
}

// The product throws late in the construction. The caller gets the exception and never owns a
// context, so the constructor itself has to see to the deregistration.
TEST(ContextManager, AContextThatFailsToBuildIsNotLeftRegistered)
{
    TestProduct product;
    product.failContextCreation = true;
    ContextManager& manager = ContextManager::getInstance();
    const int before = manager.getNumContexts();
    EXPECT_THROW(EngineContext context, std::runtime_error);
    EXPECT_EQ(manager.getNumContexts(), before);
    EXPECT_FALSE(manager.isAudioThread());
}

namespace
{

// Linux lists each thread of the process as a directory under /proc/self/task, so the number of
// directories is the number of live threads, the calling one included.
size_t processThreads()
{
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        count += task.is_directory() ? 1 : 0;
    return count;
}

} // namespace

// Each throw point of the construction, from one with the engine and the
// timer thread made to one with every manager made: the members made so far
// go, their threads end, and the context is in no list.
TEST(ContextManager, AContextThatFailsPartWayLeavesNoThreadAndNoEntry)
{
    TestProduct product;
    struct Case
    {
        // One way to make the construction fail, with a piece of text that must occur in the
        // exception. The text proves that the intended point threw and not an earlier one.
        const char* name;
        EngineContext::Options options;
        bool productRefuses;
        const char* message;
    };
    // Asking for a server port is enough to fail here, as the expected message says that the
    // server library is not linked.
    EngineContext::Options served;
    served.serverPort = 4242;
    const Case cases[] = {
        {"sample memory", TestSupport::sampleMemoryOptions(2048), false, "2047 MiB"},
        {"server library", served, false, "not linked"},
        {"product", EngineContext::Options(), true, "refused"},
    };
    ContextManager& manager = ContextManager::getInstance();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so that the product refuses in the last one and the first two
        // fail for their own reasons.
        product.failContextCreation = c.productRefuses;
        // Taken just before the attempt, so threads left running by earlier tests do not count
        // against this one.
        const size_t threadsBefore = processThreads();
        const int contextsBefore = manager.getNumContexts();
        try
        {
            // Reaching the line after this one means that nothing was thrown, which is reported as
            // a failure.
            EngineContext context(c.options);
            ADD_FAILURE() << "the context was built";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(manager.getNumContexts(), contextsBefore);
        // Polled, because the system's thread list may lag a little behind the end of a thread.
        // The comparison allows fewer threads than before, as an unrelated one may end meanwhile.
        EXPECT_TRUE(TestSupport::waitFor([&] { return processThreads() <= threadsBefore; }))
            << processThreads() << " threads, " << threadsBefore << " before";
    }
}

// The registry dies with the context, yet ids must not start again: an id kept from the old
// registry would otherwise match a new object.
TEST(ContextManager, IdsContinueAfterTheRegistryIsRecreated)
{
    int64_t lastId = 0;
    {
        EngineContext context;
        TestNode node("N");
        lastId = node.getId();
    }
    // Makes sure that the next node really meets a new registry. With the old one still alive the
    // comparison would prove nothing.
    ASSERT_EQ(CurrentObjectMap::getIfExists(), nullptr);
    TestNode later("L");
    EXPECT_GT(later.getId(), lastId);
}

TEST(ContextManager, DefaultsAreReadFromTheStorageRoot)
{
    // The process id keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("context-defaults-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "Internal" / "Defaults" / "User");
    std::filesystem::create_directories(root / "Internal" / "Defaults" / "Factory");
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // file before the context reads them. Program exists in both directories with different text,
    // Scale just in Factory.
    std::ofstream(root / "Internal" / "Defaults" / "User" / "Program.defaults") << "user";
    std::ofstream(root / "Internal" / "Defaults" / "Factory" / "Program.defaults") << "factory";
    std::ofstream(root / "Internal" / "Defaults" / "Factory" / "Scale.defaults") << "scale";
    {
        EngineContext context(TestSupport::storageOptions(root.string()));
        DefaultsManager* defaults = DefaultsManager::instance();
        std::string blob;
        // Both directories hold a Program file; the answer "user" shows that the user's file takes
        // precedence. Scale then shows the fallback to the factory file.
        ASSERT_TRUE(defaults->getDefaults("Program", blob));
        EXPECT_EQ(blob, "user");
        ASSERT_TRUE(defaults->getDefaults("Scale", blob));
        EXPECT_EQ(blob, "scale");
        // Neither directory has a Track file, so no defaults may be reported for it.
        EXPECT_FALSE(defaults->hasDefaults("Track"));
    }
    std::filesystem::remove_all(root);
}

TEST(ContextManager, TheGlobalSetUpOpensTheLibraryOnTheStorageRootAndMakesTheSelectors)
{
    // The test does not create this directory. The database file found below is therefore the work
    // of the global set-up.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("context-library-" + std::to_string(::getpid()));
    {
        EngineContext context(TestSupport::storageOptions(root.string()));
        SoundLibrary* library = SoundLibrary::getExistingInstance();
        ASSERT_NE(library, nullptr);
        ASSERT_NE(library->getDatabase(), nullptr);
        EXPECT_EQ(library->getDatabase()->countRows(), 0u);
        EXPECT_TRUE(std::filesystem::is_regular_file(root / "Internal" / "Database" / "calypter.db"));
        EXPECT_EQ(NamedDescriptors::databaseSelectorRegistry().size(), 20u);
        EXPECT_EQ(NamedDescriptors::databaseUuidSelectorRegistry().size(), 20u);
    }
    EXPECT_EQ(SoundLibrary::getExistingInstance(), nullptr) << "the library goes with the last context";
    // Removed after the inner scope has ended, when the library has gone and no longer uses the
    // database file.
    std::filesystem::remove_all(root);
}

// Covers two ties between objects and their context: notifications go through its publisher, and
// its teardown serves an edit request that is still waiting.
TEST(Context, TeardownClosesTheSynchronousQueueAndNotifiesThroughTheContext)
{
    auto context = std::make_unique<EngineContext>();
    TestNode root("", context.get());
    TestNode child("C");
    root.appendChild(&child);
    // The child has no context of its own and finds it through its parent, so both must give the
    // very same mutex and not merely equal ones.
    EXPECT_EQ(&child.getListenerMutex(), &context->getListenerMutex());

    Recorder publisher;
    context->setNotificationPublisher(&publisher);
    child.rename("D");
    EXPECT_TRUE(publisher.take().empty()); // not published yet
    // Before this mark the rename to D stayed silent. Afterwards the rename to E is passed on,
    // which gives exactly one event.
    child.markPublished();
    child.rename("E");
    EXPECT_EQ(publisher.take(), std::vector<std::string>{"renamed E"});
    // Detached before the teardown, so that the context no longer refers to the recorder.
    context->setNotificationPublisher(nullptr);

    // A job handed to the engine while nothing drains runs when the context goes.
    std::atomic<bool> ran{false};
    // Fetched while the context is alive; the pointer must not be used after the reset below.
    SynchronousEditQueue* queue = context->get<EditResources>().synchronousEditQueue;
    queue->setBlocksRunning(true); // as while a driver runs blocks
    // callAndWait blocks until the job has run, so it needs a thread of its own. The main thread
    // has to stay free to destroy the context.
    std::thread caller([&] { queue->callAndWait([&] { ran = true; }); });
    // The request must be in the queue before the context goes. Otherwise the caller could reach a
    // queue that has already been destroyed.
    while (!queue->hasWaitingRequests())
        std::this_thread::yield();
    // The root is declared after the context pointer but outlives the context itself. Without this
    // it would keep handing out a dangling pointer.
    root.context = nullptr;
    context.reset();
    // Returns only because the teardown ran the waiting job and so released the caller.
    caller.join();
    EXPECT_TRUE(ran);
}
