#include "Services/ObjectServiceImpl.h"

#include "Engine/Context.h"
#include "Object/CurrentObjectMap.h"
#include "Object/Object.h"
#include "Parameter/ObjectUuid.h"
#include "Parameter/ServerParameterDescriptor.h"
#include "Server.h"

#include <Poco/UUID.h>

#include <exception>
#include <memory>

using namespace ZarvProtocolMessage;

namespace Calypter
{
namespace
{

/** The descriptor's id, marking a server descriptor published: its id now
    reaches a client, so its changes are notified from here on. */
std::int64_t publishDescriptor(ParameterDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return 0;
    if (auto* serverDescriptor = dynamic_cast<ServerParameterDescriptor*>(descriptor))
        serverDescriptor->setPublished();
    return descriptor->getId();
}

/** The shared side of the server's context lock for a scope; nothing
    without a context. */
class TreeReadLock
{
public:
    explicit TreeReadLock(Server& server)
    {
        if (Context* context = server.getContext())
            lock.reset(new Context::ReadLock(*context));
    }

private:
    std::unique_ptr<Context::ReadLock> lock;
};

/** The call pattern: build, lock, find, work, map failures, unlock, reply
    once. work gets the object and answers false for RESULT_NO_OBJECT. */
template <typename Response, typename Find, typename Work>
void handle(Server& server, rpcz::reply<Response>& reply, Find find, Work work)
{
    Response response;
    try
    {
        TreeReadLock lock(server);
        Object* object = find();
        if (object == nullptr || !work(*object, response))
            response.set_result(RESULT_NO_OBJECT);
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

} // namespace

ObjectServiceImpl::ObjectServiceImpl(Server& owner) : server(owner)
{
}

Object* ObjectServiceImpl::resolve(const ObjectPath& path) const
{
    switch (path.object_path_type_case())
    {
    case ObjectPath::kId: return server.findObjectById(path.id());
    case ObjectPath::kPath: return server.findObjectByPathString(path.path());
    default: return nullptr;
    }
}

void ObjectServiceImpl::fillDigest(Object& object, GetDigestResponse& digest)
{
    object.markPublished();
    digest.set_object_id(object.getId());
    digest.set_name(object.getName());
    digest.set_enabled(object.isEnabled());
    digest.set_value_editable(object.isValueEditable());
    if (object.hasValue())
    {
        const ParameterValue value = object.getValue();
        if (!value.isNull())
        {
            ParameterValue::toProtobuf(value, *digest.mutable_value());
            digest.set_value_descriptor_id(publishDescriptor(object.getParameterDescriptor()));
            digest.set_value_as_text(object.getValueAsText(value));
        }
    }
    const int numChildren = object.getNumChildren();
    for (int i = 0; i < numChildren; ++i)
        if (Object* child = object.getChild(i))
            digest.add_child_id(child->getId());
    for (Object* parent = object.getParent(); parent != nullptr; parent = parent->getParent())
        digest.add_parent_id(parent->getId());

    if (UndoManagerBase* undo = object.getUndoManager())
        digest.set_undo_manager_id(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(undo)));
    digest.set_is_storable(object.isStorable());
    digest.set_storage_type_name(object.getStorageTypeName());
    digest.set_storage_version(object.getStorageVersion());
    digest.set_child_storage_type_name(object.getChildStorageTypeName());
    if (const int32_t* types = object.getDatabaseTypes())
        for (; *types != 0; ++types)
            digest.add_database_type(*types);
    const std::int64_t rowId = object.getDatabaseRowId();
    digest.set_database_row_id(rowId);
    if (const ObjectInfo* info = object.getObjectInfo())
        *digest.mutable_object_info() = *info;
    else if (rowId != 0)
        uuidToBytes(object.getUuid(), *digest.mutable_object_info()->mutable_uuid());
    const std::int64_t copiedFrom = object.getCopiedFromDatabaseRowId();
    if (copiedFrom != 0)
    {
        uuidToBytes(object.getCopiedFromDatabaseUuid(), *digest.mutable_copied_from_database_uuid());
        digest.set_copied_from_database_row_id(copiedFrom);
    }
    digest.set_full_path(object.getFullPath());
}

bool ObjectServiceImpl::fillDigestForPath(const ObjectPath& path, GetDigestResponse& digest)
{
    // The object cannot be unregistered and deleted while its digest is filled.
    const auto registryLock = acquireObjectMapLock();
    Object* object = resolve(path);
    if (object == nullptr)
    {
        digest.set_result(RESULT_NO_OBJECT);
        return false;
    }
    fillDigest(*object, digest);
    return true;
}

void ObjectServiceImpl::appendDeepDigest(Object& object, GetDeepDigestResponse& response)
{
    fillDigest(object, *response.add_digest());
    const int numChildren = object.getNumChildren();
    for (int i = 0; i < numChildren; ++i)
        if (Object* child = object.getChild(i))
            appendDeepDigest(*child, response);
}

void ObjectServiceImpl::GetID(const GetIDRequest& request, rpcz::reply<GetIDResponse> reply)
{
    handle(server, reply, [&] { return server.findObjectByPathString(request.object_path()); },
           [](Object& object, GetIDResponse& response) {
               response.set_object_id(object.getId());
               return true;
           });
}

void ObjectServiceImpl::GetName(const GetNameRequest& request, rpcz::reply<GetNameResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [](Object& object, GetNameResponse& response) {
               response.set_name(object.getName());
               return true;
           });
}

void ObjectServiceImpl::IsEnabled(const IsEnabledRequest& request, rpcz::reply<IsEnabledResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [](Object& object, IsEnabledResponse& response) {
               response.set_enabled(object.isEnabled());
               return true;
           });
}

