// Byte-exact encodings of the wire schema and the parser behaviour that peers
// rely on (UTF-8 checks, unknown fields, open enums, packed/unpacked input).

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/EventMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ObjectPath.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoStatus.pb.h"
#include "Database/SoundDatabase.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Parameter/Value.pb.h"
#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"

namespace {

namespace zpm = ZarvProtocolMessage;
namespace cp = ZarvProtocolMessage::CommonProduct;
namespace sdb = ZarvProtocolMessage::SoundDatabase;
using google::protobuf::Message;

// Takes ints so that hex literals and character literals can be mixed in one list, as in {0x12,
// 0x01, '|'}. Each value is cut to its low eight bits, so entries should lie in 0 to 255. Zero
// bytes are kept, because the string is built by length and not from a C string.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(static_cast<uint8_t>(v)));
    return out;
}

// Renders bytes as spaced pairs of upper-case digits, so {0xC2, 0x25} becomes "C2 25" and empty
// input stays empty. The tests compare these strings so that a mismatch prints readable bytes.
std::string hex(const std::string& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable has to be unsigned. With a signed char, 0xC2 would be negative and the
    // shift below would index outside the digit table.
    for (unsigned char c : data) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// One row of the encoding table. It holds a factory and not a message, because test parameters
// must be copyable while a unique_ptr is not, and because the rows build different message types.
struct EncodingCase {
    const char* name;
    std::function<std::unique_ptr<Message>()> build;
    std::string expected;
};

// GoogleTest finds this overload through the namespace of EncodingCase and uses it to print the
// parameter by its name instead of dumping the bytes of the struct.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

// T cannot be deduced from a lambda, so each caller names it. That also fixes the type behind the
// lambda's auto& parameter when it is converted to std::function<void(T&)>.
template <typename T>
std::function<std::unique_ptr<Message>()> make(std::function<void(T&)> fill)
{
    // Captures fill by value, because the returned function runs long after make() and its
    // argument are gone. Each call builds a new, independent message.
    return [fill] {
        auto m = std::make_unique<T>();
        fill(*m);
        return std::unique_ptr<Message>(std::move(m));
    };
}

// Expected bytes are written by hand, so the serializer is never checked against its own output. A
// tag is the field number times 8 plus the wire type, itself stored as a varint: field 1 as varint
// is 0x08, field 11 with a length is 11 * 8 + 2 = 0x5A. Known fields come out in number order,
// whatever order the setters ran in.
std::vector<EncodingCase> encodingCases()
{
    return {
        // Notification envelopes.
        {"ping", make<zpm::ServerPublishMessage>([](auto& m) {
             m.set_object_id(1);
             // Calling the mutable accessor is enough to select the case. The empty message is
             // still written, as its tag 0x5A and length 0.
             m.mutable_server_ping();
         }),
         bytes({0x08, 0x01, 0x5A, 0x00})},
        {"server_quitting", make<zpm::ServerPublishMessage>([](auto& m) {
             m.set_object_id(1);
             m.mutable_server_quitting();
         }),
         bytes({0x08, 0x01, 0x52, 0x00})},
        {"checkpoint 0", make<zpm::ServerPublishMessage>([](auto& m) {
             m.set_object_id(1);
             // The id equals its default, so the payload is empty, yet the case itself is still
             // sent. The tag C2 25 decodes as 0x42 + 37 * 128 = 4802 = 600 * 8 + 2, which is field
             // 600.
             m.mutable_checkpoint()->set_checkpoint_id(0);
         }),
         bytes({0x08, 0x01, 0xC2, 0x25, 0x00})},
        {"checkpoint 5", make<zpm::ServerPublishMessage>([](auto& m) {
             m.set_object_id(1);
             // A non-zero id adds the inner pair 08 05, so the payload length becomes 2.
             m.mutable_checkpoint()->set_checkpoint_id(5);
         }),
         bytes({0x08, 0x01, 0xC2, 0x25, 0x02, 0x08, 0x05})},
        {"synth running true", make<zpm::ServerPublishMessage>([](auto& m) {
             m.set_object_id(1);
             m.mutable_synth_running_changed()->set_running(true);
         }),
         bytes({0x08, 0x01, 0xCA, 0x25, 0x02, 0x08, 0x01})},
        {"synth running false", make<zpm::ServerPublishMessage>([](auto& m) {
             m.set_object_id(1);
             // False is the default and leaves no inner bytes, so a receiver must read an empty
             // payload under field 601 as "not running" and not as missing data.
             m.mutable_synth_running_changed()->set_running(false);
         }),
         bytes({0x08, 0x01, 0xCA, 0x25, 0x00})},
        {"object_id 0 is not written", make<zpm::ServerPublishMessage>([](auto& m) {
             // A plain proto3 scalar that holds zero is dropped, so the output starts directly
             // with the tag of field 20, A2 01.
             m.set_object_id(0);
             m.mutable_object_deleted();
         }),
         bytes({0xA2, 0x01, 0x00})},
        {"child deleted is field 62", make<zpm::ServerPublishMessage>([](auto& m) {
             m.set_object_id(2);
             // F2 03 is 0x72 + 3 * 128 = 498 = 62 * 8 + 2. The inner count sits in field 2, hence
             // 10 01.
             m.mutable_object_child_deleted()->set_num_objects(1);
         }),
         bytes({0x08, 0x02, 0xF2, 0x03, 0x02, 0x10, 0x01})},
        {"child rearranged is field 64", make<zpm::ServerPublishMessage>([](auto& m) {
             m.set_object_id(2);
             m.mutable_object_child_rearranged();
         }),
         bytes({0x08, 0x02, 0x82, 0x04, 0x00})},

        // Shared value types.
        {"ObjectPath id 0", make<zpm::ObjectPath>([](auto& m) { m.set_id(0); }), bytes({0x08, 0x00})},
        {"ObjectPath empty", make<zpm::ObjectPath>([](auto&) {}), ""},
        {"ObjectPath root", make<zpm::ObjectPath>([](auto& m) { m.set_path("|"); }), bytes({0x12, 0x01, 0x7C})},
        {"Value int -1 zigzag", make<zpm::Value>([](auto& m) { m.set_int_value(-1); }), bytes({0x10, 0x01})},
        {"Value int64 -1 zigzag", make<zpm::Value>([](auto& m) { m.set_int_64_value(-1); }), bytes({0x18, 0x01})},
        {"Value null", make<zpm::Value>([](auto& m) { m.set_null_value(0); }), bytes({0x08, 0x00})},
        {"ObjectInfo created time is fixed64", make<zpm::ObjectInfo>([](auto& m) { m.set_created_unix_time(1); }),
         bytes({0x51, 0x01, 0, 0, 0, 0, 0, 0, 0})},
        {"ObjectInfo two-byte tag", make<zpm::ObjectInfo>([](auto& m) { m.set_index_in_collection(1); }),
         bytes({0x88, 0x01, 0x01})},
        {"ObjectInfo genres in order", make<zpm::ObjectInfo>([](auto& m) {
             // Strings cannot be packed, so each element repeats the tag 0x22 with its own length,
             // and the order of the add calls is the order on the wire.
             m.add_genre("a");
             m.add_genre("b");
             m.add_genre("c");
         }),
         bytes({0x22, 0x01, 'a', 0x22, 0x01, 'b', 0x22, 0x01, 'c'})},
        {"ObjectInfo colour keeps top bit", make<zpm::ObjectInfo>([](auto& m) { m.set_color_ahsv(0x80000000u); }),
         bytes({0xA0, 0x01, 0x80, 0x80, 0x80, 0x80, 0x08})},

        // Client service.
        {"ClientAddResponse writes 3 before 4", make<zpm::ClientAddResponse>([](auto& m) {
             // Field 4 is set before field 3 on purpose: the bytes must still start with 18 01,
             // the flag in field 3.
             m.set_rejection_reason("x");
             m.set_synth_is_unavailable(true);
         }),
         bytes({0x18, 0x01, 0x22, 0x01, 'x'})},
        {"ClientIdentifyServerResponse writes 3 before 4", make<zpm::ClientIdentifyServerResponse>([](auto& m) {
             m.set_api_version(1);
             m.set_product_name_code("Q");
         }),
         bytes({0x1A, 0x01, 'Q', 0x20, 0x01})},
        {"CheckpointResponse id 0 is empty", make<zpm::CheckpointResponse>([](auto& m) { m.set_checkpoint_id(0); }), ""},
        {"SetDateTimeRequest", make<zpm::SetDateTimeRequest>([](auto& m) {
             // 2024 needs two varint bytes, low seven bits first: 0xE8 carries 104 and 0x0F
             // carries 15 * 128 = 1920. The other values are below 128 and take one byte each.
             m.set_year(2024);
             m.set_month(2);
             m.set_day(5);
             m.set_hour(14);
             m.set_minute(7);
             m.set_second(9);
         }),
         bytes({0x08, 0xE8, 0x0F, 0x10, 0x02, 0x18, 0x05, 0x20, 0x0E, 0x28, 0x07, 0x30, 0x09})},

        // File-system service.
        {"WriteFileResponse OK is empty", make<zpm::WriteFileResponse>([](auto&) {}), ""},
        {"FileNode writes children before size", make<zpm::GetFileListResponse_FileNode>([](auto& m) {
             m.set_name("/a");
             m.set_is_folder(true);
             m.set_size_bytes(7);
             // The child sets only its name, so it encodes to 0A 04 plus four characters. Those
             // six bytes give the length 06 after the tag 1A, and the parent's size in field 4
             // follows them.
             m.add_child_node()->set_name("/a/b");
         }),
         bytes({0x0A, 0x02, '/', 'a', 0x10, 0x01, 0x1A, 0x06, 0x0A, 0x04, '/', 'a', '/', 'b', 0x20, 0x07})},
        {"DeleteFileRequest override is field 3", make<zpm::DeleteFileRequest>([](auto& m) {
             m.set_recursive(true);
             m.set_override_path_safety_checks("k");
         }),
         bytes({0x10, 0x01, 0x1A, 0x01, 'k'})},
        {"WriteFileRequest override is field 4", make<zpm::WriteFileRequest>([](auto& m) {
             // 131072 is 2 to the 17th. Its varint has two empty groups of seven bits and then 8,
             // since 8 * 2^14 = 131072, which gives 80 80 08.
             m.set_file_offset_bytes(131072);
             m.set_override_path_safety_checks("k");
         }),
         bytes({0x10, 0x80, 0x80, 0x08, 0x22, 0x01, 'k'})},

        // Event service.
        {"NoteOnRequest(1, 60, 100)", make<zpm::NoteOnRequest>([](auto& m) {
             m.set_channel(1);
             m.set_note(60);
             m.set_velocity(100);
         }),
         bytes({0x08, 0x01, 0x10, 0x3C, 0x18, 0x64})},
        {"RawMidiMessageRequest empty", make<zpm::RawMidiMessageRequest>([](auto&) {}), ""},

        // Product service.
        {"RebootRequest empty", make<cp::RebootRequest>([](auto&) {}), ""},
        {"RebootResponse OK empty", make<cp::RebootResponse>([](auto&) {}), ""},
        {"ShowPopupMessage time_ms -1 is ten bytes", make<cp::ShowPopupMessageRequest>([](auto& m) {
             // The field is a plain signed varint without zigzag, so -1 is extended to 64 bits and
             // takes nine FF bytes and a final 01. The zigzag fields of Value above encode -1 in a
             // single byte.
             m.set_time_ms(-1);
         }),
         bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"GetAnimationValuesRequest layer_index packed", make<cp::GetAnimationValuesRequest>([](auto& m) {
             // Zero is dropped for a single scalar but kept as a list element, so the packed block
             // has length 2 and holds 00 03.
             m.add_layer_index(0);
             m.add_layer_index(3);
         }),
         bytes({0x0A, 0x02, 0x00, 0x03})},
        {"GetAnimationValuesRequest embedded request is field 3", make<cp::GetAnimationValuesRequest>([](auto& m) {
             m.mutable_modulated_values_and_sources_request();
         }),
         bytes({0x1A, 0x00})},
        {"GetAnimationValuesResponse peaks under 7 and 8", make<cp::GetAnimationValuesResponse>([](auto& m) {
             // Both messages are empty, so only the tags matter: 0x3A is 7 * 8 + 2 and 0x42 is 8 *
             // 8 + 2.
             m.mutable_reverb_peak_values();
             m.mutable_performance_peak_values();
         }),
         bytes({0x3A, 0x00, 0x42, 0x00})},
        {"LayerValues sequence_status is field 5", make<cp::GetAnimationValuesResponse_LayerValues>([](auto& m) {
             m.mutable_sequence_status();
         }),
         bytes({0x2A, 0x00})},

        // Object service.
        {"GetValueResponse int 5", make<zpm::GetValueResponse>([](auto& m) { m.mutable_value()->set_int_value(5); }),
         bytes({0x0A, 0x02, 0x10, 0x0A})},
        {"GetValueResponse no object", make<zpm::GetValueResponse>([](auto& m) {
             m.set_result(zpm::RESULT_NO_OBJECT);
         }),
         bytes({0x10, 0x01})},
        {"GetValueResponse null value", make<zpm::GetValueResponse>([](auto& m) {
             // The null member is written even though its value is 0, which lets a reader tell a
             // null value from a Value with nothing set.
             m.mutable_value()->set_null_value(0);
         }),
         bytes({0x0A, 0x02, 0x08, 0x00})},
        {"RearrangeChildRequest", make<zpm::RearrangeChildRequest>([](auto& m) {
             // The index list is packed under field 2 in the order given, with the 0 in the middle
             // kept. Sorting or dropping it would change the requested arrangement.
             m.mutable_object_path()->set_id(7);
             m.add_index(2);
             m.add_index(0);
             m.add_index(1);
         }),
         bytes({0x0A, 0x02, 0x08, 0x07, 0x12, 0x03, 0x02, 0x00, 0x01})},
        {"GetProgramFromPoolResponse", make<zpm::GetProgramFromPoolResponse>([](auto& m) {
             // The result is field 1 here, while GetValueResponse carries it in field 2, so the
             // same enum value gives 08 01 instead of 10 01.
             m.set_result(zpm::RESULT_NO_OBJECT);
         }),
         bytes({0x08, 0x01})},
        {"object_value packed float", make<zpm::GetModulatedValuesAndSourcesResponse>([](auto& m) {
             // Packed floats are four bytes each, little-endian. 0.5 is 0x3F000000, so the 3F
             // comes last.
             m.add_object_value(0.5f);
         }),
         bytes({0x12, 0x04, 0x00, 0x00, 0x00, 0x3F})},
        {"GetDigestResponse value_as_text written last", make<zpm::GetDigestResponse>([](auto& m) {
             // Set in reverse order again: full_path is field 21 (AA 01) and value_as_text is
             // field 22 (B2 01).
             m.set_value_as_text("t");
             m.set_full_path("|p");
         }),
         bytes({0xAA, 0x01, 0x02, '|', 'p', 0xB2, 0x01, 0x01, 't'})},
        {"SetValueByRelativeSteps step -1", make<zpm::SetValueByRelativeStepsRequest>([](auto& m) {
             // Like time_ms above, a negative step takes the ten-byte varint form.
             m.set_step(-1);
         }),
         bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},

        // Sound database record.
        {"Record id only", make<sdb::Record>([](auto& m) { m.set_id(3); }), bytes({0x08, 0x03})},
        {"Record reference_id packed", make<sdb::Record>([](auto& m) {
             m.add_reference_id(1);
             m.add_reference_id(2);
         }),
         bytes({0x22, 0x02, 0x01, 0x02})},
    };
}

class WireEncoding : public ::testing::TestWithParam<EncodingCase> {};

// Checks both directions for each row: the built message must produce the expected bytes, and
// those bytes must parse into a message that serializes and prints the same way.
TEST_P(WireEncoding, SerializesExactlyAndParsesBack)
{
    const EncodingCase& c = GetParam();
    std::unique_ptr<Message> original = c.build();
    std::string wire;
    ASSERT_TRUE(original->SerializeToString(&wire));
    EXPECT_EQ(hex(wire), hex(c.expected));

    // New() creates an empty message of the same concrete type through the base class, so this one
    // body serves every row. The caller owns the result.
    std::unique_ptr<Message> parsed(original->New());
    // Parses the table's bytes and not the ones just produced, so decoding is still tested against
    // the fixed encoding if serialization has already failed its check.
    ASSERT_TRUE(parsed->ParseFromString(c.expected));
    std::string again;
    ASSERT_TRUE(parsed->SerializeToString(&again));
    EXPECT_EQ(hex(again), hex(c.expected));
    // Compares the text forms, because the base class has no equality operator. Bytes that landed
    // in unknown fields would also show up here as a difference.
    EXPECT_EQ(parsed->DebugString(), original->DebugString());
}

// GoogleTest accepts only letters, digits and underscores in a generated test name, so other
// characters become underscores: "checkpoint 0" turns into "checkpoint_0". The results must stay
// unique, so two rows must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Schema, WireEncoding, ::testing::ValuesIn(encodingCases()),
    [](const ::testing::TestParamInfo<EncodingCase>& info) {
        std::string name;
        // The cast matters because isalnum is undefined for negative char values.
        for (const char* p = info.param.name; *p; ++p)
            name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return name;
    });

