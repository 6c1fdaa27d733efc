#pragma once
// A simulator process that plays, and a client of it: selects the current
// performance, sets and reads values, reads modulated values and plays notes
// through the event service.
#include "SimulatorProcess.h"

#include "../support/WaitFor.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "RemoteEventManager.h"
#include "VKMClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

namespace pb = ZarvProtocolMessage;

constexpr const char* currentPerformance = "|Current Performance|Object";
constexpr const char* performanceSelect = "|Current Performance|Select";
/** Generous bounds: CI is a loaded 2-core machine. */
constexpr int longWaitMs = 20000;

pb::ObjectPath pathOf(const std::string& path)
{
    pb::ObjectPath address;
    address.set_path(path);
    return address;
}

/** A zarv_instrument_simulator process (its blocks on the real-time audio
    driver) and one client connected to it. */
class PlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        simulator = std::make_unique<InstrumentTest::SimulatorProcess>(std::vector<std::string>());
        ASSERT_NE(0, simulator->port) << simulator->failure;
        client = std::make_unique<Calypter::VKMClient>();
        client->requestTimeoutMs = 5000;
        client->dataTimeoutMs = 10000;
        ASSERT_EQ(0, client->connect("Zarv System Updater", "1.0.3", "127.0.0.1", simulator->port, ""));
        events = std::make_unique<Calypter::RemoteEventManager>(*client);
    }

    void TearDown() override
    {
        events.reset();
        client.reset();
        simulator.reset();
    }

    pb::QueryResult setValue(const std::string& path, const pb::Value& value)
    {
        pb::SetValueRequest request;
        *request.mutable_object_path() = pathOf(path);
        *request.mutable_value() = value;
        pb::SetValueResponse response;
        if (!client->call(&pb::ObjectService_Stub::SetValue, request, response, 5000).replied())
            return pb::RESULT_GENERIC_FAILURE;
        return response.result();
    }

    pb::QueryResult setInt(const std::string& path, int value)
    {
        pb::Value v;
        v.set_int_value(value);
        return setValue(path, v);
    }

    /** Selects the performance of a sound-library row. */
    pb::QueryResult select(std::int64_t rowId)
    {
        pb::Value v;
        v.set_int_64_value(rowId);
        return setValue(performanceSelect, v);
    }

    /** The int of GetValue; -1 when the object does not answer one. */
    std::int64_t getInt(const std::string& path)
    {
        pb::GetValueRequest request;
        *request.mutable_object_path() = pathOf(path);
        pb::GetValueResponse response;
        if (!client->call(&pb::ObjectService_Stub::GetValue, request, response, 5000).replied()
            || response.result() != pb::RESULT_OK)
            return -1;
        if (response.value().has_int_64_value())
            return response.value().int_64_value();
        return response.value().int_value();
    }

    bool exists(const std::string& path)
    {
        pb::GetDigestRequest request;
        *request.mutable_object_path() = pathOf(path);
        pb::GetDigestResponse response;
        return client->call(&pb::ObjectService_Stub::GetDigest, request, response, 5000).replied()
               && response.result() == pb::RESULT_OK;
    }

    /** WriteToDatabase of the object into a new record: its row id, 0 on failure. */
    std::int64_t writeToDatabase(const std::string& path)
    {
        pb::WriteToDatabaseRequest request;
        *request.mutable_object_path() = pathOf(path);
        request.set_database_row_id(0);
        pb::WriteToDatabaseResponse response;
        if (!client->call(&pb::ObjectService_Stub::WriteToDatabase, request, response, 5000).isOk()
            || response.result() != pb::RESULT_OK)
            return 0;
        return response.database_row_id();
    }

    /** GetModulatedValuesAndSources of objects and of (reference, source id)
        pairs; result RESULT_GENERIC_FAILURE when nothing answered. */
    pb::GetModulatedValuesAndSourcesResponse modulated(const std::vector<std::string>& objects,
                                                        const std::vector<std::pair<std::string, int>>& sources)
    {
        pb::GetModulatedValuesAndSourcesRequest request;
        for (const std::string& path : objects)
            *request.add_object_path() = pathOf(path);
        for (const auto& source : sources)
        {
            auto* specifier = request.add_mod_source_specifier();
            *specifier->mutable_reference_path() = pathOf(source.first);
            specifier->set_mod_source(source.second);
        }
        pb::GetModulatedValuesAndSourcesResponse response;
        if (!client->call(&pb::ObjectService_Stub::GetModulatedValuesAndSources, request, response, 5000).replied())
            response.set_result(pb::RESULT_GENERIC_FAILURE);
        return response;
    }

    /** Selects the default performance (row 0) and waits until it sounds:
        the engine answers its modulated values. */
    void selectDefaultPerformance()
    {
        ASSERT_EQ(pb::RESULT_OK, select(0));
        ASSERT_TRUE(TestSupport::waitFor([&] { return exists(currentPerformance); }, longWaitMs))
            << "the selection never made the default performance current";
        ASSERT_TRUE(TestSupport::waitFor(
            [&] {
                const auto answer = modulated({currentPerformance}, {});
                return answer.result() == pb::RESULT_OK && answer.object_value_size() == 1;
            },
            longWaitMs))
            << "the engine never answered the performance's modulated values";
    }

    std::unique_ptr<InstrumentTest::SimulatorProcess> simulator;
    std::unique_ptr<Calypter::VKMClient> client;
    std::unique_ptr<Calypter::RemoteEventManager> events;
};

} // namespace
