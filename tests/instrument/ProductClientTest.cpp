// The product-service client against the framework's server with a product
// service of the test's own.
#include "CommonProductClient.h"
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"

#include "Products/Common/MainLib/CommonProductMessages.rpcz.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace Calypter;
using namespace Calypter::CommonProduct;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace productPb = ZarvProtocolMessage::CommonProduct;

namespace
{

/** Records the randomise requests; answers lane status with a chosen number
    of value lanes, EQ with a chosen number of bands, and the sample memory
    with a chosen value, or drops that reply (an error for the caller). */
class TestProductService : public productPb::ProductService
{
public:
    // A request is recorded even when failRandomize turns the answer into a failure, so a test can
    // check what was sent apart from how it was answered.
    void Randomize(const productPb::RandomizeRequest& request, rpcz::reply<productPb::RandomizeResponse> reply) override
    {
        {
            // The request is stored before the reply goes out, so takeRandomizes finds it once the
            // call has returned; the inner block frees the lock before sending.
            std::lock_guard<std::mutex> guard(lock);
            randomizes.push_back(request);
        }
        productPb::RandomizeResponse response;
        // The failure travels inside a normal response, unlike the dropped reply in
        // GetUserSampleBankMemory, where the caller gets an error and no message.
        response.set_result(failRandomize ? ZarvProtocolMessage::RESULT_GENERIC_FAILURE : ZarvProtocolMessage::RESULT_OK);
        reply.send(response);
    }
    void GetPatchSequencerLaneStatus(const productPb::GetPatchSequencerLaneStatusRequest&,
                                     rpcz::reply<productPb::GetPatchSequencerLaneStatusResponse> reply) override
    {
        productPb::GetPatchSequencerLaneStatusResponse response;
        // Each lane gets its own numbers so that mixed-up lanes show: with six lanes the step
        // counts run from 10 to 15 and the loop ends from 20 to 25.
        for (int i = 0; i < valueLanes.load(); ++i)
        {
            auto* lane = response.add_value_lane_status();
            lane->set_num_steps(10 + i);
            lane->set_loop_end_step(20 + i);
        }
        // The master lane's own status is left absent while its duration is sent, which is why the
        // lane test expects 0 steps but 42.5 percent there.
        response.mutable_timing_lane_status()->set_current_seq_control_step(3);
        response.set_master_duration_percent_complete(42.5f);
        reply.send(response);
    }
    void GetMasterEQCoeffs(const productPb::GetMasterEQCoeffsRequest&, rpcz::reply<productPb::GetMasterEQCoeffsResponse> reply) override
    {
        productPb::GetMasterEQCoeffsResponse response;
        for (int i = 0; i < bands.load(); ++i)
        {
            auto* band = response.add_band();
            band->set_b0(1.0f + static_cast<float>(i));
            band->set_a2(-0.5f);
        }
        reply.send(response);
    }
    void GetUserSampleBankMemory(const productPb::GetUserSampleBankMemoryRequest&,
                                 rpcz::reply<productPb::GetUserSampleBankMemoryResponse> reply) override
    {
        if (dropMemoryReply)
            return; // the dropped handle answers an error
        productPb::GetUserSampleBankMemoryResponse response;
        response.set_memory_bytes(memoryBytes.load());
        reply.send(response);
    }

    std::vector<productPb::RandomizeRequest> takeRandomizes()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<productPb::RandomizeRequest> taken;
        // The swap empties the record under the lock, so the next call returns only requests that
        // arrived later.
        taken.swap(randomizes);
        return taken;
    }

    // These are atomic because a test changes them while the server's threads may read them in the
    // handlers.
    std::atomic<bool> failRandomize { false };
    std::atomic<int> valueLanes { 6 };
    std::atomic<int> bands { 4 };
    std::atomic<int> memoryBytes { 0 };
    std::atomic<bool> dropMemoryReply { false };

private:
    std::mutex lock;
    std::vector<productPb::RandomizeRequest> randomizes;
};