// Members of a oneof record which case is active, separately from the value. These checks cover a
// zero value, no case at all, and one member replacing another.
TEST(WirePresence, OneofMembersKeepTheirCaseEvenWhenZero)
{
    zpm::ObjectPath idZero;
    ASSERT_TRUE(idZero.ParseFromString(bytes({0x08, 0x00})));
    EXPECT_EQ(idZero.object_path_type_case(), zpm::ObjectPath::kId);
    EXPECT_EQ(idZero.id(), 0);

    zpm::ObjectPath empty;
    ASSERT_TRUE(empty.ParseFromString(""));
    EXPECT_EQ(empty.object_path_type_case(), zpm::ObjectPath::OBJECT_PATH_TYPE_NOT_SET);

    // Setting the second member clears the first, so id() falls back to its default 0 although 5
    // was stored before.
    zpm::ObjectPath both;
    both.set_id(5);
    both.set_path("|a");
    EXPECT_EQ(both.object_path_type_case(), zpm::ObjectPath::kPath);
    EXPECT_EQ(both.id(), 0);

    zpm::ServerPublishMessage checkpoint;
    // The checkpoint has length 0, so its tag alone selects the case and its id reads as 0.
    ASSERT_TRUE(checkpoint.ParseFromString(bytes({0x08, 0x01, 0xC2, 0x25, 0x00})));
    EXPECT_EQ(checkpoint.server_message_type_case(), zpm::ServerPublishMessage::kCheckpoint);
    EXPECT_EQ(checkpoint.checkpoint().checkpoint_id(), 0u);

    zpm::ServerPublishMessage notSet;
    ASSERT_TRUE(notSet.ParseFromString(bytes({0x08, 0x01})));
    EXPECT_EQ(notSet.server_message_type_case(), zpm::ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);
    // Reading an unselected message member returns the shared default instance, not null. The
    // addresses are compared to prove that nothing was allocated and no case was set.
    EXPECT_EQ(&notSet.server_ping(), &zpm::ServerPing::default_instance());

    // An empty response means success, because RESULT_OK is the zero value and a missing field
    // reads as zero.
    zpm::ClientRemoveResponse noResult;
    ASSERT_TRUE(noResult.ParseFromString(""));
    EXPECT_EQ(noResult.result(), zpm::RESULT_OK);
}

