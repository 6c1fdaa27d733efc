// Walks the generated descriptor pool and checks every schema file of the
// core protocol against its declared shape: package, options, imports, the
// number of messages, enums and services, and the services' method lists.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>
#include <vector>

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/EventMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "../support/SchemaShape.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::ServiceDescriptor;

// Returns null when no file is registered under exactly this path. The descriptor belongs to the
// generated pool and must not be deleted. Tests that query the pool directly call this first for
// its side effect alone.
const FileDescriptor* findFile(const std::string& path)
{
    // Touch one generated type so the schema library is loaded and registered.
    (void)ZarvProtocolMessage::ClientAddRequest::descriptor();
    return DescriptorPool::generated_pool()->FindFileByName(path);
}

// Expected shape of one schema file. The path is the name under which the file is registered, and
// services holds short names in declaration order, without the package.
struct FileShape {
    std::string path;
    std::string package;
    std::vector<std::string> imports;
    int messages;  // nested ones included
    int enums;     // nested ones included
    std::vector<std::string> services;
};

// Expected shapes of the core files, built on first use and returned by reference. The counts
// agree with the method table below: ClientService has 7 methods with their own request and
// response types, which makes 14 messages, and EventService has 3, which makes 6.
// FileSystemService has 14 methods, but two share one pair, so 26 types plus the nested FileNode
// make 27. A changed row also changes the totals checked in the core test.
const std::vector<FileShape>& coreFiles()
{
    static const std::vector<FileShape> files = {
        {"API/Message/ObjectPath.proto", "ZarvProtocolMessage", {}, 1, 0, {}},
        {"API/Message/QueryResult.proto", "ZarvProtocolMessage", {}, 0, 1, {}},
        {"API/Message/UndoStatus.proto", "ZarvProtocolMessage", {}, 1, 0, {}},
        {"Parameter/Value.proto", "ZarvProtocolMessage", {}, 1, 0, {}},
        {"Storage/ObjectInfo.proto", "ZarvProtocolMessage", {}, 1, 1, {}},
        {"Storage/FileInfo.proto", "ZarvProtocolMessage", {}, 2, 1, {}},
        {"API/Message/ClientMessages.proto", "ZarvProtocolMessage", {"API/Message/QueryResult.proto"}, 14, 0,
         {"ClientService"}},
        {"API/Message/FileSystemMessages.proto", "ZarvProtocolMessage", {"API/Message/QueryResult.proto"}, 27, 0,
         {"FileSystemService"}},
        {"API/Message/ServerMessages.proto", "ZarvProtocolMessage",
         {"API/Message/ObjectPath.proto", "API/Message/UndoStatus.proto", "Database/SoundDatabase.proto",
          "Database/SoundDatabaseRecord.proto", "Parameter/Value.proto", "Storage/ObjectInfo.proto"},
         32, 2, {}},
        {"API/Message/EventMessages.proto", "ZarvProtocolMessage", {"API/Message/QueryResult.proto"}, 6, 0,
         {"EventService"}},
        {"Products/Common/MainLib/CommonProductMessages.proto", "ZarvProtocolMessage.CommonProduct",
         {"API/Message/QueryResult.proto", "API/Message/ObjectMessages.proto"}, 29, 1, {"ProductService"}},
    };
    return files;
}

// Files that core files import directly or through another import, kept apart so that they stay
// out of the core totals. ObjectMessages.proto, for example, comes in through
// CommonProductMessages.proto and itself brings in ModulationSource.proto.
const std::vector<FileShape>& importedFiles()
{
    static const std::vector<FileShape> files = {
        {"API/Message/ObjectMessages.proto", "ZarvProtocolMessage",
         {"API/Message/ObjectPath.proto", "API/Message/QueryResult.proto", "Parameter/Value.proto",
          "Storage/ObjectInfo.proto", "SubRate/Modulation/ModulationSource.proto"},
         73, 1, {"ObjectService"}},
        {"SubRate/Modulation/ModulationSource.proto", "ZarvProtocolMessage", {}, 1, 1, {}},
        {"Database/SoundDatabase.proto", "ZarvProtocolMessage.SoundDatabase", {}, 2, 2, {}},
        {"Database/SoundDatabaseRecord.proto", "ZarvProtocolMessage.SoundDatabase",
         {"Database/SoundDatabase.proto", "Storage/ObjectInfo.proto"}, 1, 0, {}},
    };
    return files;
}

