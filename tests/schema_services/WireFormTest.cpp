// Wire form of messages whose fields are declared out of number order or whose
// encoding the protocol pins down: serialised bytes, parsing back, packed
// repeated fields, oneofs and UTF-8 checks of string fields.

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundList.pb.h"
#include "Parameter/ControlTaper.pb.h"
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.pb.h"
#include "Parameter/Descriptors/Gain.pb.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/ParameterValue.pb.h"
#include "SubRate/Modulation/Modulation.pb.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>

namespace pb = ZarvProtocolMessage;
using google::protobuf::Message;

namespace
{

// Takes ints so that numbers such as 0xFF and characters such as 'x' can stand in one list without
// a narrowing error. A string can hold zero bytes, so 0x00 counts like the rest.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Turns each byte into two digits and a space, so 0xAC becomes "AC ". Comparing these texts makes
// a mismatch readable where raw bytes would not be.
std::string hex(const std::string& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters from 0x80 up: as a signed char, 0xAC would be negative and so
    // would the index c >> 4.
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// One message and its expected bytes. A builder is stored instead of a message, since the cases
// differ in type and a test needs a fresh object.
struct WireCase
{
    const char* name;
    std::function<std::unique_ptr<Message>()> build;
    std::string wire;
};

// T has to be named by the caller, while Fill is deduced from the lambda.
template <typename T, typename Fill>
std::function<std::unique_ptr<Message>()> make(Fill fill)
{
    // Copies fill into the closure, because the returned function is called long after make has
    // returned. The stated return type turns the unique_ptr<T> into one to the base class.
    return [fill]() -> std::unique_ptr<Message> {
        auto message = std::make_unique<T>();
        fill(*message);
        return message;
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the struct's bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class WireFormTest : public ::testing::TestWithParam<WireCase>
{
};

// Both directions are measured against the same fixed bytes. Parsing the message's own output
// instead would let a wrong field number pass, as writer and reader would agree on it.
TEST_P(WireFormTest, SerialisesInNumberOrderAndParsesBack)
{
    const WireCase& c = GetParam();
    std::unique_ptr<Message> message = c.build();
    const std::string wire = message->SerializeAsString();
    EXPECT_EQ(hex(wire), hex(c.wire));

    // New gives an empty message of the same concrete type, known here only as Message; the
    // unique_ptr takes ownership.
    std::unique_ptr<Message> parsed(message->New());
    ASSERT_TRUE(parsed->ParseFromString(c.wire));
    // Compares field by field, presence included: an empty submessage that is set differs from one
    // that is not.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*parsed, *message));
}

// To read the bytes: a tag is the field number times 8 plus the wire type, 0 for a varint, 2 for a
// length and data, 5 for four fixed bytes. So 0x0A is field 1 with a length, and 0x10 is field 2
// as a varint. The names become test names, so they must be unique and hold just letters, digits
// or underscores.
const WireCase kCases[] = {
    // allow_undo is declared fourth but travels last.
    { "ParameterDescriptorAllowUndoLast",
      make<pb::ParameterDescriptor>([](pb::ParameterDescriptor& m) {
          m.set_name("x");
          m.set_type(pb::ParameterDescriptor::OBJECT_ALIAS);
          m.set_can_modulate(true);
          m.set_allow_undo(true);
          // Set last but written before allow_undo: this is field 7 (0x38 = 7 * 8) and allow_undo
          // is field 10 (0x50 = 10 * 8). The order of the setters has no effect on the bytes.
          m.set_max_text_length(3);
      }),
      bytes({ 0x0A, 0x01, 'x', 0x10, 0x06, 0x18, 0x01, 0x38, 0x03, 0x50, 0x01 }) },
    { "ControlTaperQuantizationPacked",
      make<pb::ControlTaper>([](pb::ControlTaper& m) {
          // 0.5f is 0x3F000000, sent low byte first as 00 00 00 3F. With its tag 0x0D that makes 5
          // bytes, and the break point's own tag and length bring the outer message to 7.
          m.mutable_piecewise_linear()->add_break_point()->set_control_position(0.5f);
          // Packed: one tag 0x5A (field 11, length type), the length 2, then both values without
          // tags.
          m.add_quantization(2);
          m.add_quantization(10);
      }),
      bytes({ 0x0A, 0x07, 0x0A, 0x05, 0x0D, 0x00, 0x00, 0x00, 0x3F, 0x5A, 0x02, 0x02, 0x0A }) },
    { "IntParameterZigZagWithEmptyModulationList",
      make<pb::IntParameter>([](pb::IntParameter& m) {
          // ZigZag maps -1 to 1, so the value takes one byte. A plain int32 would need ten bytes
          // for -1.
          m.set_value(-1);
          // The call alone marks the list as present, which puts 12 00 on the wire: field 2 with
          // length 0.
          m.mutable_modulation_list();
      }),
      bytes({ 0x08, 0x01, 0x12, 0x00 }) },
    { "ModulationOutputIndexTwice",
      make<pb::Modulation>([](pb::Modulation& m) {
          // 1000 does not fit in 7 bits: the low ones, 0x68, go first with the continuation bit as
          // 0xE8, then 1000 >> 7 = 7.
          m.mutable_source()->set_type(1000);
          m.mutable_source()->set_output_index(2);
          // The index travels in two places, as field 2 inside source (10 02) and as field 4 of
          // the modulation itself (20 02). Setting one does not fill the other.
          m.set_source_output_index(2);
      }),
      bytes({ 0x0A, 0x05, 0x08, 0xE8, 0x07, 0x10, 0x02, 0x20, 0x02 }) },
    { "RemappingTableEntry",
      make<pb::ParameterDescriptorRemapping>([](pb::ParameterDescriptorRemapping& m) {
          m.set_transform_type(pb::ParameterDescriptorRemapping::TRANSFORM_TABLE);
          pb::ParameterDescriptorRemapping_TransformValue* entry = m.add_transform_table();
          // int_value is ZigZag coded, so 1 is sent as 2, and the 20 below as 40 (0x28).
          entry->mutable_from()->set_int_value(1);
          entry->mutable_to()->set_int_value(20);
      }),
      bytes({ 0x18, 0x01, 0x22, 0x08, 0x0A, 0x02, 0x10, 0x02, 0x12, 0x02, 0x10, 0x28 }) },
    { "DigestOfUnknownDescriptor",
      make<pb::GetParameterDescriptorDigestResponse>(
          [](pb::GetParameterDescriptorDigestResponse& m) { m.set_result(pb::RESULT_NO_OBJECT); }),
      bytes({ 0x08, 0x01 }) },
    { "DigestValueGroupsPacked",
      make<pb::GetParameterDescriptorDigestResponse>([](pb::GetParameterDescriptorDigestResponse& m) {
          // Elements of a repeated field have no default to leave out, so the 0 is written like
          // the two ones.
          m.add_value_group(0);
          m.add_value_group(1);
          m.add_value_group(1);
      }),
      bytes({ 0x22, 0x03, 0x00, 0x01, 0x01 }) },
    // The list of valid values is field 5, not 2.
    { "ValidValuesInFieldFive",
      make<pb::GetValidValuesResponse>(
          [](pb::GetValidValuesResponse& m) { m.add_valid_value()->set_int_value(5); }),
      bytes({ 0x2A, 0x02, 0x10, 0x0A }) },
    { "UndoStatusPresentButEmpty",
      make<pb::GetStatusResponse>([](pb::GetStatusResponse& m) { m.mutable_status(); }),
      bytes({ 0x12, 0x00 }) },
    { "UndoCurrentTransactionOnly",
      make<pb::UndoRequest>([](pb::UndoRequest& m) {
          // 300 = 2 * 128 + 44, so the varint is 44 with the continuation bit (0xAC), then 2.
          m.set_undo_manager_id(300);
          m.set_current_transaction_only(true);
      }),
      bytes({ 0x08, 0xAC, 0x02, 0x10, 0x01 }) },
    // Field 14 is declared before 13; the wire follows the numbers.
    { "SearchConditionWriteProtectedBeforeExclusions",
      make<pb::SoundDatabase::SearchCondition>([](pb::SoundDatabase::SearchCondition& m) {
          m.add_data_type(static_cast<pb::SoundDatabase::DataType>(2));
          m.set_keyword("pad");
          m.add_exclude_additional_type("D");
          // The flag sits in a message of its own (6A 02, then 08 01), so a condition that is not
          // set can be told from one set to false.
          m.mutable_write_protected()->set_write_protected(true);
      }),
      bytes({ 0x0A, 0x01, 0x02, 0x3A, 0x03, 'p', 'a', 'd', 0x6A, 0x02, 0x08, 0x01, 0x72, 0x01, 'D' }) },
    // Declared 9, 10, 8.
    { "ImportFileResponseRecordsBeforeCounters",
      make<pb::ImportFileResponse>([](pb::ImportFileResponse& m) {
          m.set_num_records_imported(1);
          m.set_num_object_infos_updated(2);
          m.set_num_pcm_bank_files_imported(3);
          // The record is field 8 (0x42) and comes before the counters in 9 and 10. Its row id is
          // a plain varint: 5 stays 05, without ZigZag.
          m.add_imported_record()->set_row_id(5);
      }),
      bytes({ 0x10, 0x01, 0x42, 0x02, 0x10, 0x05, 0x48, 0x02, 0x50, 0x03 }) },
    // Declared 12, 13, 11.
    { "ImportFolderResponseRecordsBeforeCounters",
      make<pb::ImportFolderResponse>([](pb::ImportFolderResponse& m) {
          m.set_num_files_imported(1);
          m.add_skipped_file("a");
          m.set_num_object_infos_updated(4);
          m.set_num_pcm_bank_files_imported(5);
          // Field 11 (0x5A) holds a record of two bytes, 38 01, which is its field 7 set to true.
          m.add_imported_record()->set_already_existed(true);
      }),
      bytes({ 0x10, 0x01, 0x3A, 0x01, 'a', 0x5A, 0x02, 0x38, 0x01, 0x60, 0x04, 0x68, 0x05 }) },
    { "ReadRecordByRowIdZero",
      make<pb::ReadRecordRequest>([](pb::ReadRecordRequest& m) { m.set_row_id(0); }), bytes({ 0x08, 0x00 }) },
    { "DuplicateSoundPlainIdList",
      make<pb::DuplicateSoundRequest>([](pb::DuplicateSoundRequest& m) {
          m.add_source_id(3);
          m.add_source_id(0);
          m.set_should_rename(true);
      }),
      bytes({ 0x0A, 0x02, 0x03, 0x00, 0x10, 0x01 }) },
    { "CollectionInfoNested",
      make<pb::GetAllSampleCollectionInfoResponse>([](pb::GetAllSampleCollectionInfoResponse& m) {
          // The length 8 is the sum of name (3 bytes), preload (2) and the size 300 (3).
          pb::GetAllSampleCollectionInfoResponse_CollectionInfo* info = m.add_collection_info();
          info->set_name("A");
          info->set_preload(true);
          info->set_storage_size_bytes(300);
      }),
      bytes({ 0x12, 0x08, 0x0A, 0x01, 'A', 0x18, 0x01, 0x20, 0xAC, 0x02 }) },
    { "EmptyRequestIsZeroBytes",
      make<pb::GetAllSampleCollectionInfoRequest>([](pb::GetAllSampleCollectionInfoRequest&) {}), std::string() },
    { "SoundListSystemFlag", make<pb::SoundList>([](pb::SoundList& m) { m.set_is_system(true); }),
      bytes({ 0x10, 0x01 }) },
};

// The last argument names the tests after their cases instead of by index, so one case can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Services, WireFormTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

// A reader of a packed field has to accept the form with one tag per element too; both fields here
// are written packed in the cases above.
TEST(ServicesWireForm, PackedListsAlsoParseUnpacked)
{
    pb::GetParameterDescriptorDigestResponse digest;
    // 0x20 is field 4 as a varint, repeated for each element, where the packed form uses 0x22
    // once.
    ASSERT_TRUE(digest.ParseFromString(bytes({ 0x20, 0x00, 0x20, 0x01, 0x20, 0x01 })));
    ASSERT_EQ(digest.value_group_size(), 3);
    EXPECT_EQ(digest.value_group(2), 1);

    pb::ControlTaper taper;
    ASSERT_TRUE(taper.ParseFromString(bytes({ 0x58, 0x0A, 0x58, 0x00 })));
    ASSERT_EQ(taper.quantization_size(), 2);
    EXPECT_EQ(taper.quantization(0), 10);
    // quantization lies outside the taper_type oneof, so reading it selects no taper.
    EXPECT_EQ(taper.taper_type_case(), pb::ControlTaper::TAPER_TYPE_NOT_SET);
}

TEST(ServicesWireForm, LaterOneofMemberWins)
{
    // performance (10) then program (11), both empty.
    pb::SoundListBundle_Item item;
    // 0x52 and 0x5A are fields 10 and 11 with a length of 0. An empty member still selects its
    // case, and the second one clears the first.
    ASSERT_TRUE(item.ParseFromString(bytes({ 0x52, 0x00, 0x5A, 0x00 })));
    EXPECT_EQ(item.sound_list_item_case(), pb::SoundListBundle_Item::kProgram);
    EXPECT_FALSE(item.has_performance());

    pb::ReadRecordRequest request;
    request.set_row_id(7);
    // The count-and-character constructor is needed because a literal would end at its first zero
    // byte. Setting uuid drops the row id, which then reads as its default 0.
    request.set_uuid(std::string(16, '\0'));
    EXPECT_EQ(request.id_type_case(), pb::ReadRecordRequest::kUuid);
    EXPECT_EQ(request.row_id(), 0);
}

// An open enum keeps a number it has no name for in the field itself, so the accessor returns it
// and writing puts it back.
TEST(ServicesWireForm, UnknownEnumNumbersSurviveARoundTrip)
{
    pb::IntParameter parameter;
    ASSERT_TRUE(parameter.ParseFromString(bytes({ 0x18, 0x07 })));
    EXPECT_EQ(static_cast<int>(parameter.switch_modulation_mode()), 7);
    EXPECT_EQ(hex(parameter.SerializeAsString()), hex(bytes({ 0x18, 0x07 })));
}

// Enums are stored as numbers, so renumbering one of these would change the meaning of data
// already written. Renaming would not.
TEST(ServicesWireForm, StoredConstants)
{
    EXPECT_EQ(pb::Gain::MINUS_INFINITY_THRESHOLD_DB, -1000);
    EXPECT_EQ(pb::BPMParameter::SYNC_SWITCH_BPM, 2);
    EXPECT_EQ(pb::ParameterDescriptor::DATABASE_UUID_SELECTOR, 8);
    EXPECT_EQ(pb::NOTE_LENGTH_OFF, 20);
    EXPECT_EQ(pb::TEMPO_RESOLUTION_TRIPLET_QUARTER, 7);
    EXPECT_FALSE(pb::SoundList_Version_IsValid(1));
}

// A string field holding bytes that are not UTF-8 fails the whole parse; a
// bytes field does not.
struct Utf8Case
{
    const char* name;
    std::function<std::unique_ptr<Message>()> make;
    std::string wire;
    // Expected result of the parse: false for string fields, true for bytes fields.
    bool parses;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case>
{
};

// Parses into an empty message; the return value alone is compared, as a failed parse promises
// nothing about the contents.
TEST_P(Utf8Test, StringFieldsAreChecked)
{
    const Utf8Case& c = GetParam();
    std::unique_ptr<Message> message = c.make();
    EXPECT_EQ(message->ParseFromString(c.wire), c.parses);
}

// Factory for an empty message of type T, for cases that need no fields filled.
template <typename T>
std::function<std::unique_ptr<Message>()> blank()
{
    return [] { return std::make_unique<T>(); };
}

// Each wire is a tag, the length 1 and the byte 0xFF, which cannot occur in UTF-8. The framing is
// valid, so a failure can come just from the text check.
const Utf8Case kUtf8Cases[] = {
    { "ConvertTextToValueText", blank<pb::ConvertTextToValueRequest>(), bytes({ 0x12, 0x01, 0xFF }), false },
    { "BeginNewTransactionName", blank<pb::BeginNewTransactionRequest>(), bytes({ 0x12, 0x01, 0xFF }), false },
    { "DescriptorValueGroupName", blank<pb::ParameterDescriptor>(), bytes({ 0x4A, 0x01, 0xFF }), false },
    { "ModulationNotes", blank<pb::Modulation>(), bytes({ 0x32, 0x01, 0xFF }), false },
    { "SearchKeyword", blank<pb::SoundDatabase::SearchCondition>(), bytes({ 0x3A, 0x01, 0xFF }), false },
    { "UuidNameName", blank<pb::UuidName>(), bytes({ 0x12, 0x01, 0xFF }), false },
    { "SoundListName", blank<pb::SoundList>(), bytes({ 0x0A, 0x01, 0xFF }), false },
    { "UuidParameterBytes", blank<pb::UuidParameter>(), bytes({ 0x0A, 0x01, 0xFF }), true },
    { "ReadRecordUuidBytes", blank<pb::ReadRecordRequest>(), bytes({ 0x12, 0x01, 0xFF }), true },
    { "ImportFromBufferBytes", blank<pb::ImportFromBufferRequest>(), bytes({ 0x0A, 0x01, 0xFF }), true },
};

INSTANTIATE_TEST_SUITE_P(Services, Utf8Test, ::testing::ValuesIn(kUtf8Cases),
                         [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

} // namespace
