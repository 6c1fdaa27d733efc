// The simulator as a process of its own: an update written through
// RemoteFileSystem makes it answer, go silent and come back.
#include "SimulatorProcess.h"
#include "InstrumentTestSupport.h"
#include "RemoteFileSystem.h"

#include "../support/WaitFor.h"

#include "FileSystem/UpdaterFolderCheck.h"
#include "Utility/Md5.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Calypter;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

std::string md5Hex(const std::string& bytes)
{
    return Md5::hexDigestOf(bytes.data(), bytes.size());
}

/** A local updater folder for version: two payload files and install.info. */
void writeUpdater(const TempFolder& folder, const std::string& version, bool damaged)
{
    const std::string a = "payload A for " + version;
    const std::string b(300000, 'b');
    folder.write("a.bin", a);
    folder.write("b.bin", damaged ? b.substr(1) : b);
    folder.write("install.info", "VERSION " + version + "\nTIME_EST 5\na.bin " + md5Hex(a) + "\nb.bin " + md5Hex(b) + "\n");
}

class QuietProgress : public ProgressUpdater
{
public:
    void setProgress(float) override {}
};

pb::StartSystemUpdateResponse startUpdate(StubConnection& connection)
{
    pb::StartSystemUpdateRequest request;
    request.set_updater_path(updaterFolderPath);
    pb::StartSystemUpdateResponse response;
    connection.files().StartSystemUpdate(request, &response, 30000);
    return response;
}

std::string versionOf(int port)
{
    StubConnection connection(port, 500);
    pb::ClientIdentifyServerResponse identity;
    try
    {
        connection.client().IdentifyServer(pb::ClientIdentifyServerRequest(), &identity, 500);
    }
    catch (const rpcz::rpc_error&)
    {
        return std::string();
    }
    return identity.product_version();
}

/** Asks for the version until one answers or timeout has passed; empty when none did. */
std::string waitForVersion(int port, std::chrono::seconds timeout)
{
    std::string version;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (version.empty() && std::chrono::steady_clock::now() < end)
        version = versionOf(port);
    return version;
}

/** Writes an updater folder for version into local and uploads it over connection. */
bool uploadUpdater(StubConnection& connection, const TempFolder& local, const std::string& version, bool damaged)
{
    writeUpdater(local, version, damaged);
    RemoteFileSystem remote(connection);
    QuietProgress progress;
    return remote.uploadUpdaterFolder(Poco::Path(local.path + "/"), progress);
}

} // namespace

TEST(SimulatorProcess, AGoodUpdaterFolderMakesItAnswerGoSilentAndComeBackWithTheNewVersion)
{
    SimulatorProcess simulator({"--version", "1.0.0", "--restart-delay-ms", "3000"});
    ASSERT_NE(0, simulator.port) << simulator.failure;
    EXPECT_EQ("1.0.0", waitForVersion(simulator.port, std::chrono::seconds(20)));

    TempFolder local;
    StubConnection connection(simulator.port);
    ASSERT_TRUE(uploadUpdater(connection, local, "2.1.0", false));
    EXPECT_EQ(readWholeFile(local.file("b.bin")), readWholeFile(simulator.storage.path + "/Updater/CurrentUpdater/b.bin"));

    Subscriber subscriber(simulator.port);
    ASSERT_TRUE(subscriber.waitForPing(10000));
    const pb::StartSystemUpdateResponse response = startUpdate(connection);
    EXPECT_EQ(pb::RESULT_OK, response.result());
    EXPECT_EQ("Installing 2.1.0", response.result_string());

    // The link is lost: server_quitting, then no ping for longer than the
    // clients' three missed periods.
    pb::ServerPublishMessage message;
    ASSERT_TRUE(subscriber.receiveMatching(message, 10000, [](const pb::ServerPublishMessage& m) {
        return m.has_server_quitting();
    }));
    EXPECT_FALSE(subscriber.receive(message, 1000));
    EXPECT_EQ("", versionOf(simulator.port));

    // It comes back on the same port with the version install.info named.
    EXPECT_EQ("2.1.0", waitForVersion(simulator.port, std::chrono::seconds(20)));
    EXPECT_TRUE(subscriber.waitForPing(10000)) << "the old subscription reconnects by itself";
}

TEST(SimulatorProcess, ADamagedUpdaterFolderIsRefusedAndTheInstrumentStays)
{
    SimulatorProcess simulator({});
    ASSERT_NE(0, simulator.port) << simulator.failure;
    TempFolder local;
    StubConnection connection(simulator.port);
    ASSERT_TRUE(uploadUpdater(connection, local, "2.1.0", true));
    const pb::StartSystemUpdateResponse response = startUpdate(connection);
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, response.result());
    EXPECT_EQ("The updater files are incomplete or damaged.", response.result_string());
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // time to go wrong: it must not restart
    EXPECT_EQ("1.0.0", waitForVersion(simulator.port, std::chrono::seconds(20)));
}

TEST(SimulatorProcess, FailurePathsComeBackWithAnotherVersionOrNever)
{
    for (bool neverReturn : {false, true})
    {
        SCOPED_TRACE(neverReturn ? "never returns" : "other version");
        SimulatorProcess simulator(neverReturn ? std::vector<std::string>{"--never-return"}
                                               : std::vector<std::string>{"--version-after-update", "1.9.9",
                                                                          "--restart-delay-ms", "500"});
        ASSERT_NE(0, simulator.port) << simulator.failure;
        TempFolder local;
        StubConnection connection(simulator.port);
        ASSERT_TRUE(uploadUpdater(connection, local, "2.1.0", false));
        ASSERT_EQ(pb::RESULT_OK, startUpdate(connection).result());
        // Gone from the old version first: silent, or already back.
        ASSERT_TRUE(TestSupport::waitFor([&] { return versionOf(simulator.port) != "1.0.0"; }, 20000));

        EXPECT_EQ(neverReturn ? "" : "1.9.9", waitForVersion(simulator.port, std::chrono::seconds(neverReturn ? 4 : 20)));
    }
}