// Compares one registered file with its expected shape. A missing file ends this function but not
// the caller's loop, so the remaining files are still checked, and the trace names the file in
// each failure.
void checkShape(const FileShape& shape)
{
    SCOPED_TRACE(shape.path);
    const FileDescriptor* file = findFile(shape.path);
    ASSERT_NE(file, nullptr) << "not registered";
    TestSupport::expectSchemaFileHeader(file, shape.package, shape.imports);

    // Both counters must start at zero, as countAllTypes reports through them and covers nested
    // types too. ServerMessages.proto has two enums that way: ServerConstants at file level and
    // Constants inside ServerPublishMessageHeader.
    int messages = 0;
    int enums = 0;
    TestSupport::countAllTypes(file, messages, enums);
    EXPECT_EQ(messages, shape.messages);
    EXPECT_EQ(enums, shape.enums);

    std::vector<std::string> services;
    for (int i = 0; i < file->service_count(); ++i)
        services.push_back(file->service(i)->name());
    // The vectors compare element by element, so a renamed, added or reordered service fails, and
    // a file without services must yield an empty list.
    EXPECT_EQ(services, shape.services);
}

TEST(SchemaFiles, CoreProtocolFilesHaveTheirDeclaredShape)
{
    // The totals are summed from the table, not from the descriptors. They guard the table itself:
    // a row dropped, or a count edited to suit a changed schema, fails here until the totals are
    // changed as well. The enums, for example, add up as 1 + 1 + 1 + 2 + 1 = 6.
    int messages = 0;
    int enums = 0;
    int services = 0;
    for (const FileShape& shape : coreFiles()) {
        checkShape(shape);
        messages += shape.messages;
        enums += shape.enums;
        services += static_cast<int>(shape.services.size());
    }
    EXPECT_EQ(messages, 114);
    EXPECT_EQ(enums, 6);
    EXPECT_EQ(services, 4);
}

// Checks each file by itself, with no totals; a new row in importedFiles needs no other change
// here.
TEST(SchemaFiles, ImportedFilesHaveTheirDeclaredShape)
{
    for (const FileShape& shape : importedFiles())
        checkShape(shape);
}

using Method = std::vector<std::string>;  // name, request, response

// Expected methods of one service. The full name includes the package because the pool is searched
// by it, while the entries of a method are short names.
struct ServiceShape {
    std::string fullName;
    std::vector<Method> methods;
};