// One malformed input. The tags and lengths in wire are well formed, so the text content is the
// only reason for the parse to fail.
struct Utf8Case {
    const char* name;
    std::function<std::unique_ptr<Message>()> prototype;
    std::string wire;
};

// The samples cover a lead byte without its continuation (C3 28), a lone continuation byte (80)
// and bytes that never occur in UTF-8 (C0, FE, FF). The last two rows bury the bad string in a
// submessage: one bad string there must fail the whole outer parse.
TEST(WireUtf8, StringFieldsThatAreNotUtf8FailToParse)
{
    const std::vector<Utf8Case> cases = {
        {"ObjectPath.path", [] { return std::unique_ptr<Message>(new zpm::ObjectPath); },
         bytes({0x12, 0x02, 0xC3, 0x28})},
        {"WriteFileRequest.file_path", [] { return std::unique_ptr<Message>(new zpm::WriteFileRequest); },
         bytes({0x0A, 0x01, 0xFF})},
        {"ShowPopupMessageRequest.text", [] { return std::unique_ptr<Message>(new cp::ShowPopupMessageRequest); },
         bytes({0x0A, 0x01, 0x80})},
        {"CanCreateTypeRequest.storage_type_name",
         [] { return std::unique_ptr<Message>(new zpm::CanCreateTypeRequest); }, bytes({0x12, 0x01, 0xFE})},
        {"Instrument.sub_category", [] { return std::unique_ptr<Message>(new sdb::Instrument); },
         bytes({0x12, 0x01, 0xC0})},
        {"request path nested in GetDigestRequest",
         [] { return std::unique_ptr<Message>(new zpm::GetDigestRequest); },
         bytes({0x0A, 0x03, 0x12, 0x01, 0xFF})},
        {"payload nested in envelope", [] { return std::unique_ptr<Message>(new zpm::ServerPublishMessage); },
         bytes({0x08, 0x02, 0xB2, 0x01, 0x03, 0x0A, 0x01, 0xFF})},
    };
    for (const Utf8Case& c : cases) {
        // Adds the row's name to a failure message, since all rows share the same EXPECT line. The
        // loop carries on after a failure.
        SCOPED_TRACE(c.name);
        std::unique_ptr<Message> m = c.prototype();
        EXPECT_FALSE(m->ParseFromString(c.wire));
    }

    // Bytes fields carry anything.
    zpm::WriteFileRequest raw;
    // FF 00 would be rejected in a string field. The comparison that follows also shows that the
    // trailing zero byte is kept.
    EXPECT_TRUE(raw.ParseFromString(bytes({0x1A, 0x02, 0xFF, 0x00})));
    EXPECT_EQ(raw.buffer(), bytes({0xFF, 0x00}));
}