void ObjectServiceImpl::GetFullPath(const GetFullPathRequest& request, rpcz::reply<GetFullPathResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [](Object& object, GetFullPathResponse& response) {
               response.set_full_path(object.getFullPath());
               return true;
           });
}

void ObjectServiceImpl::GetDigest(const GetDigestRequest& request, rpcz::reply<GetDigestResponse> reply)
{
    GetDigestResponse response;
    try
    {
        TreeReadLock lock(server);
        fillDigestForPath(request.object_path(), response);
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

void ObjectServiceImpl::GetMultipleDigests(const GetMultipleDigestsRequest& request,
                                           rpcz::reply<GetMultipleDigestsResponse> reply)
{
    GetMultipleDigestsResponse response;
    try
    {
        TreeReadLock lock(server);
        for (const auto& path : request.object_path())
            fillDigestForPath(path, *response.add_digest());
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

void ObjectServiceImpl::GetDeepDigest(const GetDeepDigestRequest& request, rpcz::reply<GetDeepDigestResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [this](Object& object, GetDeepDigestResponse& response) {
               appendDeepDigest(object, response);
               return response.digest_size() > 0;
           });
}

void ObjectServiceImpl::GetNumChildren(const GetNumChildrenRequest& request, rpcz::reply<GetNumChildrenResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [](Object& object, GetNumChildrenResponse& response) {
               response.set_num_children(object.getNumChildren());
               return true;
           });
}

void ObjectServiceImpl::GetChildObject(const GetChildRequest& request, rpcz::reply<GetChildResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [&request](Object& object, GetChildResponse& response) {
               Object* child = object.getChild(request.child_index());
               if (child == nullptr)
                   return false;
               response.set_object_id(child->getId());
               return true;
           });
}

void ObjectServiceImpl::HasDynamicChildren(const HasDynamicChildrenRequest& request,
                                           rpcz::reply<HasDynamicChildrenResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [](Object& object, HasDynamicChildrenResponse& response) {
               response.set_has_dynamic_children(object.hasDynamicChildren());
               return true;
           });
}

void ObjectServiceImpl::CanCreateChildObject(const CanCreateChildRequest& request,
                                             rpcz::reply<CanCreateChildResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [](Object& object, CanCreateChildResponse& response) {
               response.set_can_create_child(object.canCreateChild());
               return true;
           });
}

void ObjectServiceImpl::CanCreateType(const CanCreateTypeRequest& request, rpcz::reply<CanCreateTypeResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [&request](Object& object, CanCreateTypeResponse& response) {
               response.set_can_create_type(object.canCreateType(request.storage_type_name()));
               return true;
           });
}

void ObjectServiceImpl::GetParameterDescriptor(const GetParameterDescriptorRequest& request,
                                               rpcz::reply<GetParameterDescriptorResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [](Object& object, GetParameterDescriptorResponse& response) {
               response.set_value_descriptor_id(publishDescriptor(object.getParameterDescriptor()));
               return true;
           });
}

void ObjectServiceImpl::DebugString(const DebugStringRequest& request, rpcz::reply<DebugStringResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [](Object& object, DebugStringResponse& response) {
               response.set_debug_string(object.getDebugString());
               return true;
           });
}

void ObjectServiceImpl::CollectModulationTargets(const CollectModulationTargetsRequest& request,
                                                 rpcz::reply<CollectModulationTargetsResponse> reply)
{
    handle(server, reply, [&] { return resolve(request.object_path()); },
           [](Object& object, CollectModulationTargetsResponse& response) {
               std::vector<Object*> targets;
               object.collectModulationTargets(targets);
               try
               {
                   for (Object* target : targets)
                       fillDigest(*target, *response.add_digest());
               }
               catch (...)
               {
                   for (Object* target : targets)
                       target->release();
                   throw;
               }
               for (Object* target : targets)
                   target->release();
               return true;
           });
}

} // namespace Calypter
