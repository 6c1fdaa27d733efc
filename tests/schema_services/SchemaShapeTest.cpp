// Shape of the parameter, descriptor-service, undo and sound-library schema
// files as registered in the generated descriptor pool: packages, imports,
// message, enum and method counts, method order and declaration order.

#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"
#include "../support/SchemaShape.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::ServiceDescriptor;

namespace
{

// One row per schema file, compared by FileShapeTest with what protobuf reports for that file. A
// schema change that adds a type, an import or a method needs a matching change in its row.
struct FileShape
{
    // The path as the schema compiler was given it, which is also the form used in import
    // statements. It serves as look-up key, as printed value and as source of the test name.
    const char* path;
    const char* package;
    std::vector<std::string> imports;
    // Counts messages declared directly in the file. SoundLibraryMessages has 93 of these and 95
    // in total, so two are nested in others.
    int topLevelMessages;
    int allMessages; // nested ones included
    // Zero here does not mean that a file has no enums: SoundDatabaseSearchCondition has none at
    // the top level but two inside its message.
    int topLevelEnums;
    int allEnums; // nested ones included
    // The bare service name without the package, since it is compared with name() and not with
    // full_name().
    const char* service; // nullptr: none
    int methods;
};

// The table is a static inside a function, so it is built on the first call. The test
// instantiation that reads it runs during start-up, and this way it does not depend on the order
// in which globals are initialised.
const std::vector<FileShape>& shapes()
{
    // The message counts can be checked against the services. UndoService has 7 methods and 7 * 2
    // = 14 messages. ParameterDescriptorService has 12 methods, and two further pairs without a
    // method bring 24 to 28. SoundLibraryService has 45 methods, so 90 messages, and the
    // standalone ImportedRecord, RemapUuid and UuidName make 93.
    static const std::vector<FileShape> table = {
        { "Storage/NoteLength.proto", "ZarvProtocolMessage", {}, 0, 0, 2, 2, nullptr, 0 },
        { "SubRate/Modulation/Modulation.proto", "ZarvProtocolMessage",
          { "Parameter/Value.proto", "SubRate/Modulation/ModulationSource.proto" }, 2, 2, 0, 0, nullptr, 0 },
        { "Parameter/Descriptors/SwitchModulationMode.proto", "ZarvProtocolMessage", {}, 0, 0, 1, 1, nullptr, 0 },
        { "Parameter/ParameterValue.proto", "ZarvProtocolMessage",
          { "SubRate/Modulation/Modulation.proto", "Parameter/Value.proto",
            "Parameter/Descriptors/SwitchModulationMode.proto" },
          6, 6, 0, 0, nullptr, 0 },
        { "Parameter/ParameterDescriptor.proto", "ZarvProtocolMessage",
          { "Parameter/Value.proto", "Parameter/ControlTaper.proto" }, 1, 1, 0, 1, nullptr, 0 },
        { "Parameter/ControlTaper.proto", "ZarvProtocolMessage", { "Parameter/Value.proto" }, 2, 3, 0, 0,
          nullptr, 0 },
        { "Parameter/DiscreteRange.proto", "ZarvProtocolMessage", { "Parameter/ParameterValue.proto" }, 2, 2, 0,
          0, nullptr, 0 },
        { "Parameter/SlopedDiscreteRange.proto", "ZarvProtocolMessage",
          { "Parameter/DiscreteRange.proto", "Parameter/ParameterValue.proto" }, 1, 1, 0, 1, nullptr, 0 },
        { "Parameter/Descriptors/Gain.proto", "ZarvProtocolMessage", {}, 1, 1, 0, 1, nullptr, 0 },
        { "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.proto", "ZarvProtocolMessage",
          { "Parameter/ParameterValue.proto", "Storage/NoteLength.proto" }, 1, 1, 0, 1, nullptr, 0 },
        { "API/Client/ParameterDescriptorRemapping.proto", "ZarvProtocolMessage",
          { "Parameter/ParameterDescriptor.proto", "Parameter/Value.proto" }, 1, 2, 0, 1, nullptr, 0 },
        { "API/Message/ParameterDescriptorMessages.proto", "ZarvProtocolMessage",
          { "API/Message/QueryResult.proto", "Parameter/Value.proto", "Parameter/ParameterDescriptor.proto" },
          28, 28, 0, 0, "ParameterDescriptorService", 12 },
        { "API/Message/UndoMessages.proto", "ZarvProtocolMessage",
          { "API/Message/QueryResult.proto", "API/Message/UndoStatus.proto" }, 14, 14, 0, 0, "UndoService", 7 },
        { "Database/SoundDatabaseSearchCondition.proto", "ZarvProtocolMessage.SoundDatabase",
          { "Database/SoundDatabase.proto" }, 1, 4, 0, 2, nullptr, 0 },
        { "Database/SoundDatabaseSortCondition.proto", "ZarvProtocolMessage.SoundDatabase",
          { "Database/SoundDatabase.proto" }, 1, 2, 0, 2, nullptr, 0 },
        { "API/Message/SoundLibraryMessages.proto", "ZarvProtocolMessage",
          { "API/Message/QueryResult.proto", "Database/SoundDatabase.proto", "Database/SoundDatabaseRecord.proto",
            "Database/SoundDatabaseSearchCondition.proto", "Database/SoundDatabaseSortCondition.proto",
            "Storage/ObjectInfo.proto" },
          93, 95, 0, 1, "SoundLibraryService", 45 },
        { "Database/SoundList.proto", "ZarvProtocolMessage",
          { "Storage/ObjectInfo.proto", "Bank/Program.proto", "Bank/Performance.proto" }, 3, 5, 0, 2, nullptr, 0 },
        { "Database/SoundLibraryPreferences.proto", "ZarvProtocolMessage", {}, 1, 2, 0, 0, nullptr, 0 },
    };
    return table;
}

// GoogleTest finds this by argument-dependent look-up, so it has to stay in the namespace of the
// type. Without it a failing case would print the raw bytes of the struct.
void PrintTo(const FileShape& shape, std::ostream* os) { *os << shape.path; }

// Returns null when no file is registered under exactly this path, so callers assert on the result
// before using it. The generated pool knows the files whose generated code is linked into the
// program.
const FileDescriptor* findFile(const std::string& path)
{
    return DescriptorPool::generated_pool()->FindFileByName(path);
}

// Empty fixture that exists to carry the parameter type; the checks are in the TEST_P body.
class FileShapeTest : public ::testing::TestWithParam<FileShape>
{
};

TEST_P(FileShapeTest, MatchesItsDeclaration)
{
    const FileShape& shape = GetParam();
    const FileDescriptor* file = findFile(shape.path);
    // An assertion rather than an expectation, because everything after it dereferences the file.
    ASSERT_NE(file, nullptr) << shape.path << " is not registered";

    TestSupport::expectSchemaFileHeader(file, shape.package, shape.imports);

    EXPECT_EQ(file->message_type_count(), shape.topLevelMessages);
    EXPECT_EQ(file->enum_type_count(), shape.topLevelEnums);
    // message_type_count() and enum_type_count() cover the top level alone, so the totals with
    // nested types are gathered separately into these two counters.
    int messages = 0;
    int enums = 0;
    TestSupport::countAllTypes(file, messages, enums);
    EXPECT_EQ(messages, shape.allMessages);
    EXPECT_EQ(enums, shape.allEnums);
    EXPECT_EQ(file->extension_count(), 0);

    // A null service name is itself a claim: the file must declare no service at all. Otherwise it
    // must declare exactly one, and the name and the number of methods are compared. The order and
    // the types of the methods are left to expectMethods.
    if (shape.service == nullptr) {
        EXPECT_EQ(file->service_count(), 0);
    } else {
        // Has to stop the test on failure, since service(0) is out of range for a file without
        // services.
        ASSERT_EQ(file->service_count(), 1);
        EXPECT_EQ(file->service(0)->name(), shape.service);
        EXPECT_EQ(file->service(0)->method_count(), shape.methods);
    }
}

// GoogleTest accepts letters, digits and underscores in parameter names, so every other character
// is replaced: Storage/NoteLength.proto becomes Storage_NoteLength_proto. The names must also be
// unique, so two rows must not have paths that differ just in punctuation.
std::string shapeName(const ::testing::TestParamInfo<FileShape>& info)
{
    std::string name = info.param.path;
    // Loops by reference to edit the copy in place. The cast in the test matters because isalnum
    // is undefined for negative values, which a signed char can hold.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Gives names such as Services/FileShapeTest.MatchesItsDeclaration/Storage_NoteLength_proto, so a
// single schema file can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Services, FileShapeTest, ::testing::ValuesIn(shapes()), shapeName);

// --- Services --------------------------------------------------------------

struct Method
{
    const char* name;
    // When set, this is the common stem of the two message names without their suffix. GetDigest
    // uses GetParameterDescriptorDigest, which leads to GetParameterDescriptorDigestRequest and
    // GetParameterDescriptorDigestResponse.
    const char* request; // nullptr: <name>Request / <name>Response
};

// Compares a service with a list position by position, so a method that has moved fails even if
// the set of names is unchanged. A failed ASSERT leaves this helper but not the test that called
// it; code added after a call would still run.
void expectMethods(const ServiceDescriptor* service, const std::vector<Method>& expected)
{
    ASSERT_NE(service, nullptr);
    // Checked before the loop because the loop indexes the expected list by the service's own
    // method count. A longer service would otherwise read past the end of the list.
    ASSERT_EQ(service->method_count(), static_cast<int>(expected.size()));
    for (int i = 0; i < service->method_count(); ++i) {
        const Method& m = expected[static_cast<size_t>(i)];
        // Falls back to the method name, so the name of a row must not be null while request may
        // be.
        const std::string stem = m.request ? m.request : m.name;
        // The checks below are shared by all methods, and the trace adds the name of the current
        // one to each failure message.
        SCOPED_TRACE(m.name);
        EXPECT_EQ(service->method(i)->name(), m.name);
        EXPECT_EQ(service->method(i)->index(), i);
        // Uses full names, so a message with the right short name in another package, such as
        // ZarvProtocolMessage.SoundDatabase, would not match.
        EXPECT_EQ(service->method(i)->input_type()->full_name(), "ZarvProtocolMessage." + stem + "Request");
        EXPECT_EQ(service->method(i)->output_type()->full_name(), "ZarvProtocolMessage." + stem + "Response");
        // Both flags false means a plain call with one request and one response. Adding the stream
        // keyword on either side in the schema would fail here.
        EXPECT_FALSE(service->method(i)->client_streaming());
        EXPECT_FALSE(service->method(i)->server_streaming());
    }
}

// The two digest methods are the rows whose messages do not follow the method name, so they spell
// out the stem. The others leave it null.
TEST(ServiceMethods, ParameterDescriptorServiceInDispatchOrder)
{
    // The look-up needs the package in front of the service name and returns null if nothing
    // matches; expectMethods reports that case.
    const ServiceDescriptor* service =
        DescriptorPool::generated_pool()->FindServiceByName("ZarvProtocolMessage.ParameterDescriptorService");
    expectMethods(service, {
                               { "GetDigest", "GetParameterDescriptorDigest" },
                               { "GetMultipleDigests", "GetParameterDescriptorMultipleDigests" },
                               { "IsValidValue", nullptr },
                               { "GetValidValues", nullptr },
                               { "ClipValue", nullptr },
                               { "ConvertValueToText", nullptr },
                               { "ConvertTextToValue", nullptr },
                               { "IsAssociatedLeafObject", nullptr },
                               { "GetModulationSourceObject", nullptr },
                               { "GetValueGroup", nullptr },
                               { "ConvertValueToStorage", nullptr },
                               { "ConvertValueFromStorage", nullptr },
                           });
}

// The method order differs from the message order of the same file: here SetDirty comes last,
// whereas its messages stand before those of ClearFutureTransactions.
TEST(ServiceMethods, UndoServiceInDispatchOrder)
{
    const ServiceDescriptor* service =
        DescriptorPool::generated_pool()->FindServiceByName("ZarvProtocolMessage.UndoService");
    expectMethods(service, {
                               { "ClearUndoHistory", nullptr },
                               { "GetStatus", nullptr },
                               { "BeginNewTransaction", nullptr },
                               { "Undo", nullptr },
                               { "Redo", nullptr },
                               { "ClearFutureTransactions", nullptr },
                               { "SetDirty", nullptr },
                           });
}

// A new method has to be entered at its position in this list and also counted in the
// SoundLibraryMessages row of shapes(), which holds the method and message totals.
TEST(ServiceMethods, SoundLibraryServiceInDispatchOrder)
{
    const ServiceDescriptor* service =
        DescriptorPool::generated_pool()->FindServiceByName("ZarvProtocolMessage.SoundLibraryService");
    std::vector<Method> methods;
    // Each method here follows the naming rule, so a list of names is enough and the stem is left
    // null for all. The pointers stay valid after the loop because they refer to string literals.
    for (const char* name :
         { "CreateView", "DeleteView", "SetReadColumns", "SetSortCondition", "SetSearchCondition", "CountResults",
           "ReadRecords", "GetIndexOfRowID", "GetRowIDOfIndex", "GetRowIDVectorOfIndex",
           "GetCollectionMultiSampleList", "GetRowIdsForUuids", "GetStorageSize", "GetMultiSampleRemapTable",
           "RemapMultiSampleReferences", "ImportFile", "ImportFolder", "ImportFromBuffer", "UpdateObjectInfo",
           "ExportAll", "ExportLibrary", "ExportSoundList", "ExportSoundListBundle", "ExportToBuffer",
           "RebuildDatabase", "ReadRecord", "ReadMultipleRecords", "GetExampleRecord", "UpdateMetadata", "AddTag",
           "RemoveTag", "DeleteSound", "DeleteAllSoundsForType", "DuplicateSound", "GetUniqueStringValues",
           "GetIdsMatchingDataTypes", "GetSampleCollectionUuid", "GetCollectionNames", "GetAllSampleCollectionInfo",
           "GetInstruments", "GetTotalWaveMotionDataSize", "SetSampleCollectionPreload",
           "UpdateProgramInPerformance", "PerformSoundConversionTasks", "GenerateReport" })
        methods.push_back({ name, nullptr });
    expectMethods(service, methods);
}

// Compares addresses, not contents. A pool holds one descriptor per definition, so reaching the
// service by file path and reaching it through a generated message must end at the same object.
TEST(ServiceMethods, GeneratedServiceDescriptorIsThePoolsService)
{
    // The generated stubs look their service up by file name.
    const FileDescriptor* file = findFile("API/Message/SoundLibraryMessages.proto");
    // Guards the service(0) call that follows, which needs an existing file.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->service(0),
              ZarvProtocolMessage::CreateViewRequest::descriptor()->file()->service(0));
    // One message per remaining service file is enough to show that its generated class belongs to
    // the file registered under that path.
    EXPECT_EQ(ZarvProtocolMessage::UndoRequest::descriptor()->file()->name(), "API/Message/UndoMessages.proto");
    EXPECT_EQ(ZarvProtocolMessage::ClipValueRequest::descriptor()->file()->name(),
              "API/Message/ParameterDescriptorMessages.proto");
}

// --- Declaration order -----------------------------------------------------

// Messages at given positions of a file, pinning the order of its sections.
struct MessageAt
{
    const char* path;
    // Zero-based position among the top-level messages of the file; nested messages are not
    // counted.
    int index;
    const char* name;
};

// Prints for example "API/Message/UndoMessages.proto #10 SetDirtyRequest", which identifies the
// row since this suite has no name generator and its cases are numbered.
void PrintTo(const MessageAt& at, std::ostream* os) { *os << at.path << " #" << at.index << ' ' << at.name; }

// Checks chosen positions instead of the full list. Inserting or removing a message shifts the
// ones after it and breaks the later rows, but swapping two messages between pinned positions goes
// unnoticed.
class MessageOrderTest : public ::testing::TestWithParam<MessageAt>
{
};

TEST_P(MessageOrderTest, StandsAtItsPosition)
{
    const MessageAt& at = GetParam();
    const FileDescriptor* file = findFile(at.path);
    ASSERT_NE(file, nullptr);
    // Keeps message_type() in range. A file that has become shorter fails here instead of reading
    // an invalid index.
    ASSERT_LT(at.index, file->message_type_count());
    EXPECT_EQ(file->message_type(at.index)->name(), at.name);
}

// The paths are repeated in many rows, so they are named once. They must match the registered
// paths exactly, because findFile looks them up.
constexpr const char* kSoundLibrary = "API/Message/SoundLibraryMessages.proto";
constexpr const char* kDescriptorMessages = "API/Message/ParameterDescriptorMessages.proto";
constexpr const char* kUndo = "API/Message/UndoMessages.proto";

// Positions can be worked out from the pairs. Seven request and response pairs fill 0 to 13, so
// GetStorageSizeRequest is at 14. ImportedRecord at 24 has no partner, which moves the requests
// after it to odd positions, such as 27 and 31. The two single messages at 67 and 68 keep it that
// way. The last row of each file is its final message, for example 92 of 93.
INSTANTIATE_TEST_SUITE_P(
    Services, MessageOrderTest,
    ::testing::Values(
        // View messages first; the storage-size pair comes before the row-id look-ups.
        MessageAt{ kSoundLibrary, 0, "CreateViewRequest" }, MessageAt{ kSoundLibrary, 14, "GetStorageSizeRequest" },
        MessageAt{ kSoundLibrary, 16, "GetIndexOfRowIDRequest" },
        MessageAt{ kSoundLibrary, 23, "GetRowIdsForUuidsResponse" },
        // Import and export.
        MessageAt{ kSoundLibrary, 24, "ImportedRecord" }, MessageAt{ kSoundLibrary, 27, "ImportFromBufferRequest" },
        MessageAt{ kSoundLibrary, 31, "ImportFolderRequest" },
        MessageAt{ kSoundLibrary, 44, "RebuildDatabaseResponse" },
        // Record access and editing.
        MessageAt{ kSoundLibrary, 45, "ReadRecordRequest" },
        MessageAt{ kSoundLibrary, 63, "GetIdsMatchingDataTypesRequest" },
        MessageAt{ kSoundLibrary, 66, "GetUniqueStringValuesResponse" },
        // Collections, remapping and maintenance.
        MessageAt{ kSoundLibrary, 67, "RemapUuid" }, MessageAt{ kSoundLibrary, 68, "UuidName" },
        MessageAt{ kSoundLibrary, 72, "RemapMultiSampleReferencesResponse" },
        MessageAt{ kSoundLibrary, 77, "GetAllSampleCollectionInfoRequest" },
        MessageAt{ kSoundLibrary, 92, "GenerateReportResponse" },
        // Descriptor service: the value-group pair follows the valid-values pair,
        // the two pairs without a method stand after the text conversions.
        MessageAt{ kDescriptorMessages, 0, "GetParameterDescriptorDigestRequest" },
        MessageAt{ kDescriptorMessages, 8, "GetValueGroupRequest" },
        MessageAt{ kDescriptorMessages, 16, "GetMaxTextLengthRequest" },
        MessageAt{ kDescriptorMessages, 19, "GetUnitTextResponse" },
        MessageAt{ kDescriptorMessages, 27, "ConvertValueFromStorageResponse" },
        // Undo: SetDirty's pair precedes ClearFutureTransactions' although its method follows.
        MessageAt{ kUndo, 10, "SetDirtyRequest" }, MessageAt{ kUndo, 13, "ClearFutureTransactionsResponse" }));

// Field numbers in declaration order, for messages that declare them out of
// number order (and a few whose order is easy to get wrong).
struct FieldOrder
{
    // Full name with the package; a nested message is reached with further dots, as in
    // SoundListBundle.Item.
    const char* message;
    // The complete list of field numbers, not a sample, because it is compared as a whole.
    std::vector<int> numbers;
};

void PrintTo(const FieldOrder& order, std::ostream* os) { *os << order.message; }

class FieldOrderTest : public ::testing::TestWithParam<FieldOrder>
{
};

// Wire compatibility does not depend on this order, but anything that walks the fields by index
// sees it. Reordering fields in the schema therefore fails here although their encoding stays the
// same.
TEST_P(FieldOrderTest, DeclaresFieldsInSchemaOrder)
{
    const FieldOrder& order = GetParam();
    const Descriptor* message = DescriptorPool::generated_pool()->FindMessageTypeByName(order.message);
    ASSERT_NE(message, nullptr) << order.message;
    std::vector<int> numbers;
    // field(i) follows the declaration, not the number. For ParameterDescriptor, index 3 yields 10
    // and index 4 yields 4, which gives 1, 2, 3, 10, 4 and so on.
    for (int i = 0; i < message->field_count(); ++i)
        numbers.push_back(message->field(i)->number());
    // Comparing whole vectors also catches a field that was added or dropped, since the lengths
    // then differ.
    EXPECT_EQ(numbers, order.numbers);
}

// Gaps in a list count as much as the order. ControlTaper has just the numbers 1 and 11, so a
// field added with a number between them would fail its row.
INSTANTIATE_TEST_SUITE_P(
    Services, FieldOrderTest,
    ::testing::Values(FieldOrder{ "ZarvProtocolMessage.ParameterDescriptor", { 1, 2, 3, 10, 4, 5, 6, 7, 8, 9 } },
                      FieldOrder{ "ZarvProtocolMessage.ControlTaper", { 1, 11 } },
                      FieldOrder{ "ZarvProtocolMessage.ImportFileResponse", { 1, 2, 3, 4, 5, 9, 10, 8 } },
                      FieldOrder{ "ZarvProtocolMessage.ImportFolderResponse", { 1, 2, 3, 4, 5, 6, 7, 12, 13, 11 } },
                      FieldOrder{ "ZarvProtocolMessage.SoundDatabase.SearchCondition",
                                  { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 13 } },
                      FieldOrder{ "ZarvProtocolMessage.GetValidValuesResponse", { 1, 5 } },
                      FieldOrder{ "ZarvProtocolMessage.SoundListBundle.Item", { 1, 10, 11 } }));

// --- Enumerations ----------------------------------------------------------

struct EnumShape
{
    const char* name;
    // Number of declared values, which need not be last - first + 1: the numbers may have gaps or
    // run out of order.
    int values;
    int first;
    // Taken by position and not by size. NoteLength ends with 20 although it also has a value 25,
    // and GainConstants ends with -1000.
    int last; // number of the last declared value
};

void PrintTo(const EnumShape& shape, std::ostream* os) { *os << shape.name; }

class EnumShapeTest : public ::testing::TestWithParam<EnumShape>
{
};

// Checks the count and both ends. A value renumbered in the middle would pass, so an enum with a
// notable gap gets a test of its own, as NoteLength does below.
TEST_P(EnumShapeTest, HasItsValues)
{
    const EnumShape& shape = GetParam();
    const EnumDescriptor* e = DescriptorPool::generated_pool()->FindEnumTypeByName(shape.name);
    ASSERT_NE(e, nullptr) << shape.name;
    EXPECT_EQ(e->value_count(), shape.values);
    // Index 0 is valid for any enum, since protobuf requires at least one value. The first number
    // is 0 in every row, as proto3 demands, and is the default of a field of that type.
    EXPECT_EQ(e->value(0)->number(), shape.first);
    EXPECT_EQ(e->value(e->value_count() - 1)->number(), shape.last);
}

// Enums nested in a message are named through that message, as in ParameterDescriptor.Type, while
// top-level ones such as NoteLength follow the package directly.
INSTANTIATE_TEST_SUITE_P(
    Services, EnumShapeTest,
    ::testing::Values(EnumShape{ "ZarvProtocolMessage.NoteLength", 25, 0, 20 },
                      EnumShape{ "ZarvProtocolMessage.TempoResolution", 8, 0, 7 },
                      EnumShape{ "ZarvProtocolMessage.SwitchModulationMode", 3, 0, 2 },
                      EnumShape{ "ZarvProtocolMessage.ParameterDescriptor.Type", 9, 0, 8 },
                      EnumShape{ "ZarvProtocolMessage.SlopedDiscreteRange.Curve", 2, 0, 1 },
                      EnumShape{ "ZarvProtocolMessage.Gain.GainConstants", 2, 0, -1000 },
                      EnumShape{ "ZarvProtocolMessage.BPMParameter.SyncSwitch", 3, 0, 2 },
                      EnumShape{ "ZarvProtocolMessage.ParameterDescriptorRemapping.TransformType", 2, 0, 1 },
                      EnumShape{ "ZarvProtocolMessage.SoundDatabase.SearchCondition.KeywordSearchOption", 4, 0, 3 },
                      EnumShape{ "ZarvProtocolMessage.SoundDatabase.SearchCondition.IntOperator", 6, 0, 5 },
                      EnumShape{ "ZarvProtocolMessage.SoundDatabase.SortCondition.Key", 17, 0, 16 },
                      EnumShape{ "ZarvProtocolMessage.SoundDatabase.SortCondition.Order", 3, 0, 2 },
                      EnumShape{ "ZarvProtocolMessage.PerformSoundConversionTasksRequest.Type", 3, 0, 2 },
                      EnumShape{ "ZarvProtocolMessage.SoundList.Version", 1, 0, 0 },
                      EnumShape{ "ZarvProtocolMessage.SoundListBundle.Version", 1, 0, 0 }));

// Adds what the row in EnumShapeTest cannot show. The numbers 0 to 25 without 12 make 25, which
// agrees with the count given there.
TEST(ServicesEnumShape, NoteLengthLeavesTwelveUnused)
{
    const EnumDescriptor* e = DescriptorPool::generated_pool()->FindEnumTypeByName("ZarvProtocolMessage.NoteLength");
    ASSERT_NE(e, nullptr);
    // FindValueByNumber returns null for a number that is not declared. Giving 12 a meaning in the
    // schema would fail here.
    EXPECT_EQ(e->FindValueByNumber(12), nullptr);
    // Number 25 is declared somewhere before the end, because the last declared value is 20.
    // Looking it up by number makes the check independent of its position.
    EXPECT_EQ(e->FindValueByNumber(25)->name(), "NOTE_LENGTH_DOTTED_SIXTY_FOURTH");
    EXPECT_EQ(e->FindValueByNumber(9)->name(), "NOTE_LENGTH_THIRTY_SECOND");
}

} // namespace