TEST(WireUnknownFields, SurviveParseAndSerialize)
{
    // ObjectPath with id 9 plus an unknown varint field 15 and an unknown
    // length-delimited field 20.
    const std::string withUnknown = bytes({0x08, 0x09, 0x78, 0x2A, 0xA2, 0x01, 0x02, 'h', 'i'});
    // The tag 0x78 is 15 * 8 with varint type and A2 01 is 20 * 8 + 2. The wire type alone tells
    // the parser how many bytes to keep for a field it does not know.
    zpm::ObjectPath path;
    ASSERT_TRUE(path.ParseFromString(withUnknown));
    EXPECT_EQ(path.id(), 9);
    std::string again;
    ASSERT_TRUE(path.SerializeToString(&again));
    EXPECT_EQ(hex(again), hex(withUnknown));

    // A newer server's notification case reads as no case and is written back.
    const std::string newerCase = bytes({0x08, 0x01, 0xA2, 0x38, 0x02, 0x08, 0x01});  // field 900
    zpm::ServerPublishMessage envelope;
    ASSERT_TRUE(envelope.ParseFromString(newerCase));
    EXPECT_EQ(envelope.object_id(), 1);
    // Code that switches on the case must therefore expect NOT_SET from a valid message, with
    // object_id still readable.
    EXPECT_EQ(envelope.server_message_type_case(), zpm::ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);
    ASSERT_TRUE(envelope.SerializeToString(&again));
    EXPECT_EQ(hex(again), hex(newerCase));

    // A free number of GetAnimationValuesResponse (5) is kept as unknown; the
    // serializer writes unknown fields after the known ones.
    const std::string freeNumber = bytes({0x3A, 0x00, 0x2A, 0x00});
    cp::GetAnimationValuesResponse animation;
    ASSERT_TRUE(animation.ParseFromString(freeNumber));
    EXPECT_TRUE(animation.has_reverb_peak_values());
    ASSERT_TRUE(animation.SerializeToString(&again));
    // The bytes match because the unknown field already stood last in the input. Had 2A 00 come
    // first, the output would still place it after 3A 00.
    EXPECT_EQ(hex(again), hex(freeNumber));
}

