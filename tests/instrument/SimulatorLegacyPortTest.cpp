// The simulator's legacy upload service: the port it names, a second
// simulator on a held port, and the fixed default port.
#include "SimulatorProcess.h"
#include "InstrumentTestSupport.h"
#include "LegacyUploadClient.h"

#include "../support/FreePorts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace InstrumentTest;

TEST(SimulatorProcess, ItNamesThePortOfItsLegacyUploadServiceAndServesThere)
{
    // A port claimed for this test, and one the OS hands out (the tests' default).
    const int claimed = TestSupport::freeTcpPorts();
    for (const int asked : {claimed, 0})
    {
        SimulatorProcess simulator({"--legacy-pcm-port", std::to_string(asked)});
        ASSERT_NE(0, simulator.port) << simulator.failure;
        ASSERT_NE(0, simulator.legacyPcmPort) << "no \"LEGACY <port>\" line";
        if (asked != 0)
            EXPECT_EQ(asked, simulator.legacyPcmPort);
        LegacyUpload::LegacyClient sender(simulator.legacyPcmPort);
        EXPECT_EQ("200 OK", sender.command("VERS 102"));
        EXPECT_EQ("220 Session complete", sender.command("DONE"));
    }
}

namespace
{

/** Starts a second simulator whose legacy upload port is legacyArguments'
    (none: the default) while a first one serves it: it must name the port and
    the option that picks another, and exit non-zero. */
void expectTheSecondOnThePortToExit(const std::vector<std::string>& legacyArguments, int port)
{
    TestSupport::TempFolder storage("zarv-instrument-second", true);
    std::vector<std::string> arguments{"--storage", storage.path, "--bind", "127.0.0.1"};
    arguments.insert(arguments.end(), legacyArguments.begin(), legacyArguments.end());
    std::string errors;
    const int status = SimulatorProcess::runUntilExit(arguments, &errors);
    EXPECT_NE(0, status) << "a second simulator started on legacy port " << port;
    EXPECT_LT(status, 256) << "it ended by a signal, not by itself";
    EXPECT_NE(std::string::npos, errors.find("port " + std::to_string(port))) << errors;
    EXPECT_NE(std::string::npos, errors.find("--legacy-pcm-port")) << errors;
}

/** Whether the simulator answers a legacy upload session on the port. */
bool servesLegacyUploads(int port)
{
    LegacyUpload::LegacyClient sender(port);
    return sender.command("VERS 102") == "200 OK" && sender.command("DONE") == "220 Session complete";
}

} // namespace

TEST(SimulatorProcess, ASecondSimulatorOnTheSameLegacyPortSaysSoAndExits)
{
    const int claimed = TestSupport::freeTcpPorts();
    SimulatorProcess first({"--legacy-pcm-port", std::to_string(claimed)});
    ASSERT_NE(0, first.port) << first.failure;
    ASSERT_EQ(claimed, first.legacyPcmPort);

    expectTheSecondOnThePortToExit({"--legacy-pcm-port", std::to_string(claimed)}, claimed);
    // Every upload still reaches the first one.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(servesLegacyUploads(claimed)) << "connection " << i;
    EXPECT_TRUE(first.isRunning());
}

TEST(SimulatorProcess, ItServesLegacyUploadsOnTheirFixedPortByDefault)
{
    constexpr int fixedPort = 9876;
    if (!TestSupport::tcpPortIsFree(fixedPort) || !TestSupport::claimTcpPort(fixedPort))
        GTEST_SKIP() << "port " << fixedPort << " is held by another program";
    SimulatorProcess simulator({}, "127.0.0.1", Poco::Process::Env(), SimulatorProcess::LegacyPort::simulatorDefault);
    ASSERT_NE(0, simulator.port) << simulator.failure;
    EXPECT_EQ(fixedPort, simulator.legacyPcmPort);
    EXPECT_TRUE(servesLegacyUploads(fixedPort));

    expectTheSecondOnThePortToExit({}, fixedPort);
    EXPECT_TRUE(servesLegacyUploads(fixedPort));
}