class ProductClientTest : public ::testing::Test
{
protected:
    ProductClientTest()
    {
        InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        // The pointer is set only when the simulator calls this function, so the tests touch
        // service after the server has started.
        options.extraServices = [this](Server&) {
            service = new TestProductService();
            return std::vector<rpcz::service*> { service };
        };
        simulator.reset(new InstrumentSimulator(options));
    }

    void SetUp() override { ASSERT_TRUE(simulator->start()); }

    int connect() { return client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", simulator->getPort(), ""); }

    // Members are destroyed in reverse order: the client first, then the simulator, and the
    // storage folder last, so the folder outlives the server that uses it.
    TempFolder storage;
    TestProductService* service = nullptr; // owned by the server
    std::unique_ptr<InstrumentSimulator> simulator;
    CommonProductClient client;
};

} // namespace

TEST_F(ProductClientTest, RandomiseTargetsSendTheirScopeAndTheCallbackAlwaysRuns)
{
    using Request = productPb::RandomizeRequest;
    // Targets 6 to 8 share one scope and differ in the index, 0 to 2; 9, 13 and -1 expect the same
    // scope as target 0.
    const struct
    {
        int target;
        Request::Scope scope;
        int scopeIndex;
    } cases[] = {
        { 0, Request::SCOPE_PERFORMANCE, 0 },
        { 1, Request::SCOPE_PROGRAM_SELECT, 0 },
        { 2, Request::SCOPE_PROGRAM_SELECT_AND_EFFECTS, 0 },
        { 3, Request::SCOPE_PERFORMANCE_MOD_KNOBS, 0 },
        { 4, Request::SCOPE_ARPEGGIATOR, 0 },
        { 5, Request::SCOPE_ALL_EFFECTS, 0 },
        { 6, Request::SCOPE_EFFECT, 0 },
        { 7, Request::SCOPE_EFFECT, 1 },
        { 8, Request::SCOPE_EFFECT, 2 },
        { 9, Request::SCOPE_PERFORMANCE, 0 },
        { 10, Request::SCOPE_FILTER, 0 },
        { 11, Request::SCOPE_PITCH, 0 },
        { 12, Request::SCOPE_AMP, 0 },
        { 13, Request::SCOPE_PERFORMANCE, 0 },
        { -1, Request::SCOPE_PERFORMANCE, 0 },
    };

    // The count is read straight after the calls, so the test also requires the callback to have
    // run by the time randomize returns.
    int done = 0;
    client.randomize(3, 1, 50.0f, 50.0f, true, 100.0f, [&done] { ++done; });
    EXPECT_EQ(1, done) << "also before any connection";
    client.randomize(3, 1, 50.0f, 50.0f, true, 100.0f, nullptr);

    ASSERT_EQ(0, connect());
    service->failRandomize = true;
    for (const auto& c : cases)
    {
        RandomizerBase& randomizer = client;
        randomizer.randomize(c.target, 2, 25.0f, 75.0f, true, 150.0f, [&done] { ++done; });
    }
    // One comes from the call before connecting and one from each of the 15 cases; the call with a
    // null callback adds nothing.
    EXPECT_EQ(1 + 15, done) << "after failed calls too";

    const auto sent = service->takeRandomizes();
    // The two calls made before connecting must not show up here. Stopping on a wrong size also
    // keeps the loop from indexing past the end of cases.
    ASSERT_EQ(15u, sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE("target " + std::to_string(cases[i].target));
        EXPECT_EQ(cases[i].scope, sent[i].scope());
        EXPECT_EQ(cases[i].scopeIndex, sent[i].scope_index());
        EXPECT_EQ(2, sent[i].layer_index());
        EXPECT_FLOAT_EQ(25.0f, sent[i].fx_mod_knob_values_scale_percent());
        EXPECT_FLOAT_EQ(75.0f, sent[i].modulation_intensities_scale_percent());
        EXPECT_TRUE(sent[i].randomize_fx_enables());
        EXPECT_FLOAT_EQ(150.0f, sent[i].speed_scale_percent());
    }
}

