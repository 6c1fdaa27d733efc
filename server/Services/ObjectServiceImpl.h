#pragma once

#include "API/Message/ObjectMessages.rpcz.h"

namespace Calypter
{

class Object;
class Server;

/** The object service on the instrument: identity, name, path, enabled
    state, children and creatability, parameter descriptor, debug text, the
    digests, values and children, object info, stored forms (files, buffers,
    default settings), the database and pool calls and the modulated values,
    for the objects of the server's tree.

    Queries hold the shared side of the engine context's lock, changes the
    exclusive side; SetValue and SetValueByRelativeSteps (and
    CanCreateChildObject) also hold the object registry's mutex from the
    lookup to the end. Changes are made as a user's edits (change type 0):
    the object records them with its undo manager where it can. A rearrange
    list that is not one entry per child changes nothing.

    Stored forms: the writing calls (WriteToFile, WriteToBuffer,
    WriteAsDefaults, WriteToDatabase) run once every edit queued for the
    engine has run; the reading calls run as a structural edit of the
    object's tree, or record a recall action when asked to be undoable.
    File paths are peer paths under the storage root (StoragePathResolver);
    a refused path answers RESULT_FILE_IO_ERROR and touches nothing. Bytes
    that do not parse as the object's stored form change nothing.

    GetModulatedValuesAndSources answers RESULT_NO_OBJECT at once unless the
    engine processes audio; then it reads on the engine's schedule.
    GetProgramFromPool always answers RESULT_NO_OBJECT, without a lock.

    Every handler builds its response, finds its object through the server
    (which marks it and its ancestors published), calls the object and
    replies once. An address that names no object answers RESULT_NO_OBJECT
    with no other field; an exception answers RESULT_GENERIC_FAILURE with the
    fields set so far. HasValue keeps the generated answer (-5, "Method
    HasValue() not implemented."). Handlers run on RPC worker threads.
*/
class ObjectServiceImpl : public ZarvProtocolMessage::ObjectService
{
public:
    /** server is not owned and outlives the service. */
    explicit ObjectServiceImpl(Server& server);

    void GetID(const ZarvProtocolMessage::GetIDRequest& request,
               rpcz::reply<ZarvProtocolMessage::GetIDResponse> reply) override;
    void GetName(const ZarvProtocolMessage::GetNameRequest& request,
                 rpcz::reply<ZarvProtocolMessage::GetNameResponse> reply) override;
    void IsEnabled(const ZarvProtocolMessage::IsEnabledRequest& request,
                   rpcz::reply<ZarvProtocolMessage::IsEnabledResponse> reply) override;
    void GetFullPath(const ZarvProtocolMessage::GetFullPathRequest& request,
                     rpcz::reply<ZarvProtocolMessage::GetFullPathResponse> reply) override;
    void GetDigest(const ZarvProtocolMessage::GetDigestRequest& request,
                   rpcz::reply<ZarvProtocolMessage::GetDigestResponse> reply) override;
    void GetMultipleDigests(const ZarvProtocolMessage::GetMultipleDigestsRequest& request,
                            rpcz::reply<ZarvProtocolMessage::GetMultipleDigestsResponse> reply) override;
    void GetDeepDigest(const ZarvProtocolMessage::GetDeepDigestRequest& request,
                       rpcz::reply<ZarvProtocolMessage::GetDeepDigestResponse> reply) override;
    void GetNumChildren(const ZarvProtocolMessage::GetNumChildrenRequest& request,
                        rpcz::reply<ZarvProtocolMessage::GetNumChildrenResponse> reply) override;
    void GetChildObject(const ZarvProtocolMessage::GetChildRequest& request,
                        rpcz::reply<ZarvProtocolMessage::GetChildResponse> reply) override;
    void HasDynamicChildren(const ZarvProtocolMessage::HasDynamicChildrenRequest& request,
                            rpcz::reply<ZarvProtocolMessage::HasDynamicChildrenResponse> reply) override;
    void CanCreateChildObject(const ZarvProtocolMessage::CanCreateChildRequest& request,
                              rpcz::reply<ZarvProtocolMessage::CanCreateChildResponse> reply) override;
    void CanCreateType(const ZarvProtocolMessage::CanCreateTypeRequest& request,
                       rpcz::reply<ZarvProtocolMessage::CanCreateTypeResponse> reply) override;
    void GetParameterDescriptor(const ZarvProtocolMessage::GetParameterDescriptorRequest& request,
                                rpcz::reply<ZarvProtocolMessage::GetParameterDescriptorResponse> reply) override;
    void DebugString(const ZarvProtocolMessage::DebugStringRequest& request,
                     rpcz::reply<ZarvProtocolMessage::DebugStringResponse> reply) override;
    void CollectModulationTargets(const ZarvProtocolMessage::CollectModulationTargetsRequest& request,
                                  rpcz::reply<ZarvProtocolMessage::CollectModulationTargetsResponse> reply) override;