// Each row holds method, request and response, in the order of the schema. The message names do
// not follow from the method names: Quit takes ServerQuitRequest, GetChildObject takes
// GetChildRequest, and GetExternalRootPath shares its two types with GetRootPath. For that reason
// all three names are spelled out.
const std::vector<ServiceShape>& services()
{
    static const std::vector<ServiceShape> all = {
        {"ZarvProtocolMessage.ClientService",
         {{"IdentifyServer", "ClientIdentifyServerRequest", "ClientIdentifyServerResponse"},
          {"Add", "ClientAddRequest", "ClientAddResponse"},
          {"Remove", "ClientRemoveRequest", "ClientRemoveResponse"},
          {"SetDateTime", "SetDateTimeRequest", "SetDateTimeResponse"},
          {"Ping", "ClientPingRequest", "ClientPingResponse"},
          {"Quit", "ServerQuitRequest", "ServerQuitResponse"},
          {"Checkpoint", "CheckpointRequest", "CheckpointResponse"}}},
        {"ZarvProtocolMessage.FileSystemService",
         {{"GetExternalRootPath", "GetRootPathRequest", "GetRootPathResponse"},
          {"GetRootPath", "GetRootPathRequest", "GetRootPathResponse"},
          {"GetFileList", "GetFileListRequest", "GetFileListResponse"},
          {"Synchronize", "SynchronizeRequest", "SynchronizeResponse"},
          {"WriteGlobalSettings", "WriteGlobalSettingsRequest", "WriteGlobalSettingsResponse"},
          {"WriteFile", "WriteFileRequest", "WriteFileResponse"},
          {"ReadFile", "ReadFileRequest", "ReadFileResponse"},
          {"DeleteFile", "DeleteFileRequest", "DeleteFileResponse"},
          {"StartSystemUpdate", "StartSystemUpdateRequest", "StartSystemUpdateResponse"},
          {"GetCalibrationData", "GetCalibrationDataRequest", "GetCalibrationDataResponse"},
          {"SetCalibrationData", "SetCalibrationDataRequest", "SetCalibrationDataResponse"},
          {"GetAvailableUserStorageSpace", "GetAvailableUserStorageSpaceRequest",
           "GetAvailableUserStorageSpaceResponse"},
          {"GetFolderSize", "GetFolderSizeRequest", "GetFolderSizeResponse"},
          {"GetFileSize", "GetFileSizeRequest", "GetFileSizeResponse"}}},
        {"ZarvProtocolMessage.EventService",
         {{"NoteOn", "NoteOnRequest", "NoteOnResponse"},
          {"NoteOff", "NoteOffRequest", "NoteOffResponse"},
          {"RawMidiMessage", "RawMidiMessageRequest", "RawMidiMessageResponse"}}},
        {"ZarvProtocolMessage.CommonProduct.ProductService",
         {{"ShowPopupMessage", "ShowPopupMessageRequest", "ShowPopupMessageResponse"},
          {"PreventActivity", "PreventActivityRequest", "PreventActivityResponse"},
          {"Reboot", "RebootRequest", "RebootResponse"},
          {"GetMasterEQCoeffs", "GetMasterEQCoeffsRequest", "GetMasterEQCoeffsResponse"},
          {"GetUserSampleBankMemory", "GetUserSampleBankMemoryRequest", "GetUserSampleBankMemoryResponse"},
          {"GetPatchSequencerLaneStatus", "GetPatchSequencerLaneStatusRequest",
           "GetPatchSequencerLaneStatusResponse"},
          {"GetWhirlaPhysicsPosition", "GetWhirlaPhysicsPositionRequest", "GetWhirlaPhysicsPositionResponse"},
          {"SetWhirlaPhysicsPosition", "SetWhirlaPhysicsPositionRequest", "SetWhirlaPhysicsPositionResponse"},
          {"SelectLayer", "SelectLayerRequest", "SelectLayerResponse"},
          {"GetSelectedLayer", "GetSelectedLayerRequest", "GetSelectedLayerResponse"},
          {"GetAnimationValues", "GetAnimationValuesRequest", "GetAnimationValuesResponse"},
          {"Randomize", "RandomizeRequest", "RandomizeResponse"}}},
        {"ZarvProtocolMessage.ObjectService",
         {{"GetID", "GetIDRequest", "GetIDResponse"},
          {"GetName", "GetNameRequest", "GetNameResponse"},
          {"IsEnabled", "IsEnabledRequest", "IsEnabledResponse"},
          {"GetFullPath", "GetFullPathRequest", "GetFullPathResponse"},
          {"GetDigest", "GetDigestRequest", "GetDigestResponse"},
          {"GetMultipleDigests", "GetMultipleDigestsRequest", "GetMultipleDigestsResponse"},
          {"GetDeepDigest", "GetDeepDigestRequest", "GetDeepDigestResponse"},
          {"GetNumChildren", "GetNumChildrenRequest", "GetNumChildrenResponse"},
          {"GetChildObject", "GetChildRequest", "GetChildResponse"},
          {"HasDynamicChildren", "HasDynamicChildrenRequest", "HasDynamicChildrenResponse"},
          {"DeleteChildObject", "DeleteChildRequest", "DeleteChildResponse"},
          {"RearrangeChildObject", "RearrangeChildRequest", "RearrangeChildResponse"},
          {"CreateChildObject", "CreateChildRequest", "CreateChildResponse"},
          {"CanCreateChildObject", "CanCreateChildRequest", "CanCreateChildResponse"},
          {"CanCreateType", "CanCreateTypeRequest", "CanCreateTypeResponse"},
          {"HasValue", "HasValueRequest", "HasValueResponse"},
          {"GetParameterDescriptor", "GetParameterDescriptorRequest", "GetParameterDescriptorResponse"},
          {"GetValue", "GetValueRequest", "GetValueResponse"},
          {"SetValue", "SetValueRequest", "SetValueResponse"},
          {"SetValueByRelativeSteps", "SetValueByRelativeStepsRequest", "SetValueByRelativeStepsResponse"},
          {"SuggestValue", "SuggestValueRequest", "SuggestValueResponse"},
          {"SetObjectInfo", "SetObjectInfoRequest", "SetObjectInfoResponse"},
          {"WriteToFile", "WriteToFileRequest", "WriteToFileResponse"},
          {"ReadFromFile", "ReadFromFileRequest", "ReadFromFileResponse"},
          {"WriteToBuffer", "WriteToBufferRequest", "WriteToBufferResponse"},
          {"ReadFromBuffer", "ReadFromBufferRequest", "ReadFromBufferResponse"},
          {"WriteToDatabase", "WriteToDatabaseRequest", "WriteToDatabaseResponse"},
          {"CopyFromDatabase", "CopyFromDatabaseRequest", "CopyFromDatabaseResponse"},
          {"HasDefaultSettings", "HasDefaultSettingsRequest", "HasDefaultSettingsResponse"},
          {"WriteAsDefaults", "WriteAsDefaultsRequest", "WriteAsDefaultsResponse"},
          {"RecallDefaultSettings", "RecallDefaultSettingsRequest", "RecallDefaultSettingsResponse"},
          {"GetProgramFromPool", "GetProgramFromPoolRequest", "GetProgramFromPoolResponse"},
          {"GetPerformanceFromPool", "GetPerformanceFromPoolRequest", "GetPerformanceFromPoolResponse"},
          {"DebugString", "DebugStringRequest", "DebugStringResponse"},
          {"CollectModulationTargets", "CollectModulationTargetsRequest", "CollectModulationTargetsResponse"},
          {"GetModulatedValuesAndSources", "GetModulatedValuesAndSourcesRequest",
           "GetModulatedValuesAndSourcesResponse"}}},
    };
    return all;
}

