// The context's server as its engine runs it: started by the engine's
// initialisation on the context's port, stopped by its shutdown.
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "VKMClient.h"

#include "../context/EngineTestSupport.h"

#include "../support/FreePorts.h"
#include "../support/WaitFor.h"
#include "Engine/ContextManager.h"
#include "Engine/Engine.h"
#include "Engine/SystemPreferences.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceSelect.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <chrono>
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
    bool start(int port, const std::string& name, bool) override { return VKMServer::start(port, name, false); }
};

EngineServer::Creator quietServers()
{
    return [](Context& context) -> std::unique_ptr<EngineServer> { return std::make_unique<QuietServer>(context); };
}

} // namespace

TEST(EngineServer, TheEngineServesThePortAndQuitsAtShutdown)
{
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
    timing.pollTimeoutMs = 200;
    timing.maxEmptyPolls = 1000; // only server_quitting ends this link quickly
    timing.pingTimeoutMs = 60000;
    VKMClient client(timing);
    client.requestTimeoutMs = 1000;
    ASSERT_EQ(0, client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", port, ""));
    Subscriber subscriber(port);
    ASSERT_TRUE(subscriber.waitForPing(10000));

    // What the context's teardown does first. (The teardown itself would also
    // release the process's ZeroMQ context, which this client still uses.)
    simulator->getContext().getEngine()->shutdown();
    EXPECT_FALSE(simulator->getServer().isRunning());
    pb::ServerPublishMessage message;
    ASSERT_TRUE(subscriber.receiveMatching(message, 5000, [](const pb::ServerPublishMessage& m) {
        return m.has_server_quitting();
    }));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client.isConnected() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(client.isConnected()) << "the client saw server_quitting";
}

TEST(EngineServer, PortZeroStartsNothing)
{
    Context context(0, std::string(), 0, 0, 0.0, 1, false, false, quietServers());
    ASSERT_NE(context.getEngineServer(), nullptr) << "the server library's server is made";
    EXPECT_FALSE(context.getEngineServer()->isRunning());
    EXPECT_EQ(context.getEngineServer()->getPort(), 0);
    EXPECT_EQ(&context.getEngineServer()->getRootObject(), context.getServer()) << "it is the tree's root";
}

TEST(EngineServer, APortThatCannotBeBoundFailsTheContext)
{
    BlockedPort blocked;
    ASSERT_NE(blocked.port, 0);
    // The server library's own creation function, as any program gets it.
    try
    {
        Context context(0, std::string(), 0, blocked.port);
        ADD_FAILURE() << "the context was built";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_NE(std::string(error.what()).find(std::to_string(blocked.port)), std::string::npos) << error.what();
    }
    EXPECT_EQ(ContextManager::getInstance().getNumContexts(), 0);
}

TEST(EngineServer, WriteGlobalSettingsWritesTheSettingsFilesAndReportsAFailure)
{
    TempFolder storage;
    EngineTest::EngineTestProduct product;
    const int port = askOsForFreePort();
    Context context(0, storage.path, 0, port, 0.0, 1, false, false, quietServers());
    const std::string settingsPath = storage.path + "/Internal/Morph.settings";
    EXPECT_EQ(context.getServer()->getChild(0)->getName(), "Meters");
    EXPECT_EQ(context.getServer()->getChild(2)->getName(), "Current Performance");
    EXPECT_EQ(context.getServer()->getChild(3)->getName(), "System Preferences");
    EXPECT_EQ(context.getServer()->getChild(4), product.settings)
        << "the product settings follow \"Meters\", \"Progress\", \"Current Performance\" and the preferences "
           "below the server";

    StubConnection connection(port);
    product.settings->stored = 31;
    pb::WriteGlobalSettingsResponse response;
    connection.files().WriteGlobalSettings(pb::WriteGlobalSettingsRequest(), &response, 4000);
    EXPECT_EQ(response.result(), pb::RESULT_OK);
    ASSERT_TRUE(Poco::File(settingsPath).exists());
    EXPECT_TRUE(Poco::File(storage.path + "/Internal/Calypter.preferences").exists());
    EXPECT_TRUE(product.settings->writes.sharedAt(0)) << "written under the shared lock";

    Poco::File(settingsPath).remove();
    Poco::File(settingsPath + "/inside").createDirectories();
    connection.files().WriteGlobalSettings(pb::WriteGlobalSettingsRequest(), &response, 4000);
    EXPECT_EQ(response.result(), pb::RESULT_FILE_IO_ERROR);
    Poco::File(settingsPath).remove(true);
}

TEST(EngineServer, TheCurrentPerformanceFollowsItsSelectionAndTheSystemPreferencesKeepIt)
{
    TempFolder storage;
    EngineTest::EngineTestProduct product;
    Context context(0, storage.path, 0, TestSupport::freeTcpPorts(2), 0.0, 1, false, false, quietServers());
    SoundLibrary::getInstance()->initialize();
    auto& server = static_cast<Server&>(*context.getEngineServer());
    PerformanceSelect* selection = server.getPerformanceSelect();
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(server.getChild(2), selection) << "after \"Meters\" and \"Progress\"";
    EXPECT_EQ(selection->getName(), "Current Performance");
    EXPECT_EQ(server.resolvePath("Current Performance|Select"), &selection->getSelect());
    EXPECT_FALSE(server.isSynthRunning());

    long long rowId = 0;
    {
        Performance stored("Pool Object", context);
        stored.getNameParameter().setValue(ParameterValue(std::string("Stored")), Object::ChangedInternallyDirect);
        rowId = stored.writeToDatabase(0, nullptr);
    }
    ASSERT_GT(rowId, 0);
    {
        Context::WriteLock exclusive(context);
        selection->getSelect().setValue(ParameterValue(int64_t(rowId)), Object::ChangedInternallyDirect);
    }
    ASSERT_TRUE(TestSupport::waitFor([&] { return server.isSynthRunning(); }));
    {
        Context::ReadLock shared(context);
        Performance* current = selection->getCurrentPerformance();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->getNameParameter().getStoredValue(), "Stored");
        EXPECT_EQ(server.resolvePath("Current Performance|Object"), current);
        EXPECT_EQ(static_cast<Object*>(server.getPerformanceFromPool(rowId)), static_cast<Object*>(current));
    }

    // The system preferences store the selection as the row's UUID, read it
    // back as the row id, and the product recalls it as the selection.
    SystemPreferences& preferences = *context.getEngine()->getSystemPreferences();
    ZarvProtocolMessage::SystemPreferences message;
    preferences.writeToMessage(message);
    std::string rowUuid;
    uuidToBytes(SoundLibrary::getInstance()->getDatabase()->getUuidForRowId(rowId), rowUuid);
    EXPECT_EQ(message.last_selected_performance_uuid().value(), rowUuid);
    {
        Context::WriteLock exclusive(context);
        preferences.readFromMessage(message);
        selection->getSelect().setValue(ParameterValue(int64_t(0)), Object::ChangedInternallyDirect);
    }
    EXPECT_EQ(preferences.getLastSelectedPerformance().getRowId(), rowId);
    product.recallCurrentPerformanceSelection(context);
    EXPECT_EQ(selection->getSelect().getRowId(), rowId);
}
