// The context's server as its engine runs it: started by the engine's
// initialisation on the context's port, stopped by its shutdown.
#include "Engine/EngineResources.h"
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "Object/EditResources.h"
#include "Performance/PerformanceResources.h"
#include "Performance/Shared/AudioBusResources.h"
#include "VKMClient.h"

#include "../context/EngineTestSupport.h"

#include "../support/FreePorts.h"
#include "../support/WaitFor.h"
#include "Context/TaskQueue.h"
#include "Engine/ContextManager.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SystemPreferences.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/ParameterBase.h"
#include "Performance/Mixer/Bus.h"
#include "Performance/Mixer/BusList.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceSelect.h"
#include "Performance/Scales/Scale.h"
#include "Performance/Scales/ScaleAndKey.h"
#include "Performance/Scales/ScaleAndKeyList.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Tracks/AudioTrack.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Tracks/TrackSend.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "RemotePerformanceMixerFeedback.h"
#include "SoundLibrary/SoundLibrary.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

/** The framework's server, never announced by DNS-SD. */
class QuietServer : public VKMServer
{
public:
    explicit QuietServer(Context& context) : VKMServer(&context, nullptr, 100) {}
    // The third argument is dropped and false is passed on in its place, so whatever the engine
    // asks for when it starts its server, the base class never receives a request to announce it.
    bool start(int port, const std::string& name, bool) override { return VKMServer::start(port, name, false); }
};

// The lambda captures nothing, so the creator stays usable after this function returns. Whoever
// calls it with a context owns the server it makes.
EngineServer::Creator quietServers()
{
    return [](Context& context) -> std::unique_ptr<EngineServer> { return std::make_unique<QuietServer>(context); };
}

/** Options of a context on storageRoot whose quiet server has port (0: it starts none). */
EngineContext::Options quietOptions(const std::string& storageRoot, int32_t port)
{
    // Fields not set here keep their defaults. The options are returned by value, so a test can
    // adjust its own copy before it builds the context, as the mixer test does with the clock and
    // the number of cores.
    EngineContext::Options options;
    options.storageRoot = storageRoot;
    options.serverPort = port;
    options.serverCreator = quietServers();
    return options;
}

/** Sets the selector to its first entry that names the track or the bus
    (0, off, for neither). */
void selectTarget(MixerSignalSelector& selector, const DynamicTrack* track, const Bus* bus)
{
    // Entry 0 is off, so the search for a real target begins at 1, while a call with two null
    // pointers begins at 0 and matches there. Each try really sets the selector, which therefore
    // passes through the earlier entries on its way; a caller whose engine is running holds the
    // write lock around the whole call.
    for (int32_t entry = track == nullptr && bus == nullptr ? 0 : 1; entry < selector.getNumEntries(); ++entry)
    {
        selector.setValue(ParameterValue(entry), Object::ChangedInternallyDirect);
        // Both pointers are cleared on each pass, so an entry that fills in only one of them, or
        // neither, is not compared with what the previous entry left behind. Both must match: a
        // wanted bus also requires a null track.
        DynamicTrack* selectedTrack = nullptr;
        Bus* selectedBus = nullptr;
        selector.getSelectedObject(selectedTrack, selectedBus);
        if (selectedTrack == track && selectedBus == bus)
            return;
    }
    // This failure does not stop the test, and the selector stays on the last entry that was
    // tried.
    ADD_FAILURE() << "no entry names the target";
}

/** Keeps every feedback list it is told. */
class FeedbackLog : public RemotePerformanceMixerFeedback::Listener
{
public:
    void mixerFeedbackChanged(const std::vector<int64_t>& ids) override
    {
        // The lock allows a list to be appended on one thread while the test calls get() on
        // another.
        std::lock_guard<std::mutex> guard(lock);
        lists.push_back(ids);
    }
    std::vector<std::vector<int64_t>> get()
    {
        // A copy is returned, so the caller can go through the lists without the lock while
        // further ones arrive.
        std::lock_guard<std::mutex> guard(lock);
        return lists;
    }

private:
    std::mutex lock;
    // Lists are kept in order of arrival: front() is the first one ever told and back() the
    // latest. The mixer test relies on both ends.
    std::vector<std::vector<int64_t>> lists;
};

} // namespace