// Proto3 enums are open: a number without a name is stored and written back, and parsing does not
// fail. Code that switches on such a field needs a default branch.
TEST(WireEnums, UnknownNumbersAreKeptAsTheyCame)
{
    sdb::Record record;
    ASSERT_TRUE(record.ParseFromString(bytes({0x10, 0x19})));
    // The cast reads the raw number, since 25 has no enumerator, as the IsValid check shows.
    EXPECT_EQ(static_cast<int>(record.data_type()), 25);
    EXPECT_FALSE(sdb::DataType_IsValid(25));
    std::string again;
    ASSERT_TRUE(record.SerializeToString(&again));
    EXPECT_EQ(hex(again), hex(bytes({0x10, 0x19})));

    cp::RandomizeRequest randomize;
    ASSERT_TRUE(randomize.ParseFromString(bytes({0x08, 0x63})));
    EXPECT_EQ(static_cast<int>(randomize.scope()), 99);

    zpm::ClientAddResponse response;
    ASSERT_TRUE(response.ParseFromString(bytes({0x08, 0x0C})));
    EXPECT_EQ(static_cast<int>(response.result()), 12);
    // An unknown result must not collapse to zero, because zero would read as success.
    EXPECT_NE(response.result(), zpm::RESULT_OK);

    // Pins which numbers are declared. Giving a name to one of the numbers expected to be invalid,
    // such as 9 in QueryResult, makes these checks fail and calls for an update here.
    EXPECT_TRUE(zpm::QueryResult_IsValid(8));
    EXPECT_FALSE(zpm::QueryResult_IsValid(9));
    EXPECT_TRUE(zpm::FileInfo_Version_IsValid(1));
    EXPECT_FALSE(zpm::FileInfo_Version_IsValid(2));
    EXPECT_TRUE(zpm::ObjectInfo_Version_IsValid(0));
    EXPECT_FALSE(zpm::ObjectInfo_Version_IsValid(1));
    EXPECT_FALSE(zpm::ModulationSource_Type_IsValid(5));
    EXPECT_TRUE(zpm::ModulationSource_Type_IsValid(49999));
    EXPECT_TRUE(cp::RandomizeRequest_Scope_IsValid(17));
    EXPECT_FALSE(cp::RandomizeRequest_Scope_IsValid(18));
}

