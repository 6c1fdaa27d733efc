// The running simulator over RPC: selecting a performance starts its blocks,
// whose cost the system meters show; a row that does not exist leaves no
// current performance; the instrument stops cleanly while notes sound.
#include "PlayTestLocal.h"

#include <algorithm>
#include <string>

namespace
{

/** The system cost's meter: the block's load, peak per meter period. */
constexpr const char* totalCpuMeter = "|Meters|Average Total CPU Usage";

/** The meters that the audio threads write, when the simulator renders on
    them (it says which at start). */
const char* const audioThreadMeters[] = {
    "|Meters|Synthesis Thread Usage|0",
    "|Meters|Synthesis Thread Usage|1",
    "|Meters|Synthesis Thread Usage|2",
    "|Meters|Mixer Thread Usage",
};

} // namespace

TEST_F(PlayTest, SelectingTheDefaultPerformanceRunsTheEngineBlocksThatTheMetersShow)
{
    ASSERT_TRUE(exists(totalCpuMeter));
    for (const char* meter : audioThreadMeters)
        ASSERT_TRUE(exists(meter)) << meter;

    selectDefaultPerformance();
    EXPECT_EQ(0, getInt(performanceSelect));

    // Two objects and one source answer two values and one, in order; the
    // performance itself has no value.
    const auto answer = modulated({currentPerformance, "|Current Performance|Select"}, {{currentPerformance, 255}}); // "Note Number"
    ASSERT_EQ(pb::RESULT_OK, answer.result());
    ASSERT_EQ(2, answer.object_value_size());
    ASSERT_EQ(1, answer.mod_source_value_size());
    EXPECT_EQ(0.0f, answer.object_value(0));

    // The meters show the cost of the blocks while they run.
    EXPECT_TRUE(TestSupport::waitFor([&] { return getInt(totalCpuMeter) > 0; }, longWaitMs))
        << "the system cost never showed a block's load";
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            return simulator->countEvents("audio-threads") + simulator->countEvents("audio-driver-thread") > 0;
        },
        longWaitMs))
        << "the simulator did not say where it renders";
    if (simulator->countEvents("audio-threads") == 0)
        return;
    for (const char* meter : audioThreadMeters)
        EXPECT_TRUE(TestSupport::waitFor([&] { return getInt(meter) > 0; }, longWaitMs))
            << meter << " never showed the cost of a block";
}

TEST_F(PlayTest, SelectingARowThatDoesNotExistLeavesNoCurrentPerformance)
{
    selectDefaultPerformance();

    // The current performance as a record, and a copy of that record that
    // is deleted again: its row id lies within the selector's range but
    // names no row.
    const std::int64_t kept = writeToDatabase(currentPerformance);
    ASSERT_GT(kept, 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return getInt(performanceSelect) == kept; }, longWaitMs))
        << "the selection did not follow the performance to its record";
    pb::DuplicateSoundRequest duplicate;
    duplicate.add_source_id(kept);
    pb::DuplicateSoundResponse copy;
    ASSERT_TRUE(client->call(&pb::SoundLibraryService_Stub::DuplicateSound, duplicate, copy, 5000).isOk());
    ASSERT_EQ(1, copy.result_id_size());
    const std::int64_t deleted = copy.result_id(0);
    ASSERT_GT(deleted, kept);
    pb::DeleteSoundRequest request;
    request.add_id_range(deleted); // [first, end)
    request.add_id_range(deleted + 1);
    pb::DeleteSoundResponse response;
    ASSERT_TRUE(client->call(&pb::SoundLibraryService_Stub::DeleteSound, request, response, 5000).isOk());

    ASSERT_EQ(pb::RESULT_OK, select(deleted));
    EXPECT_EQ(deleted, getInt(performanceSelect));
    EXPECT_TRUE(TestSupport::waitFor([&] { return !exists(currentPerformance); }, longWaitMs))
        << "\"Object\" stayed after a selection of a row that does not exist";

    // The instrument takes a performance again once one that exists is chosen.
    ASSERT_EQ(pb::RESULT_OK, select(kept));
    EXPECT_TRUE(TestSupport::waitFor([&] { return exists(currentPerformance); }, longWaitMs));
}

TEST_F(PlayTest, TheSimulatorStopsCleanlyWhileNotesSound)
{
    selectDefaultPerformance();
    for (int note : {48, 60, 64, 67, 72})
        events->noteOn(1, note, 100);
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            const auto answer = modulated({}, {{currentPerformance, 249}}); // "Gate"
            return answer.result() == pb::RESULT_OK && answer.mod_source_value_size() == 1
                   && answer.mod_source_value(0) == 1.0f;
        },
        longWaitMs))
        << "the held notes never opened the performance's gate";

    events.reset();
    client.reset();
    simulator->stop();
    EXPECT_EQ(0, simulator->getExitStatus()) << "256 + n: ended by signal n";
}
