// The running simulator over RPC: selecting a performance starts its blocks,
// whose cost the system meters show; the synthesizer is told running only
// once a selection has completed and blocks run; a row that does not exist
// leaves no current performance; the instrument stops cleanly while notes
// sound.
#include "../support/WaitFor.h"
#include "PlayTestSupport.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace play = PlaySupport;
namespace pb = ZarvProtocolMessage;
using PlaySupport::PlayTest;
using TestSupport::waitFor;

namespace
{

/** The system cost's meter: the block's load, peak per meter period. */
constexpr const char* totalCpuMeter = "Average Total CPU Usage";

/** The meters that the audio threads write, when the simulator renders on
    them (it says which at start). */
const char* const audioThreadMeters[] = {
    "Synthesis Thread Usage|0",
    "Synthesis Thread Usage|1",
    "Synthesis Thread Usage|2",
    "Mixer Thread Usage",
};

bool exists(Calypter::VKMClient& client, const std::string& path)
{
    return play::idOf(client, path) != 0;
}

/** Whether a client registering now is told that the synthesizer is
    unavailable; the registration is removed again. */
bool synthUnavailableToANewClient(Calypter::VKMClient& client)
{
    pb::ClientAddRequest request;
    request.set_client_name("Synth Probe");
    request.set_client_version("1.0");
    pb::ClientAddResponse response;
    EXPECT_TRUE(client.call(&pb::ClientService_Stub::Add, request, response, play::callMs).isOk());
    EXPECT_NE(0, response.client_id());
    pb::ClientRemoveRequest remove;
    remove.set_client_id(response.client_id());
    pb::ClientRemoveResponse removed;
    EXPECT_TRUE(client.call(&pb::ClientService_Stub::Remove, remove, removed, play::callMs).isOk());
    return response.synth_is_unavailable();
}

/** Counts the synth-running notifications that said running. */
struct SynthRunningCount : Calypter::Client::ConnectionListener
{
    void synthRunningChanged(Calypter::Client* client) override
    {
        if (client->synthRunning.load())
            ++running;
    }
    std::atomic<int> running{0};
};

} // namespace

TEST(PlaySynthRunning, TheSynthesizerRunsOnceASelectionHasCompletedAndBlocksRun)
{
    struct Case
    {
        const char* audio;
        bool blocksRun;
    };
    for (const Case& c : {Case{"--audio=none", false}, Case{"--audio=realtime", true}})
    {
        SCOPED_TRACE(c.audio);
        play::Session session({c.audio});
        std::string why;
        ASSERT_TRUE(session.ready(why)) << why;
        Calypter::VKMClient& client = session.client;
        SynthRunningCount count;
        client.addConnectionListener(&count);
        EXPECT_FALSE(client.synthRunning.load()) << "nothing selected yet";

        ASSERT_TRUE(play::setValue(client, play::performanceSelect, 0));
        ASSERT_TRUE(waitFor([&] { return exists(client, play::currentPerformance); }, play::waitMs))
            << "the selection never completed";
        if (c.blocksRun)
            EXPECT_TRUE(waitFor([&] { return count.running.load() > 0; }, play::waitMs))
                << "the running blocks were never announced";
        // What was published before the checkpoint has been handled after it.
        ASSERT_TRUE(client.checkpoint(play::callMs));
        EXPECT_EQ(c.blocksRun ? 1 : 0, count.running.load());
        EXPECT_EQ(c.blocksRun, client.synthRunning.load());
        EXPECT_EQ(!c.blocksRun, synthUnavailableToANewClient(client));
        client.removeConnectionListener(&count);
    }
}