TEST(SchemaServices, MethodsInDeclarationOrder)
{
    // The result is dropped on purpose; the call makes sure the schema is registered before the
    // pool is searched by service name.
    findFile("API/Message/ClientMessages.proto");
    for (const ServiceShape& shape : services()) {
        SCOPED_TRACE(shape.fullName);
        const ServiceDescriptor* service = DescriptorPool::generated_pool()->FindServiceByName(shape.fullName);
        // This assertion stands in the test body, so a missing service ends the whole test and
        // later services are not compared.
        ASSERT_NE(service, nullptr);
        std::vector<Method> methods;
        for (int i = 0; i < service->method_count(); ++i) {
            const auto* m = service->method(i);
            // name() leaves out the package, so the list alone can't tell apart equal short names
            // from two packages. The package check that follows does that for the request type.
            methods.push_back({m->name(), m->input_type()->name(), m->output_type()->name()});
            // Request and response types live in the service's own package.
            EXPECT_EQ(m->input_type()->file()->package(), service->file()->package());
        }
        // One comparison covers missing, extra, renamed and reordered methods, since both lists
        // are in declaration order.
        EXPECT_EQ(methods, shape.methods);
    }
}

// Returns field numbers in the order the fields are written in the schema, because field(i) takes
// a declaration index and not a field number. A message declared 1, 2, 4, 3 comes back as exactly
// that list.
std::vector<int> declaredNumbers(const Descriptor* d)
{
    std::vector<int> numbers;
    for (int i = 0; i < d->field_count(); ++i)
        numbers.push_back(d->field(i)->number());
    return numbers;
}