TEST(EngineServer, TheEngineServesThePortAndQuitsAtShutdown)
{
    // Declared before the simulator and so destroyed after it: the folder is still there for as
    // long as the simulator uses it as its storage root.
    TempFolder storage;
    InstrumentSimulator::Options options;
    options.storageRoot = storage.path;
    options.port = askOsForFreePort();
    auto simulator = std::make_unique<InstrumentSimulator>(options);
    const int port = simulator->getPort();
    ASSERT_TRUE(simulator->getServer().isRunning());
    EXPECT_EQ(port, options.port);
    EXPECT_EQ(simulator->getContext().getServerPort(), options.port);

    ClientTiming timing;
    // At 200 ms a poll, 1000 empty polls take about 200 s, and the ping timeout is 60 s. Both lie
    // far beyond the 10 s that the loop at the end waits, so a link that ends within that loop was
    // not ended by silence.
    timing.pollTimeoutMs = 200;
    timing.maxEmptyPolls = 1000; // only server_quitting ends this link quickly
    timing.pingTimeoutMs = 60000;
    VKMClient client(timing);
    client.requestTimeoutMs = 1000;
    ASSERT_EQ(0, client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", port, ""));
    Subscriber subscriber(port);
    // A publisher does not keep messages for subscribers that have yet to join. Receiving a ping
    // first proves that this subscription delivers, so server_quitting cannot be missed merely
    // because shutdown came too early.
    ASSERT_TRUE(subscriber.waitForPing(10000));

    // What the context's teardown does first. (The teardown itself would also
    // release the process's ZeroMQ context, which this client still uses.)
    simulator->getContext().get<EngineResources>().engine->shutdown();
    EXPECT_FALSE(simulator->getServer().isRunning());
    pb::ServerPublishMessage message;
    // Pings or other publications may still arrive ahead of the wanted message, so the predicate
    // picks server_quitting out by its field instead of expecting it to come next.
    ASSERT_TRUE(subscriber.receiveMatching(message, 5000, [](const pb::ServerPublishMessage& m) {
        return m.has_server_quitting();
    }));
    // The link ends on the client's side some time after the message was sent, so the state is
    // polled every 10 ms up to a deadline. The steady clock keeps that deadline unaffected by
    // changes to the system time. The loop itself decides nothing; the check after it does.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client.isConnected() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(client.isConnected()) << "the client saw server_quitting";
}

TEST(EngineServer, PortZeroStartsNothing)
{
    EngineContext context(quietOptions(std::string(), 0));
    // A fatal check, because the lines below dereference this pointer. Port 0 prevents the start,
    // not the creation of the server.
    ASSERT_NE(context.get<PerformanceResources>().engineServer, nullptr) << "the server library's server is made";
    EXPECT_FALSE(context.get<PerformanceResources>().engineServer->isRunning());
    EXPECT_EQ(context.get<PerformanceResources>().engineServer->getPort(), 0);
    // Compares addresses: the object that the engine server calls its root and the one that the
    // context hands out as its server must be the same instance.
    EXPECT_EQ(&context.get<PerformanceResources>().engineServer->getRootObject(), context.getServer())
        << "it is the tree's root";
}

TEST(EngineServer, APortThatCannotBeBoundFailsTheContext)
{
    // The blocker lives until the end of the test, so its port stays taken during the whole
    // attempt to build the context.
    BlockedPort blocked;
    ASSERT_NE(blocked.port, 0);
    // The server library's own creation function, as any program gets it.
    try
    {
        EngineContext::Options options;
        options.serverPort = blocked.port;
        // The constructor is expected to throw, so the line after it is reached only if binding
        // unexpectedly succeeded. An exception that is not a std::runtime_error passes the handler
        // below and fails the test through the framework.
        EngineContext context(options);
        ADD_FAILURE() << "the context was built";
    }
    catch (const std::runtime_error& error)
    {
        // The error must contain the port in decimal digits, so that its reader can tell which
        // port was refused.
        EXPECT_NE(std::string(error.what()).find(std::to_string(blocked.port)), std::string::npos) << error.what();
    }
    // C++ does not run the destructor of an object whose constructor threw, so the failed
    // construction has to take back its own registration. The manager is one instance for the
    // whole process, which means that a context left over from another test would fail this check
    // too.
    EXPECT_EQ(ContextManager::getInstance().getNumContexts(), 0);
}

TEST(EngineServer, WriteGlobalSettingsWritesTheSettingsFilesAndReportsAFailure)
{
    TempFolder storage;
    // The product stands before the context, so it exists while the context builds its tree and
    // outlives it. The check of child 4 below compares with this product's own settings object,
    // not just with a name.
    EngineTest::EngineTestProduct product;
    const int port = askOsForFreePort();
    EngineContext context(quietOptions(storage.path, port));
    const std::string settingsPath = storage.path + "/Internal/Morph.settings";
    EXPECT_EQ(context.getServer()->getChild(0)->getName(), "Meters");
    EXPECT_EQ(context.getServer()->getChild(2)->getName(), "Current Performance");
    EXPECT_EQ(context.getServer()->getChild(3)->getName(), "System Preferences");
    EXPECT_EQ(context.getServer()->getChild(4), product.settings)
        << "the product settings follow \"Meters\", \"Progress\", \"Current Performance\" and the preferences "
           "below the server";

    // Connected only now, because the server begins to listen on the port while the context is
    // being constructed.
    StubConnection connection(port);
    product.settings->stored = 31;
    pb::WriteGlobalSettingsResponse response;
    connection.files().WriteGlobalSettings(pb::WriteGlobalSettingsRequest(), &response, 4000);
    EXPECT_EQ(response.result(), pb::RESULT_OK);
    ASSERT_TRUE(Poco::File(settingsPath).exists());
    EXPECT_TRUE(Poco::File(storage.path + "/Internal/Calypter.preferences").exists());
    EXPECT_TRUE(product.settings->writes.sharedAt(0)) << "written under the shared lock";

    // The failure is provoked by putting a directory where the settings file belongs. It gets a
    // subdirectory so that it is not empty: a file can then neither be opened for writing at that
    // path nor be renamed over it.
    Poco::File(settingsPath).remove();
    Poco::File(settingsPath + "/inside").createDirectories();
    connection.files().WriteGlobalSettings(pb::WriteGlobalSettingsRequest(), &response, 4000);
    EXPECT_EQ(response.result(), pb::RESULT_FILE_IO_ERROR);
    // The recursive form is needed here, since the directory still holds "inside" and a plain
    // remove would fail on it.
    Poco::File(settingsPath).remove(true);
}

TEST(EngineServer, TheCurrentPerformanceFollowsItsSelectionAndTheSystemPreferencesKeepIt)
{
    TempFolder storage;
    EngineTest::EngineTestProduct product;
    EngineContext context(quietOptions(storage.path, TestSupport::freeTcpPorts(2)));
    SoundLibrary::getInstance()->initialize();
    // A static_cast checks nothing at run time. It holds because the creator in the options makes
    // a server that is also a Server; another creator would have to keep to that.
    auto& server = static_cast<Server&>(*context.get<PerformanceResources>().engineServer);
    PerformanceSelect* selection = server.getPerformanceSelect();
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(server.getChild(2), selection) << "after \"Meters\" and \"Progress\"";
    EXPECT_EQ(selection->getName(), "Current Performance");
    EXPECT_EQ(server.resolvePath("Current Performance|Select"), &selection->getSelect());
    EXPECT_FALSE(server.isSynthRunning());

    long long rowId = 0;
    {
        // This object exists only inside the block. Once it is gone, the performance that the
        // selection delivers later has to come from the database row, and only the row id is
        // carried over.
        Performance stored("Pool Object", context);
        stored.getNameParameter().setValue(ParameterValue(std::string("Stored")), Object::ChangedInternallyDirect);
        rowId = stored.writeToDatabase(0, nullptr);
    }
    ASSERT_GT(rowId, 0);
    {
        // The lock covers just the change of the selection and is released before the wait below,
        // whose polls take the read lock and could not get it while this one was held.
        Context::WriteLock exclusive(context);
        selection->getSelect().setValue(ParameterValue(int64_t(rowId)), Object::ChangedInternallyDirect);
    }
    ASSERT_TRUE(TestSupport::waitFor(
        [&]
        {
            Context::ReadLock shared(context);
            return selection->getCurrentPerformance() != nullptr;
        }));
    // The whole load task has ended, its announcement attempt included.
    ASSERT_TRUE(context.get<EngineResources>().engine->getTaskQueue().runTaskAndWait([] {}));
    // The synthesizer runs once blocks run, not with the selection alone.
    {
        // In this mode the test runs the blocks itself, so start() alone leaves the synthesizer
        // idle and the check that follows does not depend on timing.
        OfflineAudioDriver driver(context);
        ASSERT_TRUE(driver.start());
        EXPECT_FALSE(server.isSynthRunning()) << "no block ran yet";
        // Edits that wait for a block get one too.
        EXPECT_TRUE(TestSupport::waitFor(
            [&]
            {
                // The condition does work of its own: each poll runs one block and then looks, so
                // waiting is also what moves the engine on.
                driver.runBlocks(1);
                return server.isSynthRunning();
            }));
    }
    {
        // Held for the whole block, so the current performance cannot be exchanged while the
        // pointer to it is in use.
        Context::ReadLock shared(context);
        Performance* current = selection->getCurrentPerformance();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->getNameParameter().getStoredValue(), "Stored");
        EXPECT_EQ(server.resolvePath("Current Performance|Object"), current);
        // Both sides are converted to Object* so that they compare as the same type. The pool must
        // hand out the very instance that is selected, not a second one read from the same row.
        EXPECT_EQ(static_cast<Object*>(server.getPerformanceFromPool(rowId)), static_cast<Object*>(current));
    }

    // The system preferences store the selection as the row's UUID, read it
    // back as the row id, and the product recalls it as the selection.
    SystemPreferences& preferences = *context.get<EngineResources>().engine->getSystemPreferences();
    ZarvProtocolMessage::SystemPreferences message;
    preferences.writeToMessage(message);
    std::string rowUuid;
    // The expected UUID is looked up in the database, independently of the preferences, and turned
    // into the byte form that the message carries.
    uuidToBytes(SoundLibrary::getInstance()->getDatabase()->getUuidForRowId(rowId), rowUuid);
    EXPECT_EQ(message.last_selected_performance_uuid().value(), rowUuid);
    {
        // Both steps happen under one write lock. The message is read back first and the selection
        // is then cleared to 0, so from here on the row id survives only in the preferences.
        Context::WriteLock exclusive(context);
        preferences.readFromMessage(message);
        selection->getSelect().setValue(ParameterValue(int64_t(0)), Object::ChangedInternallyDirect);
    }
    EXPECT_EQ(preferences.getLastSelectedPerformance().getRowId(), rowId);
    product.recallCurrentPerformanceSelection(context);
    // The selection was 0 just before the recall, so the row id found here can only have come from
    // the stored preference.
    EXPECT_EQ(selection->getSelect().getRowId(), rowId);
}

