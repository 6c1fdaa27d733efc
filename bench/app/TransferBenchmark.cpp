// The whole transfer of a 512 MiB update image as the updater makes it (its
// transfer pass: the updater folder deleted, the free space asked for, every
// file written in 128 KiB chunks, the update asked to start) to a simulator
// process on tcp loopback whose storage root lies on the disk of the
// temporary folder, against the RPC runtime's own throughput of blocking
// 128 KiB calls (an Echo through a stub and an rpcz server in two runtimes, as
// bench_rpcz measures it) over the same 512 MiB, in the same run. Each
// iteration runs one of each in turn, so that a change of the machine's load
// falls on both; "ratio" is the transfer's throughput over the runtime's
// (medians of the iteration), the goal at least 0.8.
//
// The image's install.info does not pass the instrument's own check, so the
// instrument answers the start of the update at once, without reading the
// payload back.
#include "ApplicationContext.h"
#include "ClientApplicationBase.h"
#include "InstallUpdateComponent.h"
#include "SystemUpdaterApplicationContext.h"
#include "UpdaterHeaderComponent.h"

#include "Client.h"
#include "SimulatorProcess.h"

#include "../../tests/support/FreePorts.h"
#include "../../tests/support/TempFolder.h"
#include "BenchGoal.h"
#include "RpczBench.rpcz.h"
#include "rpcz/rpcz.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Calypter::Common::InstallUpdateComponent;
using Clock = std::chrono::steady_clock;

constexpr std::size_t payloadBytes = std::size_t(512) << 20;
constexpr std::size_t callBytes = 128 * 1024;
const char* const damagedText = "The updater files are incomplete or damaged.";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** The update image in memory: version info, an install.info that the
    instrument's check refuses (a tab between name and checksum) and a
    payload of random bytes, stored as real images store compressed
    firmware. */
std::shared_ptr<juce::MemoryBlock> makeImage()
{
    std::string payload(payloadBytes, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < payloadBytes; i += 8)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&payload[i], &x, 8);
    }
    const std::string versionInfo =
        "<SystemUpdateVersionInfo product=\"Zarv morphline\" version=\"1.3.0\" architecture=\"cm3\"/>";
    const std::string installInfo =
        "VERSION 1.3.0\nTIME_EST 5 Minutes\npayload.bin\t0123456789abcdef0123456789abcdef\n";
    juce::ZipFile::Builder builder;
    const auto add = [&builder](const std::string& bytes, const char* name)
    {
        builder.addEntry(new juce::MemoryInputStream(bytes.data(), bytes.size(), false), 0, name,
                         juce::Time::getCurrentTime());
    };
    add(versionInfo, ".versioninfo.xml");
    add(installInfo, "install.info");
    add(payload, "payload.bin");
    auto image = std::make_shared<juce::MemoryBlock>();
    juce::MemoryOutputStream out(*image, false);
    builder.writeToStream(out, nullptr);
    out.flush();
    return image;
}

class EchoImpl : public zarv::rpcz_bench::BenchService
{
public:
    void Echo(const zarv::rpcz_bench::BenchMessage& request,
              rpcz::reply<zarv::rpcz_bench::BenchMessage> response) override
    {
        response.send(request);
    }
};

/** An rpcz server in a runtime of its own and a client runtime with a stub
    to it, as bench_rpcz makes them. */
struct RpczPair
{
    RpczPair()
        : endpoint("tcp://127.0.0.1:" + std::to_string(TestSupport::freeTcpPorts())), serverApp(options()),
          server(serverApp), clientApp(options())
    {
        server.register_service(&service);
        server.bind(endpoint);
        stub = std::make_unique<zarv::rpcz_bench::BenchService_Stub>(clientApp.create_rpc_channel(endpoint));
    }
    static rpcz::application_options options()
    {
        rpcz::application_options o;
        o.worker_threads = 3;
        return o;
    }
    std::string endpoint;
    rpcz::application serverApp;
    EchoImpl service;
    rpcz::server server;
    rpcz::application clientApp;
    std::unique_ptr<zarv::rpcz_bench::BenchService_Stub> stub;
};