// Pins the declaration order of messages whose numbers don't simply ascend. Reflection by index
// follows this order, so moving a field in the schema shifts the indices even when its number
// stays the same.
TEST(SchemaFields, DeclarationOrderDiffersFromNumberOrderWhereDeclared)
{
    namespace zpm = ZarvProtocolMessage;
    // Number 3 stands after 4 and 5, so field(2) of this message is the field with number 4.
    EXPECT_EQ(declaredNumbers(zpm::ClientIdentifyServerResponse::descriptor()),
        (std::vector<int>{1, 2, 4, 5, 3, 6, 7, 8, 9, 10}));
    EXPECT_EQ(declaredNumbers(zpm::ClientAddResponse::descriptor()), (std::vector<int>{1, 2, 4, 3}));
    EXPECT_EQ(declaredNumbers(zpm::GetFileListResponse_FileNode::descriptor()), (std::vector<int>{1, 2, 4, 3}));
    // Number 22 is declared fifth, between 4 and 5, and the other 21 numbers ascend.
    EXPECT_EQ(declaredNumbers(zpm::GetDigestResponse::descriptor()),
        (std::vector<int>{1, 2, 3, 4, 22, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
    EXPECT_EQ(declaredNumbers(zpm::GetValueResponse::descriptor()), (std::vector<int>{1, 2}));
    // The argument is an index, so 1 means the second declared field, whose number happens to be
    // 2.
    EXPECT_EQ(zpm::GetValueResponse::descriptor()->field(1)->name(), "result");
    // Only the number of fields is compared here; their order and numbers are left open.
    EXPECT_EQ(declaredNumbers(zpm::ObjectInfo::descriptor()).size(), 30u);
}

TEST(SchemaFields, DeprecatedFieldsKeepTheirNumbers)
{
    namespace zpm = ZarvProtocolMessage;
    // The lookup is by name, so it finds the field wherever it is declared. Its number 5 is the
    // fourth entry in the order checked above.
    const FieldDescriptor* minor = zpm::ClientIdentifyServerResponse::descriptor()->FindFieldByName("api_version_minor");
    ASSERT_NE(minor, nullptr);
    EXPECT_EQ(minor->number(), 5);
    EXPECT_TRUE(minor->options().deprecated());

    // This field is named "deprecated" and also carries the deprecated option. The two are
    // independent, so the option is checked separately from the name.
    const FieldDescriptor* digestFlag = zpm::GetDigestResponse::descriptor()->FindFieldByName("deprecated");
    ASSERT_NE(digestFlag, nullptr);
    EXPECT_EQ(digestFlag->number(), 8);
    EXPECT_TRUE(digestFlag->options().deprecated());

    // The two fields above account for the whole count, so marking another field of these two
    // messages deprecated, or dropping one of the marks, fails here.
    int deprecatedCount = 0;
    for (const auto* d : {zpm::ClientIdentifyServerResponse::descriptor(), zpm::GetDigestResponse::descriptor()})
        for (int i = 0; i < d->field_count(); ++i)
            deprecatedCount += d->field(i)->options().deprecated() ? 1 : 0;
    EXPECT_EQ(deprecatedCount, 2);
}

TEST(SchemaFields, NotificationEnvelopeCases)
{
    namespace zpm = ZarvProtocolMessage;
    const Descriptor* envelope = zpm::ServerPublishMessage::descriptor();
    // Synthetic oneofs, which proto3 creates for optional fields, are included in this count, so
    // adding such a field to the envelope would fail here as well.
    ASSERT_EQ(envelope->oneof_decl_count(), 1);
    const auto* oneof = envelope->oneof_decl(0);
    EXPECT_EQ(oneof->name(), "server_message_type");
    // Pairs of field number and message type name, in declaration order. message_type() is null
    // for a scalar field, so the loop relies on each case being a message.
    std::vector<std::pair<int, std::string>> cases;
    for (int i = 0; i < oneof->field_count(); ++i)
        cases.emplace_back(oneof->field(i)->number(), oneof->field(i)->message_type()->name());
    // The numbers have gaps: 62 is followed by 64, and the next group starts at 80. A new case has
    // to be entered at its declared position, as the comparison depends on order.
    const std::vector<std::pair<int, std::string>> expected = {
        {10, "ServerQuitting"}, {11, "ServerPing"}, {20, "NotifyObjectDeleted"},
        {21, "NotifyObjectEnablementChanged"}, {22, "NotifyObjectRenamed"},
        {40, "NotifyObjectValueAboutToChange"}, {41, "NotifyObjectValueChanged"},
        {42, "NotifyObjectValueDescriptorReassigned"}, {43, "NotifyObjectInfoChanged"},
        {44, "NotifyObjectDatabaseIdChanged"}, {45, "NotifyObjectRecallStarted"},
        {46, "NotifyObjectRecallCompleted"}, {60, "NotifyObjectChildChanged"}, {61, "NotifyObjectChildAdded"},
        {62, "NotifyObjectChildRemoved"}, {64, "NotifyObjectChildRearranged"},
        {80, "NotifyParameterDescriptorChanged"}, {100, "NotifyUndoStatusChanged"},
        {300, "NotifySoundLibrarySoundAdded"}, {301, "NotifySoundLibrarySoundRemoved"},
        {302, "NotifySoundLibrarySoundChanged"}, {303, "NotifySoundLibrarySampleCollectionAdded"},
        {304, "NotifySoundLibrarySampleCollectionRemoved"}, {305, "NotifySoundDatabaseViewUpdated"},
        {306, "NotifySoundLibrarySampleCollectionPreloadChanged"}, {400, "NotifyPerformanceMixerFeedback"},
        {600, "NotifyCheckpoint"}, {601, "NotifySynthRunningChanged"}, {700, "NotifyPanelLayerSelectionChanged"},
    };
    EXPECT_EQ(cases, expected);
    // Field name and type name differ for this case: number 62 is called object_child_deleted,
    // while its type in the list above is NotifyObjectChildRemoved. The list compares types only,
    // so the field name needs its own check.
    EXPECT_EQ(envelope->FindFieldByNumber(62)->name(), "object_child_deleted");
    // Values of a file-level enum are reached through the namespace, those of an enum nested in a
    // message through the message class, as in the next check.
    EXPECT_EQ(zpm::SERVER_HEARTBEAT_INTERVAL_MS, 1000);
    EXPECT_EQ(zpm::ServerPublishMessageHeader::MAX_MESSAGE_SIZE_BYTES, 16);
    // This message type must exist in the package although it is not among the envelope's cases
    // above.
    EXPECT_NE(DescriptorPool::generated_pool()->FindMessageTypeByName(
                  "ZarvProtocolMessage.NotifyObjectChildAboutToChange"),
        nullptr);
}

// Checks the size of each enum and its first value. The ten rows match the enum counts of the file
// tables: 6 in the core files and 1 + 1 + 2 in the imported ones.
TEST(SchemaFields, EnumValueCounts)
{
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    // Registers the schema before the lookups below. The pool pointer fetched above stays valid,
    // since the generated pool is a single object for the whole process.
    findFile("API/Message/ClientMessages.proto");
    const std::vector<std::pair<std::string, int>> enums = {
        {"ZarvProtocolMessage.QueryResult", 9},
        {"ZarvProtocolMessage.ObjectInfo.Version", 1},
        {"ZarvProtocolMessage.FileInfo.Version", 2},
        {"ZarvProtocolMessage.ServerConstants", 2},
        {"ZarvProtocolMessage.ServerPublishMessageHeader.Constants", 2},
        {"ZarvProtocolMessage.CommonProduct.RandomizeRequest.Scope", 18},
        {"ZarvProtocolMessage.ObjectChangeType", 2},
        {"ZarvProtocolMessage.ModulationSource.Type", 58},
        {"ZarvProtocolMessage.SoundDatabase.Column", 29},
        {"ZarvProtocolMessage.SoundDatabase.DataType", 20},
    };
    for (const auto& [name, count] : enums) {
        SCOPED_TRACE(name);
        // An enum nested in a message is found under the message's name, as in ObjectInfo.Version;
        // the bare enum name would not match.
        const auto* e = pool->FindEnumTypeByName(name);
        ASSERT_NE(e, nullptr);
        // Counts declared names, so an alias that repeats a number would count as one more.
        EXPECT_EQ(e->value_count(), count);
        // value(0) is the first declared value, not a lookup by number. In proto3 it must be zero,
        // since it is the default of an unset field.
        EXPECT_EQ(e->value(0)->number(), 0);
    }
}

}  // namespace