TEST_F(PlayTest, SelectingTheDefaultPerformanceRunsTheEngineBlocksThatTheMetersShow)
{
    ASSERT_TRUE(exists(client(), std::string("|Meters|") + totalCpuMeter));
    for (const char* meter : audioThreadMeters)
        ASSERT_TRUE(exists(client(), std::string("|Meters|") + meter)) << meter;

    ASSERT_TRUE(play::selectPerformance(client(), 0)) << "the default performance does not sound";
    EXPECT_EQ(0, play::selectedRow(client()));

    // Two objects and one source answer two values and one, in order; the
    // performance itself has no value.
    std::vector<float> objectValues;
    std::vector<float> sourceValues;
    ASSERT_TRUE(play::readModulated(client(), {play::currentPerformance, play::performanceSelect},
                                    {play::noteNumberSource}, objectValues, sourceValues));
    ASSERT_EQ(2u, objectValues.size());
    ASSERT_EQ(1u, sourceValues.size());
    EXPECT_EQ(0.0f, objectValues[0]);

    // The meters show the cost of the blocks while they run.
    EXPECT_TRUE(waitFor([&] { return play::meter(client(), totalCpuMeter) > 0; }, play::waitMs))
        << "the system cost never showed a block's load";
    InstrumentTest::SimulatorProcess& simulator = session.process;
    ASSERT_TRUE(waitFor(
        [&] { return simulator.countEvents("audio-threads") + simulator.countEvents("audio-driver-thread") > 0; },
        play::waitMs))
        << "the simulator did not say where it renders";
    if (simulator.countEvents("audio-threads") == 0)
        return;
    for (const char* meter : audioThreadMeters)
        EXPECT_TRUE(waitFor([&] { return play::meter(client(), meter) > 0; }, play::waitMs))
            << meter << " never showed the cost of a block";
}

TEST_F(PlayTest, SelectingARowThatDoesNotExistLeavesNoCurrentPerformance)
{
    ASSERT_TRUE(play::selectPerformance(client(), 0)) << "the default performance does not sound";

    // The current performance as a record, and a copy of that record that
    // is deleted again: its row id lies within the selector's range but
    // names no row.
    const std::int64_t kept = play::storeInLibrary(client(), play::currentPerformance);
    ASSERT_GT(kept, 0);
    ASSERT_TRUE(waitFor([&] { return play::selectedRow(client()) == kept; }, play::waitMs))
        << "the selection did not follow the performance to its record";
    pb::DuplicateSoundRequest duplicate;
    duplicate.add_source_id(kept);
    pb::DuplicateSoundResponse copy;
    ASSERT_TRUE(client().call(&pb::SoundLibraryService_Stub::DuplicateSound, duplicate, copy, play::callMs).isOk());
    ASSERT_EQ(1, copy.result_id_size());
    const std::int64_t deleted = copy.result_id(0);
    ASSERT_GT(deleted, kept);
    pb::DeleteSoundRequest request;
    request.add_id_range(deleted); // [first, end)
    request.add_id_range(deleted + 1);
    pb::DeleteSoundResponse response;
    ASSERT_TRUE(client().call(&pb::SoundLibraryService_Stub::DeleteSound, request, response, play::callMs).isOk());

    ASSERT_TRUE(play::setValue(client(), play::performanceSelect, deleted));
    EXPECT_EQ(deleted, play::selectedRow(client()));
    EXPECT_TRUE(waitFor([&] { return !exists(client(), play::currentPerformance); }, play::waitMs))
        << "\"Object\" stayed after a selection of a row that does not exist";

    // The instrument takes a performance again once one that exists is chosen.
    ASSERT_TRUE(play::setValue(client(), play::performanceSelect, kept));
    EXPECT_TRUE(waitFor([&] { return exists(client(), play::currentPerformance); }, play::waitMs));
}

TEST_F(PlayTest, TheSimulatorStopsCleanlyWhileNotesSound)
{
    // Voices sound at the stop even when the machine delays the blocks.
    ASSERT_TRUE(play::stopStealingForLateBlocks(client()));
    ASSERT_TRUE(play::selectPerformance(client(), 0)) << "the default performance does not sound";
    for (int note : {48, 60, 64, 67, 72})
        ASSERT_TRUE(play::noteOn(client(), 1, note));
    ASSERT_TRUE(waitFor(
        [&]
        {
            std::vector<float> gate;
            return play::readSources(client(), {play::gateSource}, gate) && gate[0] == 1.0f;
        },
        play::waitMs))
        << "the held notes never opened the performance's gate";
    ASSERT_TRUE(play::waitForMeter(client(), "Voice Count", 5)) << play::describeVoices(client());

    EXPECT_EQ(0, session.stop()) << "256 + n: ended by signal n";
}