TEST(WirePacked, RepeatedScalarsAcceptTheUnpackedForm)
{
    cp::GetAnimationValuesRequest request;
    // The tag 0x08 repeats before each element. The packed form of the same list is 0A 02 00 03.
    ASSERT_TRUE(request.ParseFromString(bytes({0x08, 0x00, 0x08, 0x03})));
    // Stops the test if the count is wrong, because reading an element past the end is not
    // allowed.
    ASSERT_EQ(request.layer_index_size(), 2);
    EXPECT_EQ(request.layer_index(1), 3);

    sdb::Record record;
    // The input is unpacked (tag 20 twice) but the output is packed (22 02 01 02), so parsing and
    // serializing again does not always return the same bytes.
    ASSERT_TRUE(record.ParseFromString(bytes({0x20, 0x01, 0x20, 0x02})));
    std::string again;
    ASSERT_TRUE(record.SerializeToString(&again));
    EXPECT_EQ(hex(again), hex(bytes({0x22, 0x02, 0x01, 0x02})));

    zpm::GetDigestResponse digest;
    // 48 is field 9 and 90 01 is field 18, both as varints. A single unpacked element has to work
    // as well.
    ASSERT_TRUE(digest.ParseFromString(bytes({0x48, 0x02, 0x48, 0x03, 0x90, 0x01, 0x04})));
    ASSERT_EQ(digest.child_id_size(), 2);
    EXPECT_EQ(digest.child_id(1), 3);
    ASSERT_EQ(digest.parent_id_size(), 1);
    EXPECT_EQ(digest.parent_id(0), 4);

    zpm::NotifyObjectChildAdded added;
    ASSERT_TRUE(added.ParseFromString(bytes({0x08, 0x01, 0x10, 0x07, 0x10, 0x08})));
    ASSERT_EQ(added.child_object_id_size(), 2);
    EXPECT_EQ(added.child_object_id(0), 7);
}