    void GetValue(const ZarvProtocolMessage::GetValueRequest& request,
                  rpcz::reply<ZarvProtocolMessage::GetValueResponse> reply) override;
    void SetValue(const ZarvProtocolMessage::SetValueRequest& request,
                  rpcz::reply<ZarvProtocolMessage::SetValueResponse> reply) override;
    void SetValueByRelativeSteps(const ZarvProtocolMessage::SetValueByRelativeStepsRequest& request,
                                 rpcz::reply<ZarvProtocolMessage::SetValueByRelativeStepsResponse> reply) override;
    void SuggestValue(const ZarvProtocolMessage::SuggestValueRequest& request,
                      rpcz::reply<ZarvProtocolMessage::SuggestValueResponse> reply) override;
    void CreateChildObject(const ZarvProtocolMessage::CreateChildRequest& request,
                           rpcz::reply<ZarvProtocolMessage::CreateChildResponse> reply) override;
    void DeleteChildObject(const ZarvProtocolMessage::DeleteChildRequest& request,
                           rpcz::reply<ZarvProtocolMessage::DeleteChildResponse> reply) override;
    void RearrangeChildObject(const ZarvProtocolMessage::RearrangeChildRequest& request,
                              rpcz::reply<ZarvProtocolMessage::RearrangeChildResponse> reply) override;

    void SetObjectInfo(const ZarvProtocolMessage::SetObjectInfoRequest& request,
                       rpcz::reply<ZarvProtocolMessage::SetObjectInfoResponse> reply) override;
    void WriteToFile(const ZarvProtocolMessage::WriteToFileRequest& request,
                     rpcz::reply<ZarvProtocolMessage::WriteToFileResponse> reply) override;
    void ReadFromFile(const ZarvProtocolMessage::ReadFromFileRequest& request,
                      rpcz::reply<ZarvProtocolMessage::ReadFromFileResponse> reply) override;
    void WriteToBuffer(const ZarvProtocolMessage::WriteToBufferRequest& request,
                       rpcz::reply<ZarvProtocolMessage::WriteToBufferResponse> reply) override;
    void ReadFromBuffer(const ZarvProtocolMessage::ReadFromBufferRequest& request,
                        rpcz::reply<ZarvProtocolMessage::ReadFromBufferResponse> reply) override;
    void HasDefaultSettings(const ZarvProtocolMessage::HasDefaultSettingsRequest& request,
                            rpcz::reply<ZarvProtocolMessage::HasDefaultSettingsResponse> reply) override;
    void WriteAsDefaults(const ZarvProtocolMessage::WriteAsDefaultsRequest& request,
                         rpcz::reply<ZarvProtocolMessage::WriteAsDefaultsResponse> reply) override;
    void RecallDefaultSettings(const ZarvProtocolMessage::RecallDefaultSettingsRequest& request,
                               rpcz::reply<ZarvProtocolMessage::RecallDefaultSettingsResponse> reply) override;

    void WriteToDatabase(const ZarvProtocolMessage::WriteToDatabaseRequest& request,
                         rpcz::reply<ZarvProtocolMessage::WriteToDatabaseResponse> reply) override;
    void CopyFromDatabase(const ZarvProtocolMessage::CopyFromDatabaseRequest& request,
                          rpcz::reply<ZarvProtocolMessage::CopyFromDatabaseResponse> reply) override;
    void GetProgramFromPool(const ZarvProtocolMessage::GetProgramFromPoolRequest& request,
                            rpcz::reply<ZarvProtocolMessage::GetProgramFromPoolResponse> reply) override;
    void GetPerformanceFromPool(const ZarvProtocolMessage::GetPerformanceFromPoolRequest& request,
                                rpcz::reply<ZarvProtocolMessage::GetPerformanceFromPoolResponse> reply) override;
    void GetModulatedValuesAndSources(
        const ZarvProtocolMessage::GetModulatedValuesAndSourcesRequest& request,
        rpcz::reply<ZarvProtocolMessage::GetModulatedValuesAndSourcesResponse> reply) override;

    /** Fills a digest for the object (marking it published). */
    static void fillDigest(Object& object, ZarvProtocolMessage::GetDigestResponse& digest);

private:
    /** The object an address names, or null. */
    Object* resolve(const ZarvProtocolMessage::ObjectPath& path) const;
    /** Fills the digest for the address, or sets RESULT_NO_OBJECT; whether found. */
    bool fillDigestForPath(const ZarvProtocolMessage::ObjectPath& path, ZarvProtocolMessage::GetDigestResponse& digest);
    void appendDeepDigest(Object& object, ZarvProtocolMessage::GetDeepDigestResponse& response);

    Server& server;
};

} // namespace Calypter