/** The updater's side: an application context whose client is connected to
    the simulator with the updater's time-outs, and the install panel whose
    worker makes the transfer. */
struct Updater
{
    explicit Updater(int port)
    {
        context.initialise("Zarv System Updater", "1.0.3");
        auto* client = context.getClient();
        client->requestTimeoutMs.store(Calypter::Common::ClientApplicationBase::connectRequestTimeoutMs);
        client->dataTimeoutMs.store(Calypter::Common::ClientApplicationBase::connectDataTimeoutMs);
        connected = client->connect("Zarv System Updater", "1.0.3", "127.0.0.1", port, "") == 0;
        context.setConnected(connected);
        panel = std::make_unique<InstallUpdateComponent>(context, header);
    }
    ~Updater()
    {
        panel.reset();
        if (auto* client = context.getClient())
            client->disconnect();
    }

    Calypter::Common::SystemUpdaterApplicationContext context;
    Calypter::Common::UpdaterHeaderComponent header;
    std::unique_ptr<InstallUpdateComponent> panel;
    bool connected = false;
};

void BM_Transfer(benchmark::State& state)
{
    // Preferences in a folder of the run; the panel is never shown, so no
    // display is opened (a display server that goes away would end the run).
    TestSupport::TempFolder home("zarv-bench-transfer-home");
    ::setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
    ::setenv("DISPLAY", ":-1", 1);
    juce::ScopedJuceInitialiser_GUI gui;
    InstrumentTest::SimulatorProcess simulator({});
    if (simulator.port == 0)
        return state.SkipWithError(("no simulator: " + simulator.failure).c_str());
    const auto image = makeImage();
    Updater updater(simulator.port);
    if (!updater.connected)
        return state.SkipWithError("the updater did not connect to the simulator");
    auto& worker = updater.panel->getSystemUpdateThread();
    RpczPair rpcz;
    zarv::rpcz_bench::BenchMessage request;
    request.set_payload(std::string(callBytes, 'z'));
    zarv::rpcz_bench::BenchMessage response;
    for (int i = 0; i < 50; ++i) // warm up
        rpcz.stub->Echo(request, &response, 5000);

    std::vector<double> transferSeconds;
    std::vector<double> rpczSeconds;
    for (auto _ : state)
    {
        auto start = Clock::now();
        for (std::size_t done = 0; done < payloadBytes; done += callBytes)
            rpcz.stub->Echo(request, &response, 5000);
        rpczSeconds.push_back(secondsSince(start));

        juce::MemoryInputStream input(*image, false);
        juce::ZipFile zip(input);
        juce::String failure;
        worker.listedTotalBytes = payloadBytes;
        start = Clock::now();
        worker.transfer(failure, zip);
        const double elapsed = secondsSince(start);
        if (failure != damagedText)
            return state.SkipWithError(("the transfer failed: " + failure.toStdString()).c_str());
        const auto landed = simulator.storage.path + "/Updater/CurrentUpdater/payload.bin";
        if (juce::File(landed).getSize() != static_cast<juce::int64>(payloadBytes))
            return state.SkipWithError("the payload did not land whole");
        transferSeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    const double transfer = ZarvBench::median(transferSeconds);
    const double baseline = ZarvBench::median(rpczSeconds);
    state.counters["transfer_MB/s"] = static_cast<double>(payloadBytes) / transfer / 1e6;
    state.counters["rpcz_128k_MB/s"] = static_cast<double>(payloadBytes) / baseline / 1e6;
    state.counters["ratio"] = baseline / transfer;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payloadBytes));
}

BENCHMARK(BM_Transfer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv, {{"update_transfer/rpcz_128k", "BM_Transfer", "", ">=", 0.8}});
}
