/*
 * Drives a simulator process from a client over RPC for the play tests. Reads of single values and
 * ids go through the digest of an object, and setValue reads that digest first to learn which kind
 * of value to send. Selecting a performance is asynchronous, so selectPerformance polls until a
 * new object is in place and answers modulated values, and tests play notes after that. Failures
 * come back as false, 0 or -1, never as exceptions of this code, so that they can be polled and
 * asserted on.
 */
#include "PlayTestSupport.h"

#include "../support/WaitFor.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "Object/ParameterValue.h"
#include "RemoteEventManager.h"
#include "RemoteSoundLibrary.h"

namespace PlaySupport
{

namespace pb = ZarvProtocolMessage;
using Calypter::VKMClient;

// The performance object itself holds no value, so readValue fails on this path; the chosen row is
// read and written through the selector below.
const char* const currentPerformance = "|Current Performance|Object";
const char* const performanceSelect = "|Current Performance|Select";

// A failed start leaves port 0 and the client is then never connected. The result of connect is
// not looked at here; ready() must be called before the session is used.
Session::Session(const std::vector<std::string>& extraArguments) : process(extraArguments)
{
    client.requestTimeoutMs = callMs;
    client.dataTimeoutMs = callMs;
    if (process.port != 0)
        client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", process.port, "");
}

// The body runs before the members are destroyed, so the client has disconnected by the time the
// process is torn down.
Session::~Session()
{
    client.disconnect();
}

// Fills why only when it returns false, and names the process failure first because without a port
// there is no connection either.
bool Session::ready(std::string& why) const
{
    if (process.port == 0)
        why = "the simulator does not serve: " + process.failure;
    else if (!client.isConnected())
        why = "the client is not connected";
    return process.port != 0 && client.isConnected();
}

// The client leaves first, then the process ends, and only then is there an exit status to read.
int Session::stop()
{
    client.disconnect();
    process.stop();
    return process.getExitStatus();
}

void PlayTest::SetUp()
{
    std::string why;
    ASSERT_TRUE(session.ready(why)) << why;
}

void DefaultPerformanceTest::SetUp()
{
    PlayTest::SetUp();
    // A failed ASSERT in PlayTest::SetUp returns from that function only, so without this check
    // the calls below would run on a session that is not ready.
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(stopStealingForLateBlocks(session.client));
    ASSERT_TRUE(selectPerformance(session.client, 0)) << "the default performance does not sound";
}

namespace
{

/** The digest of the object at path; false when the call fails or names no object. */
bool digestOf(VKMClient& client, const std::string& path, pb::GetDigestResponse& digest)
{
    pb::GetDigestRequest request;
    request.mutable_object_path()->set_path(path);
    return client.call(&pb::ObjectService_Stub::GetDigest, request, digest, callMs).isOk()
           && digest.result() == pb::RESULT_OK;
}

} // namespace

// Leaves value untouched on failure, which includes an object that exists but has no value.
bool readValue(VKMClient& client, const std::string& path, std::int64_t& value)
{
    pb::GetDigestResponse digest;
    if (!digestOf(client, path, digest) || !digest.has_value())
        return false;
    value = Calypter::ParameterValue::fromProtobuf(digest.value()).toInt64();
    return true;
}

// An unreadable meter gives -1, so waiting for 0 is not satisfied by a failed read.
std::int64_t meter(VKMClient& client, const std::string& name)
{
    std::int64_t value = -1;
    return readValue(client, "|Meters|" + name, value) ? value : -1;
}

bool setValue(VKMClient& client, const std::string& path, std::int64_t value)
{
    // In the kind of value the object holds (a 32-bit parameter takes no 64-bit value).
    pb::GetDigestResponse digest;
    if (!digestOf(client, path, digest) || !digest.has_value())
        return false;
    // Every kind but Int64 is sent as a 32-bit integer, so for those objects the value must fit in
    // 32 bits.
    const bool wide =
        Calypter::ParameterValue::fromProtobuf(digest.value()).getKind() == Calypter::ParameterValue::Int64;
    pb::SetValueRequest request;
    request.mutable_object_path()->set_path(path);
    Calypter::ParameterValue::toProtobuf(wide ? Calypter::ParameterValue(value)
                                              : Calypter::ParameterValue(static_cast<std::int32_t>(value)),
                                         *request.mutable_value());
    pb::SetValueResponse response;
    return client.call(&pb::ObjectService_Stub::SetValue, request, response, callMs).isOk()
           && response.result() == pb::RESULT_OK;
}

std::int64_t idOf(VKMClient& client, const std::string& path)
{
    pb::GetDigestResponse digest;
    return digestOf(client, path, digest) ? digest.object_id() : 0;
}

bool appendChild(VKMClient& client, const std::string& path)
{
    pb::CreateChildRequest request;
    request.mutable_object_path()->set_path(path);
    request.set_start_index(-1);
    request.set_num_objects(1);
    pb::CreateChildResponse response;
    return client.call(&pb::ObjectService_Stub::CreateChildObject, request, response, callMs).isOk()
           && response.result() == pb::RESULT_OK;
}

bool deleteChild(VKMClient& client, const std::string& path, int index)
{
    pb::DeleteChildRequest request;
    request.mutable_object_path()->set_path(path);
    request.set_start_index(index);
    request.set_num_objects(1);
    pb::DeleteChildResponse response;
    return client.call(&pb::ObjectService_Stub::DeleteChildObject, request, response, callMs).isOk()
           && response.result() == pb::RESULT_OK;
}

bool stopStealingForLateBlocks(VKMClient& client)
{
    return setValue(client, "|System Preferences|Debug Settings|Enable Reactive Stealing", 0);
}

std::int64_t selectedRow(VKMClient& client)
{
    std::int64_t row = -1;
    return readValue(client, performanceSelect, row) ? row : -1;
}

// True once the new performance answers for its sources, not merely once the selector has taken
// the row. A row that yields no performance makes this wait out waitMs and return false.
bool selectPerformance(VKMClient& client, std::int64_t rowId)
{
    // Must be read before the selector is set, to tell the old performance from the new. With 41
    // before, polls that see 41 or 0 go on waiting, and 57 moves on to readSources.
    const std::int64_t before = idOf(client, currentPerformance);
    if (!setValue(client, performanceSelect, rowId))
        return false;
    std::vector<float> values;
    return TestSupport::waitFor(
        [&]
        {
            const std::int64_t now = idOf(client, currentPerformance);
            return now != 0 && now != before && readSources(client, {gateSource}, values);
        },
        waitMs);
}

// Row id 0 in the request asks for a new record; 0 as the return value means failure.
std::int64_t storeInLibrary(VKMClient& client, const std::string& path)
{
    pb::WriteToDatabaseRequest request;
    request.mutable_object_path()->set_path(path);
    request.set_database_row_id(0);
    pb::WriteToDatabaseResponse response;
    if (!client.call(&pb::ObjectService_Stub::WriteToDatabase, request, response, callMs).isOk()
        || response.result() != pb::RESULT_OK)
        return 0;
    return response.database_row_id();
}

bool putInProgramBank(VKMClient& client, std::int64_t rowId, int number)
{
    namespace Sound = pb::SoundDatabase;
    Calypter::SoundLibraryBase::RowIds rows;
    // The range is half-open, so it holds rowId alone.
    rows.insertRange(rowId, rowId + 1);
    Sound::Record example;
    example.mutable_info()->set_is_in_program_bank(true);
    // Keeps the low seven bits: 127 stays 127, while 128 becomes 0.
    example.mutable_info()->set_bank_and_program(static_cast<std::uint32_t>(number & 0x7F));
    return client.getSoundLibrary()->updateMetadata(
        rows, {Sound::COLUMN_IS_IN_PROGRAM_BANK, Sound::COLUMN_BANK_AND_PROGRAM}, example);
}

// Values arrive in request order, but an object without a value adds none, so two paths can give
// one entry. The output vectors are replaced only on success.
bool readModulated(VKMClient& client, const std::vector<std::string>& objectPaths,
                   const std::vector<std::int32_t>& sources, std::vector<float>& objectValues,
                   std::vector<float>& sourceValues)
{
    pb::GetModulatedValuesAndSourcesRequest request;
    for (const std::string& path : objectPaths)
        request.add_object_path()->set_path(path);
    if (!sources.empty())
    {
        // Sources are read relative to the current performance, so they cannot be asked for while
        // there is none. A request for objects alone skips this lookup.
        const std::int64_t performance = idOf(client, currentPerformance);
        if (performance == 0)
            return false;
        for (const std::int32_t source : sources)
        {
            auto* specifier = request.add_mod_source_specifier();
            specifier->mutable_reference_path()->set_id(performance);
            specifier->set_mod_source(source);
        }
    }
    pb::GetModulatedValuesAndSourcesResponse response;
    if (!client.call(&pb::ObjectService_Stub::GetModulatedValuesAndSources, request, response, callMs).isOk()
        || response.result() != pb::RESULT_OK)
        return false;
    objectValues.assign(response.object_value().begin(), response.object_value().end());
    sourceValues.assign(response.mod_source_value().begin(), response.mod_source_value().end());
    return true;
}

bool readSources(VKMClient& client, const std::vector<std::int32_t>& sources, std::vector<float>& values)
{
    std::vector<float> objectValues;
    // The size check lets callers index values by the position of their source.
    return readModulated(client, {}, sources, objectValues, values) && values.size() == sources.size();
}

// True means that the event call succeeded, not that a voice sounds; tests wait on a meter for
// that. The outcome is that of the last event, so it is read before another is sent.
bool noteOn(VKMClient& client, int channel, int note, int velocity)
{
    Calypter::RemoteEventManager& events = *client.getEventManager();
    events.noteOn(channel, note, velocity);
    return events.getLastOutcome().isOk();
}

bool noteOff(VKMClient& client, int channel, int note, int velocity)
{
    Calypter::RemoteEventManager& events = *client.getEventManager();
    events.noteOff(channel, note, velocity);
    return events.getLastOutcome().isOk();
}

bool sendMidi(VKMClient& client, const std::vector<std::uint8_t>& bytes)
{
    Calypter::RemoteEventManager& events = *client.getEventManager();
    events.rawMidiMessage(bytes.data(), bytes.size());
    return events.getLastOutcome().isOk();
}

// Each meter is a call of its own, so the numbers may stem from slightly different moments; an
// unreadable one shows as -1.
std::string describeVoices(VKMClient& client)
{
    std::string text;
    for (const char* name : {"Voice Count", "Voice Vector Count", "Patch Slot Count"})
        text += std::string(text.empty() ? "" : ", ") + name + " " + std::to_string(meter(client, name));
    return text;
}

// Polls for the exact value, so one that lasts only briefly can pass unseen between two reads.
bool waitForMeter(VKMClient& client, const std::string& name, std::int64_t expected)
{
    return TestSupport::waitFor([&] { return meter(client, name) == expected; }, waitMs);
}

} // namespace PlaySupport