TEST(EngineServer, TheSelectedPerformancesMacroListEQAndVectorStepOverTheWire)
{
    TempFolder storage;
    EngineTest::EngineTestProduct product;
    const int port = TestSupport::freeTcpPorts(2);
    EngineContext context(quietOptions(storage.path, port));
    SoundLibrary::getInstance()->initialize();
    PerformanceSelect* selection =
        static_cast<Server&>(*context.get<PerformanceResources>().engineServer).getPerformanceSelect();
    ASSERT_NE(selection, nullptr);
    long long rowId = 0;
    {
        Performance stored("Pool Object", context);
        ASSERT_EQ(1, stored.getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        // The slot gets its type before the row is written, because the EQ path used below runs
        // through the program of an instrument track, and the loaded performance has only what was
        // stored.
        stored.getTrackList().getSignal(0)->getTypeParameter().setValue(
            ParameterValue(static_cast<int32_t>(TrackTypeInstrument)), Object::ChangedInternallyDirect);
        rowId = stored.writeToDatabase(0, nullptr);
    }
    ASSERT_GT(rowId, 0);
    {
        Context::WriteLock exclusive(context);
        selection->getSelect().setValue(ParameterValue(int64_t(rowId)), Object::ChangedInternallyDirect);
    }
    ASSERT_TRUE(TestSupport::waitFor(
        [&]
        {
            Context::ReadLock shared(context);
            return selection->getCurrentPerformance() != nullptr;
        }));
    ASSERT_TRUE(context.get<EngineResources>().engine->getTaskQueue().runTaskAndWait([] {}));

    StubConnection connection(port);
    TreeCalls calls(connection);
    const std::string performance = "|Current Performance|Object";
    EXPECT_EQ("ZarvProtocolMessage.AssignableMacroModifier",
              calls.digest(performance + "|Macro Modifiers").child_storage_type_name());

    // The EQ's sound settings follow its "Enable".
    const std::string eq = performance + "|Tracks|0|Object|Program|Effect Rack|EQ";
    // The result is checked first. An answer without the field also reads as not enabled, so the
    // next line means something only once the path is known to resolve.
    ASSERT_EQ(pb::RESULT_OK, calls.digest(eq + "|Trim").result());
    EXPECT_FALSE(calls.digest(eq + "|Trim").enabled());
    ASSERT_EQ(pb::RESULT_OK, calls.setValue(eq + "|Enable", 1));
    EXPECT_TRUE(calls.digest(eq + "|Trim").enabled());
    EXPECT_TRUE(calls.digest(eq + "|High Gain").enabled());

    // A vector EG step's position moves 10 per coarse step.
    const std::string lane = performance + "|Vector EG|Value Lanes|0";
    // Sends a relative step and then reads the value with a request of its own, so the number
    // returned is the state of the tree and not an echo of the call. The steps add up from call to
    // call: one coarse step takes the X position from 0 to 10, and the fine one after it to 11.
    const auto step = [&](const std::string& path, int steps, bool coarse)
    {
        pb::SetValueByRelativeStepsRequest request;
        *request.mutable_object_path() = byPath(path);
        request.set_step(steps);
        request.set_coarse_change(coarse);
        pb::SetValueByRelativeStepsResponse response;
        connection.objects().SetValueByRelativeSteps(request, &response, 2000);
        EXPECT_EQ(pb::RESULT_OK, response.result()) << path;
        return calls.getValue(path);
    };
    const std::string position = lane + "|Object|Step List|0|X Position";
    EXPECT_EQ(10, step(position, 1, true));
    EXPECT_EQ(11, step(position, 1, false));

    // A shape step's offset moves 25 (0.25) per coarse step.
    const auto append = [&](const std::string& list)
    {
        pb::CreateChildRequest create;
        *create.mutable_object_path() = byPath(list);
        // A start index of -1 appends at the end of the list.
        create.set_start_index(-1);
        create.set_num_objects(1);
        pb::CreateChildResponse created;
        connection.objects().CreateChildObject(create, &created, 2000);
        EXPECT_EQ(pb::RESULT_OK, created.result()) << list;
        // The path is looked up from the new object's id, so callers need not work out its index.
        // Without exactly one id the string is empty, which callers check with a fatal assertion;
        // the lambda cannot do that itself, because such assertions return without a value.
        return created.child_object_id_size() == 1 ? calls.digest(byId(created.child_object_id(0))).full_path()
                                                   : std::string();
    };
    const std::string shapeLane = append(performance + "|Vector EG|Value Lanes");
    ASSERT_FALSE(shapeLane.empty());
    // The type is chosen before a step is appended, so that the step is made in the list of a
    // shape lane and has the "Offset" used below.
    ASSERT_EQ(pb::RESULT_OK, calls.setValue(shapeLane + "|Type", 9));
    EXPECT_EQ("Shape Lane 2", calls.digest(shapeLane + "|Name").value_as_text());
    const std::string shapeStep = append(shapeLane + "|Object|Step List");
    ASSERT_FALSE(shapeStep.empty());
    const std::string offset = shapeStep + "|Offset";
    EXPECT_EQ(25, step(offset, 1, true));
    EXPECT_EQ("+0.25", calls.digest(offset).value_as_text());
    // Continues from 25: two coarse steps down are -50 and give -25, and one fine step up then
    // gives -24.
    EXPECT_EQ(-25, step(offset, -2, true));
    EXPECT_EQ(-24, step(offset, 1, false));
}

namespace
{

/** A new modulation of the first modulatable parameter below from. */
Modulation* addModulation(Object& from)
{
    // The search goes depth first in child order, looking at each child itself before what lies
    // below it. A null result from a deeper level simply lets the level above go on with its next
    // child.
    for (int i = 0; i < from.getNumChildren(); ++i)
    {
        Object* child = from.getChild(i);
        if (child == nullptr)
            continue;
        auto* parameter = dynamic_cast<ParameterBase*>(child);
        // Asks whether one more child could be created. A parameter that cannot take a modulation
        // answers otherwise, and the search then continues below it.
        if (parameter != nullptr && parameter->getNumCreatableChildren(1) == 1)
        {
            if (parameter->createChildren(-1, 1, Object::ChangedInternallyDirect) != 1)
                return nullptr;
            // The child was appended, so it is the last one. The cast gives null if it is
            // something other than a modulation.
            return dynamic_cast<Modulation*>(parameter->getChild(parameter->getNumChildren() - 1));
        }
        if (Modulation* found = addModulation(*child))
            return found;
    }
    return nullptr;
}

/** The path of object below root, as the server names it below root's path. */
std::string pathBelow(const Object& root, const Object* object)
{
    // Names are put in front while walking up to root, so the result starts with a bar: "b" inside
    // "a" inside root gives "|a|b", and root itself gives an empty string. If root is not an
    // ancestor, the walk ends at the top of the tree.
    std::string path;
    for (; object != nullptr && object != &root; object = object->getParent())
        path = "|" + object->getName() + path;
    return path;
}

} // namespace

TEST(EngineServer, ModulationSourcesShowTheirNamesAlsoWhenStoredBeforeTheirSource)
{
    TempFolder storage;
    EngineTest::EngineTestProduct product;
    const int port = TestSupport::freeTcpPorts(2);
    EngineContext context(quietOptions(storage.path, port));
    SoundLibrary::getInstance()->initialize();
    PerformanceSelect* selection =
        static_cast<Server&>(*context.get<PerformanceResources>().engineServer).getPerformanceSelect();
    ASSERT_NE(selection, nullptr);
    long long rowId = 0;
    // The paths are relative to the performance and outlive the stored object, so they can be
    // appended to the path of the copy that is loaded from the row.
    std::string early;
    std::string onTrack;
    {
        // A macro's modulation by an LFO: the stored form holds the macros first.
        Performance stored("Pool Object", context);
        ASSERT_EQ(1, stored.getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        stored.getTrackList().getSignal(0)->getTypeParameter().setValue(
            ParameterValue(static_cast<int32_t>(TrackTypeInstrument)), Object::ChangedInternallyDirect);
        CommonModulatorList& modulators = stored.getModulatorList();
        ASSERT_EQ(2, modulators.createChildren(-1, 2, Object::ChangedInternallyDirect));
        // Both slots become LFOs before a selector refers to them. In the table further down,
        // source 318 stands for the first and 322 for the second.
        for (int i = 0; i < 2; ++i)
            modulators.getSlot(i)->getTypeParameter().setValue(ParameterValue(int32_t(1)),
                                                               Object::ChangedInternallyDirect);
        ASSERT_EQ(1, stored.getMacroModifiers().createChildren(-1, 1, Object::ChangedInternallyDirect));
        Modulation* first = addModulation(stored.getMacroModifiers());
        ASSERT_NE(first, nullptr);
        first->getSourceSelector().setValue(ParameterValue(int32_t(322)), Object::ChangedInternallyDirect);
        first->getIntensityModSourceSelector().setValue(ParameterValue(int32_t(318)), Object::ChangedInternallyDirect);
        // Reading the ids back before storing separates a selector that refused the value from one
        // that lost it on the way through the database.
        ASSERT_EQ(322, first->getSourceSelector().getSourceId());
        ASSERT_EQ(318, first->getIntensityModSourceId());
        early = pathBelow(stored, first);
        Modulation* trim = addModulation(*stored.getTrackList().getSignal(0));
        ASSERT_NE(trim, nullptr);
        trim->getSourceSelector().setValue(ParameterValue(int32_t(318)), Object::ChangedInternallyDirect);
        onTrack = pathBelow(stored, trim);
        rowId = stored.writeToDatabase(0, nullptr);
    }
    ASSERT_GT(rowId, 0);
    {
        Context::WriteLock exclusive(context);
        selection->getSelect().setValue(ParameterValue(int64_t(rowId)), Object::ChangedInternallyDirect);
    }
    ASSERT_TRUE(TestSupport::waitFor(
        [&]
        {
            Context::ReadLock shared(context);
            return selection->getCurrentPerformance() != nullptr;
        }));
    ASSERT_TRUE(context.get<EngineResources>().engine->getTaskQueue().runTaskAndWait([] {}));

    StubConnection connection(port);
    TreeCalls calls(connection);
    const std::string performance = "|Current Performance|Object";
    const struct
    {
        std::string path;
        int id;
        const char* name;
    } read[] = {
        {early + "|Source", 322, "Performance LFO 2"},
        {early + "|Intensity Mod Source", 318, "Performance LFO 1"},
        {onTrack + "|Source", 318, "Performance LFO 1"},
    };
    // Id and text are checked separately, since the stored number can survive loading while the
    // name still fails to follow its source.
    for (const auto& c : read)
    {
        const pb::GetDigestResponse digest = calls.digest(performance + c.path);
        ASSERT_EQ(pb::RESULT_OK, digest.result()) << c.path;
        EXPECT_EQ(c.id, calls.getValue(performance + c.path)) << c.path;
        EXPECT_EQ(c.name, digest.value_as_text()) << c.path;
    }

    // A client's choice shows the controllers' names.
    const std::string source = performance + onTrack + "|Source";
    const struct
    {
        int id;
        const char* name;
    } chosen[] = {{6, "CC 1: JS +Y"}, {8, "CC 3 (+)"}, {140, "CC 16 (+/-): Ribbon"}, {126, "CC 2 (+/-)"}};
    // All the choices go to the same selector, so each text has to be read before the next id
    // replaces it.
    for (const auto& c : chosen)
    {
        ASSERT_EQ(pb::RESULT_OK, calls.setValue(source, c.id)) << c.id;
        EXPECT_EQ(c.name, calls.digest(source).value_as_text()) << c.id;
    }
}

TEST(EngineServer, AClientCreatesAScaleEntryAndChoosesItsScale)
{
    TempFolder storage;
    EngineTest::EngineTestProduct product;
    const int port = TestSupport::freeTcpPorts(2);
    EngineContext context(quietOptions(storage.path, port));
    SoundLibrary::getInstance()->initialize();
    Poco::UUID scaleUuid;
    {
        Scale stored(context);
        Scale::Message octave;
        // The twelve offsets run from 0 for the first degree in steps of 0.1 up to 1.1 for the
        // last. Each degree has its own value, so a mix-up of degrees would show.
        for (int i = 0; i < 12; ++i)
            octave.mutable_octave()->add_pitch_offset(static_cast<float>(i) * 0.1f);
        stored.readFromMessage(octave);
        ASSERT_NE(0, stored.writeToDatabase(0, nullptr));
        // Read after the write, since it is the write that gives the scale its place in the
        // database. The UUID is kept outside the block because the object itself goes away.
        scaleUuid = stored.getCopiedFromDatabaseUuid();
    }
    const std::string list = "System Preferences|Scale List";
    StubConnection connection(port);
    TreeCalls calls(connection);
    ASSERT_EQ(calls.setValue("System Preferences|Use Global Scale", 1), pb::RESULT_OK);

    EXPECT_EQ(calls.digest(list).child_storage_type_name(), "ZarvProtocolMessage.ScaleAndKey");
    pb::CanCreateTypeRequest canCreate;
    *canCreate.mutable_object_path() = byPath(list);
    // Takes the steps of a client that knows nothing of the list beforehand: learn the child type
    // from the digest, ask whether it can be created, then create it.
    canCreate.set_storage_type_name("ZarvProtocolMessage.ScaleAndKey");
    pb::CanCreateTypeResponse canCreateAnswer;
    connection.objects().CanCreateType(canCreate, &canCreateAnswer, 2000);
    ASSERT_TRUE(canCreateAnswer.can_create_type());
    pb::CreateChildRequest create;
    *create.mutable_object_path() = byPath(list);
    create.set_start_index(-1);
    create.set_num_objects(1);
    pb::CreateChildResponse created;
    connection.objects().CreateChildObject(create, &created, 2000);
    ASSERT_EQ(created.result(), pb::RESULT_OK);
    ASSERT_EQ(created.child_object_id_size(), 1);

    // The path uses index 0 because the list was empty before this one creation; the count of
    // children further down confirms it.
    pb::SetValueRequest choose;
    *choose.mutable_object_path() = byPath(list + "|0|Scale Id");
    std::string bytes;
    uuidToBytes(scaleUuid, bytes);
    choose.mutable_value()->set_uuid_value(bytes);
    pb::SetValueResponse chosen;
    connection.objects().SetValue(choose, &chosen, 2000);
    ASSERT_EQ(chosen.result(), pb::RESULT_OK);
    EXPECT_EQ(calls.digest(list + "|0|Scale Id").value().uuid_value(), bytes);

    // From here the test reads the tree directly and not through the server, so it takes the lock
    // itself. It does so after the last client call, so no request has to be served while the lock
    // is held.
    Context::ReadLock shared(context);
    auto& entries = dynamic_cast<ScaleAndKeyList&>(*context.getServer()->resolvePath(list));
    ASSERT_EQ(entries.getNumChildren(), 1);
    const ScaleAndKey& entry = *entries.getEntry(0);
    EXPECT_EQ(entry.getScaleUuid(), scaleUuid);
    ASSERT_NE(entry.getScale(), nullptr) << "the library's scale was taken";
    // Note 61 is degree 1 of its octave (61 = 5 * 12 + 1), for which the stored scale has the
    // offset 0.1. The tolerance allows for float rounding.
    EXPECT_NEAR(entry.getPitchOffset(61), 0.1f, 1e-6f);
}

TEST(EngineServer, TheMixerRunsWhatFeedsATrackFirstAndTheClientSeesTheLoopsOfItsRouting)
{
    TempFolder storage;
    EngineTest::EngineTestProduct product;
    const int port = TestSupport::freeTcpPorts(2);
    EngineContext::Options options = quietOptions(storage.path, port);
    options.clockMHz = 1000.0;
    options.numCores = 2;
    EngineContext context(options);

    // Track 0 (audio) takes its input from the bus that track 1 (aux) sends to;
    // track 2 (aux) joins a loop with track 1 later.
    auto performance = std::make_unique<Performance>("Performance", context);
    const int32_t types[] = {TrackTypeAudio, TrackTypeAux, TrackTypeAux};
    ASSERT_EQ(3, performance->getTrackList().createChildren(-1, 3, Object::ChangedInternallyDirect));
    ASSERT_EQ(1, performance->getBusList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    const auto slot = [&](int i) -> DynamicTrack& { return *performance->getTrackList().getSignal(i); };
    for (int i = 0; i < 3; ++i)
    {
        // The type gives the slot its track, on which the sends and the input source set up below
        // depend.
        slot(i).getTypeParameter().setValue(ParameterValue(types[i]), Object::ChangedInternallyDirect);
        performance->addTrack(slot(i));
    }
    Bus* bus = performance->getBusList().getSignal(0);
    ASSERT_NE(bus, nullptr);
    Track& feeder = *slot(1).getTrack();
    ASSERT_EQ(1, feeder.getSends().createChildren(-1, 1, Object::ChangedInternallyDirect));
    // Track 1 now sends to the bus from which track 0 takes its input. The feeding track has the
    // higher index on purpose: merely running the tracks by index would put them the wrong way
    // round.
    selectTarget(feeder.getSends().getSend(0)->getBus(), nullptr, bus);
    selectTarget(dynamic_cast<AudioTrack&>(*slot(0).getTrack()).getInputSource(), nullptr, bus);
    // This performance is built in memory and no load task ever marks it, so the test sets the
    // state itself before it requests the performance.
    performance->setLoadState(PoolObject::Loaded);

    QftManager& qft = *context.get<EngineResources>().qftManager;
    // With the timer stopped, the request is handled by the direct call to timerCallback() below,
    // on this thread and at a known moment.
    qft.stopTimer();
    qft.requestPerformance(performance.get());
    qft.timerCallback();
    // In this mode blocks run without the test's help, so the waits below only have to look.
    OfflineAudioDriver driver(context, OfflineAudioDriver::Mode::freeRunning);
    ASSERT_TRUE(driver.start());
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return slot(0).isActivated() && slot(1).isActivated() && slot(2).isActivated();
    }));

    // Marks the routing as changed first, so that the refresh has something to act on. It takes
    // the write lock itself; the blocks that change selectors therefore close, and give up their
    // own lock, before it is called.
    const auto rebuild = [&] {
        Context::WriteLock exclusive(context);
        performance->setRoutingChanged();
        performance->refreshRouting(QftStateMachine::Active);
    };
    // The slot's chain and each track's channel, read between blocks.
    const auto chainAndChannels = [&] {
        std::vector<int16_t> chain;
        std::vector<int16_t> channels;
        // The call returns only after the function has run, which is why it may capture the local
        // vectors by reference.
        context.get<EditResources>().synchronousEditQueue->callAndWait(
            [&]
            {
                const AudioBusRegistry& registry = *context.get<AudioBusResources>().audioBusRegistry;
                // Follows the links from the slot's first channel until none. The limit of 64 ends
                // the walk even if the links ran in a circle, and the size checks for 3 would then
                // fail.
                for (int16_t c = registry.getChannelChain(performance->getSlotIndex()).first;
                     c != MixerChannelLink::none && chain.size() < 64; c = registry.getChannelLink(c).next)
                    chain.push_back(c);
                for (int i = 0; i < 3; ++i)
                    channels.push_back(static_cast<int16_t>(slot(i).getCurrentSoundingData()->getMixerChannel()));
            });
        return std::make_pair(chain, channels);
    };
    rebuild();
    {
        // Named, not bound: a lambda cannot capture a structured binding in C++17.
        const auto routing = chainAndChannels();
        const auto& chain = routing.first;
        const auto& channels = routing.second;
        ASSERT_EQ(3u, chain.size());
        // The position in running order. A channel that is not in the chain gives the chain's
        // size, 3 here, so the last check of this block says that track 2 was found at all.
        const auto place = [&](int track) { return std::find(chain.begin(), chain.end(), channels[track]) - chain.begin(); };
        EXPECT_LT(place(1), place(0)) << "the track that feeds the bus before the track that takes it";
        EXPECT_LT(place(2), 3);
    }

    ClientTiming timing;
    timing.pollTimeoutMs = 200;
    timing.maxEmptyPolls = 1000;
    timing.pingTimeoutMs = 60000;
    VKMClient client(timing);
    client.requestTimeoutMs = 1000;
    ASSERT_EQ(0, client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", port, ""));
    RemotePerformanceMixerFeedback* feedback = client.getMixerFeedback();
    ASSERT_NE(feedback, nullptr);
    FeedbackLog log;
    // Added before the loop is made, so the loop should be the first list that the log receives.
    feedback->addListener(&log);

    // Track 1 to track 2 and back. The search starts from the last vertex
    // (so that unrelated tracks keep their order): it enters the loop at
    // track 2, and track 1's output is the edge that closes it.
    MixerSignalSelector& closing = slot(1).getTrack()->getOutput().getBus();
    MixerSignalSelector& back = slot(2).getTrack()->getOutput().getBus();
    {
        Context::WriteLock exclusive(context);
        // Both outputs change under one lock, so no rebuild can see only half of the loop.
        selectTarget(closing, &slot(2), nullptr);
        selectTarget(back, &slot(1), nullptr);
    }
    // An edge is named by the id of the selector that makes it, not by its track. Of the two
    // outputs in the loop only the closing one is expected.
    const std::vector<int64_t> loop{closing.getId()};
    // Rebuilt until the client's subscription has seen one.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        rebuild();
        return feedback->getFeedbackObjectIds() == loop;
    }));
    {
        const auto [chain, channels] = chainAndChannels();
        EXPECT_EQ(3u, chain.size()) << "every track still has its place";
        // No order can satisfy both edges of a loop. The tracks must nevertheless all keep their
        // place in the chain instead of dropping out of the mix.
        for (const int16_t channel : channels)
            EXPECT_NE(std::find(chain.begin(), chain.end(), channel), chain.end()) << channel;
    }

    // Without the loop an empty list follows.
    {
        Context::WriteLock exclusive(context);
        // With no target the selector goes to entry 0, off. Removing one edge is enough: track 1
        // still feeds track 2, but nothing leads back.
        selectTarget(back, nullptr, nullptr);
    }
    rebuild();
    ASSERT_TRUE(TestSupport::waitFor([&] {
        const auto lists = log.get();
        return !lists.empty() && lists.back().empty();
    }));
    // The front of the log shows that nothing, not even an empty list, was told before the loop.
    EXPECT_EQ(loop, log.get().front());

    // The log is destroyed before the client, so it is taken off first. Then the client leaves,
    // the blocks stop and the manager releases what it holds, so that nothing uses the performance
    // when it is deleted.
    feedback->removeListener(&log);
    client.disconnect();
    driver.stop();
    qft.releaseAll();
    // The explicit reset makes the deletion happen under the write lock. Left to the end of the
    // scope, the performance would be destroyed only after this lock had been released.
    Context::WriteLock exclusive(context);
    performance.reset();
}