TEST(WireRoundTrip, FileHeaderKeepsPayloadOrder)
{
    zpm::FileInfo header;
    // The named constant goes in and the literal 1 is expected below, so raising the current
    // version makes this test fail until the number is updated.
    header.set_zarv_file_version(zpm::FileInfo::ZARV_FILE_FORMAT_CURRENT_VERSION);
    // The header owns the entry, so the returned pointer is only borrowed and must not be deleted.
    auto* object = header.add_payload_info();
    object->set_type("ZarvProtocolMessage.Program");
    object->set_version(3);
    object->set_num_items(1);
    auto* info = header.add_payload_info();
    info->set_type("ObjectInfo");
    info->set_version(zpm::ObjectInfo::CURRENT_VERSION);
    info->set_num_items(1);

    zpm::FileInfo parsed;
    ASSERT_TRUE(parsed.ParseFromString(header.SerializeAsString()));
    EXPECT_EQ(parsed.zarv_file_version(), 1);
    // The order is checked by position, so each entry must come back where it was added.
    ASSERT_EQ(parsed.payload_info_size(), 2);
    EXPECT_EQ(parsed.payload_info(0).type(), "ZarvProtocolMessage.Program");
    EXPECT_EQ(parsed.payload_info(0).version(), 3);
    EXPECT_EQ(parsed.payload_info(1).type(), "ObjectInfo");
    EXPECT_EQ(parsed.payload_info(1).num_items(), 1);
}

TEST(WireRoundTrip, MessagesLiveOnArenas)
{
    google::protobuf::Arena arena;
    // The arena owns this message and frees it when it goes out of scope, so there is no delete.
    // The arena must outlive every use of the pointer.
    auto* envelope = google::protobuf::Arena::CreateMessage<zpm::ServerPublishMessage>(&arena);
    envelope->set_object_id(1);
    envelope->mutable_undo_status_changed()->mutable_status()->set_undo_description("Edit");
    EXPECT_EQ(envelope->GetArena(), &arena);

    // Has no arena of its own and is filled from serialized bytes, so it shares no storage with
    // the envelope.
    zpm::ServerPublishMessage copy;
    ASSERT_TRUE(copy.ParseFromString(envelope->SerializeAsString()));
    EXPECT_EQ(copy.undo_status_changed().status().undo_description(), "Edit");
}

}  // namespace