TEST_F(ProductClientTest, LaneStatusNeedsExactlySixValueLanesAndEqFourBands)
{
    CommonProductClient::SequencerStatus status;
    // The service never sends -7, so finding it again after a refused answer proves that the
    // client wrote nothing into this field.
    status.lanes[0].numSteps = -7;
    EXPECT_FALSE(client.getPatchSequencerLaneStatus(status, 0, false)) << "never connected";
    ASSERT_EQ(0, connect());

    // One lane too few and one too many, so that a check for a minimum alone would not pass.
    for (const int lanes : { 5, 7 })
    {
        service->valueLanes = lanes;
        EXPECT_FALSE(client.getPatchSequencerLaneStatus(status, 0, true)) << lanes << " lanes";
        EXPECT_EQ(-7, status.lanes[0].numSteps) << "untouched";
    }
    service->valueLanes = 6;
    ASSERT_TRUE(client.getPatchSequencerLaneStatus(status, 0, true));
    EXPECT_EQ(10, status.lanes[0].numSteps);
    // The last of the six lanes has index 5, and the service gives it a loop end of 20 + 5 = 25.
    EXPECT_EQ(25, status.lanes[5].loopEndStep);
    EXPECT_EQ(0, status.lanes[CommonProductClient::SequencerStatus::masterLane].numSteps) << "absent: all 0";
    EXPECT_FLOAT_EQ(42.5f,
                    status.lanes[CommonProductClient::SequencerStatus::masterLane].masterDurationPercentComplete);
    EXPECT_EQ(3, status.lanes[CommonProductClient::SequencerStatus::timingLane].currentSeqControlStep);

    CommonProductClient::EqBand bands[CommonProductClient::numEqBands];
    bands[0].b0 = 9.0f;
    service->bands = 3;
    EXPECT_FALSE(client.getMasterEQCoeffs(bands));
    EXPECT_FLOAT_EQ(9.0f, bands[0].b0) << "untouched";
    // Unlike the lanes, a surplus is accepted: of five bands the first four are taken, so bands[3]
    // holds b0 = 1 + 3 = 4.
    service->bands = 5;
    ASSERT_TRUE(client.getMasterEQCoeffs(bands));
    EXPECT_FLOAT_EQ(1.0f, bands[0].b0);
    EXPECT_FLOAT_EQ(4.0f, bands[3].b0);
    EXPECT_FLOAT_EQ(-0.5f, bands[3].a2);
}

TEST_F(ProductClientTest, SampleMemoryIsZeroWithoutAnAnswer)
{
    EXPECT_EQ(0, client.getUserSampleBankMemory()) << "never connected";
    ASSERT_EQ(0, connect());
    service->memoryBytes = 123456;
    EXPECT_EQ(123456, client.getUserSampleBankMemory());
    service->memoryBytes = 0;
    EXPECT_EQ(0, client.getUserSampleBankMemory());
    // A non-zero value is set first, so the 0 below can come only from the dropped reply and not
    // from a real answer of 0.
    service->memoryBytes = 5;
    service->dropMemoryReply = true;
    EXPECT_EQ(0, client.getUserSampleBankMemory());
    int32_t layer = 17;
    EXPECT_FALSE(client.getSelectedLayer(layer)) << "the test service leaves it unimplemented";
    EXPECT_EQ(17, layer);
}

TEST_F(ProductClientTest, EachConnectBringsItsOwnStubAndTheOldOneGoes)
{
    ASSERT_EQ(0, connect());
    // A weak pointer is needed here: a shared one would itself keep the first connection alive,
    // and it could never expire.
    std::weak_ptr<ClientConnection> first = client.getConnection();
    ASSERT_TRUE(client.getConnection()->hasStub<productPb::ProductService_Stub>());

    ASSERT_EQ(0, connect());
    EXPECT_TRUE(first.expired()) << "the old stub and its channel are gone";
    ASSERT_TRUE(client.getConnection()->hasStub<productPb::ProductService_Stub>());
    // The same service object answers over the new connection, as only the client reconnected and
    // the server kept running.
    service->memoryBytes = 77;
    EXPECT_EQ(77, client.getUserSampleBankMemory());
}
