/*
 * Lets clients look up, read, change, store and restore the objects of the server's tree. A
 * typical handler passes the shared template a way to lock, a way to find the object and the work
 * to do on it, and the template maps the outcome to a result and replies after the locks are gone.
 * Digests are built by one routine that the single, multiple, deep and modulation target calls
 * share. Locks are taken in one order, the context's first and the object registry's second, and
 * new code has to keep to it.
 */
#include "Services/ObjectServiceImpl.h"

#include "Context/Context.h"
#include "Context/CurrentObjectMap.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "Object/Object.h"
#include "Object/ServerObject.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/ServerParameterDescriptor.h"
#include "Server.h"
#include "Services/ContextLock.h"
#include "Services/StoragePathResolver.h"
#include "Undo/UndoManager.h"
#include "Utility/ObjectUuid.h"

#include <Poco/UUID.h>

#include <exception>
#include <functional>
#include <mutex>
#include <vector>

using namespace ZarvProtocolMessage;

namespace Calypter
{
namespace
{

/** The descriptor's id, marking a server descriptor published: its id now
    reaches a client, so its changes are notified from here on. */
std::int64_t publishDescriptor(ParameterDescriptor* descriptor)
{
    // Id 0 stands for no descriptor, so callers can pass on what an object returns without testing
    // it.
    if (descriptor == nullptr)
        return 0;
    // Descriptors of another type have no published mark to set, but their id is returned all the
    // same.
    if (auto* serverDescriptor = dynamic_cast<ServerParameterDescriptor*>(descriptor))
        serverDescriptor->setPublished();
    return descriptor->getId();
}

/** How a handler holds the tree while it works. */
struct Hold
{
    // Shared lets several queries run side by side; exclusive keeps out both queries and other
    // changes.
    ContextLock::Side side = ContextLock::shared;
    /** Also the registry mutex from the lookup until the work has returned,
        so that the object cannot be unregistered and deleted in between. */
    bool registry = false;
};

constexpr Hold query{ContextLock::shared, false};
constexpr Hold queryRegistered{ContextLock::shared, true};
constexpr Hold change{ContextLock::exclusive, false};
constexpr Hold changeRegistered{ContextLock::exclusive, true};

/** The call pattern: build, lock, find, work, map failures, unlock, reply
    once. work gets the object and answers false for RESULT_NO_OBJECT; it sets
    any other failure result itself. */
template <typename Response, typename Find, typename Work>
void handle(Server& server, rpcz::reply<Response>& reply, Hold hold, Find find, Work work)
{
    // Lives outside the try block so that the reply can still be sent after an exception, with the
    // fields filled up to then and the failure code.
    Response response;
    try
    {
        // Declared before the registry lock, so it is taken first and, as locals are destroyed in
        // reverse, released last. Both are gone when the try block ends, so a slow send does not
        // hold up the tree.
        ContextLock lock(server.getContext(), hold.side);
        std::unique_lock<std::recursive_mutex> registryLock;
        // Has to be taken before find runs. Taken later, it would leave a gap in which the object
        // found could be unregistered and deleted.
        if (hold.registry)
            registryLock = acquireObjectMapLock();
        Object* object = find();
        // A false return overwrites the result with RESULT_NO_OBJECT, so work that has set another
        // failure code must return true to keep it.
        if (object == nullptr || !work(*object, response))
            response.set_result(RESULT_NO_OBJECT);
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

/** Runs job once every edit queued for the engine has run (the writing
    handlers: the stored form then holds those edits). */
void runAfterQueuedEdits(Server& server, const std::function<void()>& job)
{
    // Callers read what the job wrote to their locals as soon as this returns, so they depend on
    // the job having finished by then. Without a context there is no queue to wait for, and the
    // job runs directly.
    if (Context* context = server.getContext())
        context->runAfterQueuedEdits(job);
    else
        job();
}

/** Runs job as a structural edit of the object's tree (the reading handlers). */
void runStructuralEdit(Object& object, const std::function<void()>& job)
{
    // Only a ServerObject can run the job as an edit of its own; for other objects the job is
    // called as it is, under the lock the handler already holds.
    if (auto* serverObject = dynamic_cast<ServerObject*>(&object))
        serverObject->runEdit(job);
    else
        job();
}

/** The local path of a peer's file path under the storage root, or false. */
bool resolveFilePath(const std::string& peerPath, StoragePathResolver::Use use, std::string& local)
{
    // local is assigned only on success, so after a false return the caller's string is as it was.
    Poco::Path path;
    if (!StoragePathResolver::forStorageRoot().resolve(peerPath, use, path))
        return false;
    local = path.toString();
    return true;
}

} // namespace

ObjectServiceImpl::ObjectServiceImpl(Server& owner) : server(owner)
{
}

// Finds the object by whichever form the path message carries, id or path string. An empty message
// gives null, which the template answers with RESULT_NO_OBJECT. The pointer is not owned and is
// good only while the caller's lock keeps the object in place.
Object* ObjectServiceImpl::resolve(const ObjectPath& path) const
{
    switch (path.object_path_type_case())
    {
    case ObjectPath::kId: return server.findObjectById(path.id());
    case ObjectPath::kPath: return server.findObjectByPathString(path.path());
    default: return nullptr;
    }
}

// Writes everything a client needs to show the object into one message. Call it with the context's
// lock held, since it walks to children and parents and reads the value. Optional parts are left
// unset when the object has none, so a client must test for their presence.
void ObjectServiceImpl::fillDigest(Object& object, GetDigestResponse& digest)
{
    // Marked before its id is put into the message. The children and parents listed further down
    // are named by id only and are not marked here.
    object.markPublished();
    digest.set_object_id(object.getId());
    digest.set_name(object.getName());
    digest.set_enabled(object.isEnabled());
    digest.set_value_editable(object.isValueEditable());
    // Two tests are needed because an object may have a value slot that is null at the moment. In
    // both cases value, descriptor and text stay unset together.
    if (object.hasValue())
    {
        const ParameterValue value = object.getValue();
        if (!value.isNull())
        {
            ParameterValue::toProtobuf(value, *digest.mutable_value());
            digest.set_value_descriptor_id(publishDescriptor(object.getParameterDescriptor()));
            // Made from the same copy of the value that was put into the message, so number and
            // text agree even if the parameter moves in between.
            digest.set_value_as_text(object.getValueAsText(value));
        }
    }
    // Empty slots are skipped, so a position in child_id is not always a child index: with
    // children 0 and 2 present and 1 null, child 2 stands at position 1.
    const int numChildren = object.getNumChildren();
    for (int i = 0; i < numChildren; ++i)
        if (Object* child = object.getChild(i))
            digest.add_child_id(child->getId());
    // Goes upwards, so the nearest parent comes first and the root last.
    for (Object* parent = object.getParent(); parent != nullptr; parent = parent->getParent())
        digest.add_parent_id(parent->getId());

    // The id is available through UndoManager only, so an undo manager of another type, or none,
    // leaves the field unset.
    if (auto* undo = dynamic_cast<UndoManager*>(object.getUndoManager()))
        digest.set_undo_manager_id(undo->getId());
    digest.set_is_storable(object.isStorable());
    digest.set_storage_type_name(object.getStorageTypeName());
    digest.set_storage_version(object.getStorageVersion());
    digest.set_child_storage_type_name(object.getChildStorageTypeName());
    // The list ends with a 0 that is not sent: {3, 7, 0} adds 3 and 7. A null pointer means the
    // object has no database types.
    if (const int32_t* types = object.getDatabaseTypes())
        for (; *types != 0; ++types)
            digest.add_database_type(*types);
    const std::int64_t rowId = object.getDatabaseRowId();
    digest.set_database_row_id(rowId);
    // The object's own info takes precedence. Without it, an object stored in the database (row id
    // other than 0) still gets an info that holds just its UUID; with neither, object_info stays
    // unset.
    if (const ObjectInfo* info = object.getObjectInfo())
        *digest.mutable_object_info() = *info;
    else if (rowId != 0)
        uuidToBytes(object.getUuid(), *digest.mutable_object_info()->mutable_uuid());
    const std::int64_t copiedFrom = object.getCopiedFromDatabaseRowId();
    // Row id 0 means the object is not a copy, so the origin's UUID and row id are either both
    // sent or both left out.
    if (copiedFrom != 0)
    {
        uuidToBytes(object.getCopiedFromDatabaseUuid(), *digest.mutable_copied_from_database_uuid());
        digest.set_copied_from_database_row_id(copiedFrom);
    }
    digest.set_full_path(object.getFullPath());
}

// Looks up and fills one digest, and records a missing object in that digest's own result instead
// of throwing. The caller holds the context's shared lock already, which keeps the order of the
// two locks the same as in the template.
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

// Adds the object and then its subtree, parent before children: A with children B and D, where B
// has child C, gives A, B, C, D. The parent ids in each digest let the client rebuild the tree
// from this flat list. The recursion goes as deep as the tree.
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
    // The request holds a plain path string, not an ObjectPath message, so the lookup goes
    // straight to the server and not through resolve.
    handle(server, reply, query, [&] { return server.findObjectByPathString(request.object_path()); },
           [](Object& object, GetIDResponse& response) {
               response.set_object_id(object.getId());
               return true;
           });
}

void ObjectServiceImpl::GetName(const GetNameRequest& request, rpcz::reply<GetNameResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [](Object& object, GetNameResponse& response) {
               response.set_name(object.getName());
               return true;
           });
}

void ObjectServiceImpl::IsEnabled(const IsEnabledRequest& request, rpcz::reply<IsEnabledResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [](Object& object, IsEnabledResponse& response) {
               response.set_enabled(object.isEnabled());
               return true;
           });
}

void ObjectServiceImpl::GetFullPath(const GetFullPathRequest& request, rpcz::reply<GetFullPathResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [](Object& object, GetFullPathResponse& response) {
               response.set_full_path(object.getFullPath());
               return true;
           });
}

void ObjectServiceImpl::GetDigest(const GetDigestRequest& request, rpcz::reply<GetDigestResponse> reply)
{
    // Written out instead of using the template, because fillDigestForPath does its own lookup
    // under the registry mutex and sets the result itself.
    GetDigestResponse response;
    try
    {
        ContextLock lock(server.getContext(), ContextLock::shared);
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
        ContextLock lock(server.getContext(), ContextLock::shared);
        // One digest is added per path, in the order of the request, so the client can match them
        // by position. A path that leads nowhere marks only its own entry and the rest are still
        // filled. The registry mutex is taken anew for each path, while the context's lock covers
        // the whole loop.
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
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [this](Object& object, GetDeepDigestResponse& response) {
               appendDeepDigest(object, response);
               // The object's own digest is added before its children are visited, so even an
               // object without children gives a count of 1.
               return response.digest_size() > 0;
           });
}

void ObjectServiceImpl::GetNumChildren(const GetNumChildrenRequest& request, rpcz::reply<GetNumChildrenResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [](Object& object, GetNumChildrenResponse& response) {
               response.set_num_children(object.getNumChildren());
               return true;
           });
}

void ObjectServiceImpl::GetChildObject(const GetChildRequest& request, rpcz::reply<GetChildResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [&request](Object& object, GetChildResponse& response) {
               // A missing child gives the same RESULT_NO_OBJECT as a missing parent, so the
               // client cannot tell the two apart from the result.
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
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [](Object& object, HasDynamicChildrenResponse& response) {
               response.set_has_dynamic_children(object.hasDynamicChildren());
               return true;
           });
}

void ObjectServiceImpl::CanCreateChildObject(const CanCreateChildRequest& request,
                                             rpcz::reply<CanCreateChildResponse> reply)
{
    // The registry mutex is held as well, so the object stays registered while it is asked.
    handle(server, reply, queryRegistered, [&] { return resolve(request.object_path()); },
           [](Object& object, CanCreateChildResponse& response) {
               response.set_can_create_child(object.canCreateChild());
               return true;
           });
}

void ObjectServiceImpl::CanCreateType(const CanCreateTypeRequest& request, rpcz::reply<CanCreateTypeResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [&request](Object& object, CanCreateTypeResponse& response) {
               response.set_can_create_type(object.canCreateType(request.storage_type_name()));
               return true;
           });
}

void ObjectServiceImpl::GetParameterDescriptor(const GetParameterDescriptorRequest& request,
                                               rpcz::reply<GetParameterDescriptorResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [](Object& object, GetParameterDescriptorResponse& response) {
               // Goes through publishDescriptor since this is another way for a descriptor's id to
               // reach a client. An object without a descriptor answers 0 and still succeeds.
               response.set_value_descriptor_id(publishDescriptor(object.getParameterDescriptor()));
               return true;
           });
}

void ObjectServiceImpl::DebugString(const DebugStringRequest& request, rpcz::reply<DebugStringResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [](Object& object, DebugStringResponse& response) {
               response.set_debug_string(object.getDebugString());
               return true;
           });
}

void ObjectServiceImpl::CollectModulationTargets(const CollectModulationTargetsRequest& request,
                                                 rpcz::reply<CollectModulationTargetsResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [](Object& object, CollectModulationTargetsResponse& response) {
               // Each entry comes with a reference that this handler has to release, once per
               // entry, even if the same object appears twice.
               std::vector<Object*> targets;
               object.collectModulationTargets(targets);
               try
               {
                   for (Object* target : targets)
                       fillDigest(*target, *response.add_digest());
               }
               catch (...)
               {
                   // Filling a digest can throw, and the references must be given back then too or
                   // the targets would never be freed. The rethrow lets the template turn the
                   // exception into its failure result.
                   for (Object* target : targets)
                       target->release();
                   throw;
               }
               // Comes after the digests are filled, because release may drop the last reference
               // and end the object.
               for (Object* target : targets)
                   target->release();
               return true;
           });
}

// --- Values and children ---------------------------------------------------------

void ObjectServiceImpl::GetValue(const GetValueRequest& request, rpcz::reply<GetValueResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [](Object& object, GetValueResponse& response) {
               // Converts whatever getValue returns, without the tests for a missing or null value
               // that fillDigest makes.
               ParameterValue::toProtobuf(object.getValue(), *response.mutable_value());
               return true;
           });
}

void ObjectServiceImpl::SetValue(const SetValueRequest& request, rpcz::reply<SetValueResponse> reply)
{
    // Exclusive, and with the registry mutex held, so that the object can be neither read half
    // changed through this lock nor deleted while it takes the value.
    handle(server, reply, changeRegistered, [&] { return resolve(request.object_path()); },
           [&request](Object& object, SetValueResponse&) {
               object.setValue(ParameterValue::fromProtobuf(request.value()), Object::ChangedByUserAction);
               return true;
           });
}

void ObjectServiceImpl::SetValueByRelativeSteps(const SetValueByRelativeStepsRequest& request,
                                                rpcz::reply<SetValueByRelativeStepsResponse> reply)
{
    handle(server, reply, changeRegistered, [&] { return resolve(request.object_path()); },
           [&request](Object& object, SetValueByRelativeStepsResponse&) {
               // The object works out the new value from its present one, so reading and writing
               // happen under one exclusive lock and two clients turning the same control do not
               // lose steps.
               object.setValueByRelativeSteps(request.step(), request.coarse_change(), Object::ChangedByUserAction);
               return true;
           });
}

void ObjectServiceImpl::SuggestValue(const SuggestValueRequest& request, rpcz::reply<SuggestValueResponse> reply)
{
    handle(server, reply, change, [&] { return resolve(request.object_path()); },
           [&request](Object& object, SuggestValueResponse&) {
               // Carries no change reason, unlike setting a value, and the handler holds the
               // exclusive lock without the registry mutex.
               object.suggestValue(ParameterValue::fromProtobuf(request.value()));
               return true;
           });
}

void ObjectServiceImpl::CreateChildObject(const CreateChildRequest& request, rpcz::reply<CreateChildResponse> reply)
{
    handle(server, reply, change, [&] { return resolve(request.object_path()); },
           [&request](Object& object, CreateChildResponse& response) {
               const int numChildren = object.getNumChildren();
               int index = request.start_index();
               // An index outside the list means append: with 4 children, -1 and 9 both become 4,
               // while 2 stays 2. An index equal to the count is allowed, being the append
               // position itself.
               if (index < 0 || index > numChildren)
                   index = numChildren;
               // May create fewer children than asked for, so what follows goes by the number
               // returned and not by the number requested.
               const int created = object.createChildren(index, request.num_objects(), Object::ChangedByUserAction);
               if (created < 1)
               {
                   response.set_result(RESULT_MEMORY_ERROR);
                   // True, although nothing was created: false would make the template replace the
                   // memory error with RESULT_NO_OBJECT.
                   return true;
               }
               response.set_start_index(index);
               // The new children occupy the slots from index on: index 4 with 2 created gives the
               // ids of children 4 and 5. start_index is sent back because it may differ from the
               // one requested.
               for (int i = index; i < index + created; ++i)
                   if (Object* child = object.getChild(i))
                       response.add_child_object_id(child->getId());
               return true;
           });
}

void ObjectServiceImpl::DeleteChildObject(const DeleteChildRequest& request, rpcz::reply<DeleteChildResponse> reply)
{
    handle(server, reply, change, [&] { return resolve(request.object_path()); },
           [&request](Object& object, DeleteChildResponse&) {
               // The outcome is handed straight to the template, so a deletion that the object
               // turns down answers RESULT_NO_OBJECT, just like an object that was not found.
               return object.deleteChildren(request.start_index(), request.num_objects(), Object::ChangedByUserAction);
           });
}

void ObjectServiceImpl::RearrangeChildObject(const RearrangeChildRequest& request,
                                             rpcz::reply<RearrangeChildResponse> reply)
{
    handle(server, reply, change, [&] { return resolve(request.object_path()); },
           [&request](Object& object, RearrangeChildResponse&) {
               // Only a list with one entry per child can be an order; any
               // other is refused before anything is copied.
               if (request.index_size() != object.getNumChildren())
                   return true;
               // Only the length has been checked by now. For three children {2, 0, 1} gets here,
               // but so does {0, 0, 1}, so this handler does not vouch for the entries being
               // distinct or in range.
               const std::vector<int> newOrder(request.index().begin(), request.index().end());
               object.rearrangeChildren(newOrder, Object::ChangedByUserAction);
               return true;
           });
}

// --- Object info, files, buffers and defaults ------------------------------------

void ObjectServiceImpl::SetObjectInfo(const SetObjectInfoRequest& request, rpcz::reply<SetObjectInfoResponse> reply)
{
    handle(server, reply, change, [&] { return resolve(request.object_path()); },
           [&request](Object& object, SetObjectInfoResponse&) {
               // A request without info passes an empty ObjectInfo, not a null, so leaving the
               // field out is a way to replace the old info with a blank one.
               object.setObjectInfo(request.has_object_info() ? request.object_info() : ObjectInfo());
               return true;
           });
}

void ObjectServiceImpl::WriteToFile(const WriteToFileRequest& request, rpcz::reply<WriteToFileResponse> reply)
{
    // The shared side is enough because writing the file does not edit the tree; other queries can
    // go on meanwhile.
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [&](Object& object, WriteToFileResponse& response) {
               std::string path;
               // Starts as false so that a path the resolver turns down, where the job never runs,
               // ends in the same file error as a failed write.
               bool written = false;
               if (resolveFilePath(request.file_path(), StoragePathResolver::Use::write, path))
                   runAfterQueuedEdits(server, [&] { written = object.writeStoredObjectFile(path, nullptr); });
               if (!written)
                   response.set_result(RESULT_FILE_IO_ERROR);
               return true;
           });
}

void ObjectServiceImpl::ReadFromFile(const ReadFromFileRequest& request, rpcz::reply<ReadFromFileResponse> reply)
{
    // Reading replaces the object's contents, hence the exclusive side, where writing takes the
    // shared one.
    handle(server, reply, change, [&] { return resolve(request.object_path()); },
           [&request](Object& object, ReadFromFileResponse& response) {
               std::string path;
               bool read = false;
               // The path is resolved before the edit begins, so a bad path does not start a
               // structural edit at all.
               if (resolveFilePath(request.file_path(), StoragePathResolver::Use::read, path))
                   runStructuralEdit(object, [&] { read = object.readStoredObjectFromFile(path, nullptr); });
               if (!read)
                   response.set_result(RESULT_FILE_IO_ERROR);
               return true;
           });
}

void ObjectServiceImpl::WriteToBuffer(const WriteToBufferRequest& request, rpcz::reply<WriteToBufferResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [this](Object& object, WriteToBufferResponse& response) {
               bool written = false;
               // The object writes directly into the response's buffer, which avoids copying what
               // may be a large block.
               runAfterQueuedEdits(server, [&] { written = object.writeToBuffer(*response.mutable_buffer()); });
               if (!written)
               {
                   // A failed write may have left part of the data behind; it is removed so that
                   // the client does not take a fragment for a stored object.
                   response.clear_buffer();
                   response.set_result(RESULT_MEMORY_ERROR);
               }
               return true;
           });
}

void ObjectServiceImpl::ReadFromBuffer(const ReadFromBufferRequest& request, rpcz::reply<ReadFromBufferResponse> reply)
{
    handle(server, reply, change, [&] { return resolve(request.object_path()); },
           [&request](Object& object, ReadFromBufferResponse& response) {
               bool read = false;
               // The undoable form is called directly, and only the plain one is wrapped in a
               // structural edit here. Keep the two apart when changing this: just one of them
               // runs per request.
               if (request.should_be_undoable())
                   read = object.readFromBufferWithUndo(request.buffer());
               else
                   runStructuralEdit(object, [&] { read = object.readFromBuffer(request.buffer()); });
               if (!read)
                   response.set_result(RESULT_MEMORY_ERROR);
               return true;
           });
}

void ObjectServiceImpl::HasDefaultSettings(const HasDefaultSettingsRequest& request,
                                           rpcz::reply<HasDefaultSettingsResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [](Object& object, HasDefaultSettingsResponse& response) {
               response.set_has_default_settings(object.hasDefaultSettings());
               return true;
           });
}

void ObjectServiceImpl::WriteAsDefaults(const WriteAsDefaultsRequest& request,
                                        rpcz::reply<WriteAsDefaultsResponse> reply)
{
    handle(server, reply, query, [&] { return resolve(request.object_path()); },
           [this](Object& object, WriteAsDefaultsResponse& response) {
               bool written = false;
               // Waits for the queued edits as the file and buffer writers do, so that a change
               // made just before the call is part of the defaults.
               runAfterQueuedEdits(server, [&] { written = object.writeAsDefaults(); });
               if (!written)
                   response.set_result(RESULT_FILE_IO_ERROR);
               return true;
           });
}

void ObjectServiceImpl::RecallDefaultSettings(const RecallDefaultSettingsRequest& request,
                                              rpcz::reply<RecallDefaultSettingsResponse> reply)
{
    handle(server, reply, change, [&] { return resolve(request.object_path()); },
           [&request](Object& object, RecallDefaultSettingsResponse& response) {
               bool recalled = false;
               // Same split as for reading from a buffer: the call with undo stands alone, the
               // other runs as a structural edit.
               if (request.should_be_undoable())
                   recalled = object.recallDefaultSettingsWithUndo();
               else
                   runStructuralEdit(object, [&] { recalled = object.recallDefaultSettings(); });
               // Finding no defaults is an ordinary answer and not a failure, so it is reported in
               // this flag and the result code is left alone.
               response.set_had_default_settings(recalled);
               return true;
           });
}

// --- Database, pools and modulated values ------------------------------------------

void ObjectServiceImpl::WriteToDatabase(const WriteToDatabaseRequest& request,
                                        rpcz::reply<WriteToDatabaseResponse> reply)
{
    // Takes the exclusive side, unlike the handlers that write to a file or a buffer.
    handle(server, reply, change, [&] { return resolve(request.object_path()); },
           [&](Object& object, WriteToDatabaseResponse& response) {
               const int32_t* types = object.getDatabaseTypes();
               // An object with no type list, or with a list that starts with its end mark, cannot
               // be stored in the database, and this answers RESULT_NO_OBJECT before any edit is
               // waited for.
               if (types == nullptr || types[0] == 0)
                   return false;
               // Anything but 16 bytes is no UUID.
               Poco::UUID uuid;
               uuidFromBytes(request.new_uuid(), uuid);
               std::int64_t rowId = 0;
               runAfterQueuedEdits(server, [&] { rowId = object.writeToDatabase(request.database_row_id(), uuid); });
               // Row id 0 means the write failed; any other number is the row now holding the
               // object, which the client needs because it may differ from the one requested.
               if (rowId == 0)
                   response.set_result(RESULT_FILE_IO_ERROR);
               else
                   response.set_database_row_id(rowId);
               return true;
           });
}

void ObjectServiceImpl::CopyFromDatabase(const CopyFromDatabaseRequest& request,
                                         rpcz::reply<CopyFromDatabaseResponse> reply)
{
    handle(server, reply, change, [&] { return resolve(request.object_path()); },
           [&request](Object& object, CopyFromDatabaseResponse& response) {
               // Always as a user's edit, whatever change_type says.
               if (!object.copyFromDatabase(request.database_row_id(), Object::ChangedByUserAction))
               {
                   response.set_result(RESULT_FILE_IO_ERROR);
                   return true;
               }
               // Sent so that the client can show the loaded object's info without another call.
               // An object without info leaves the field unset and the call still succeeds.
               if (const ObjectInfo* info = object.getObjectInfo())
                   *response.mutable_object_info() = *info;
               return true;
           });
}

void ObjectServiceImpl::GetProgramFromPool(const GetProgramFromPoolRequest&, rpcz::reply<GetProgramFromPoolResponse> reply)
{
    GetProgramFromPoolResponse response;
    response.set_result(RESULT_NO_OBJECT);
    reply.send(response);
}

void ObjectServiceImpl::GetPerformanceFromPool(const GetPerformanceFromPoolRequest& request,
                                               rpcz::reply<GetPerformanceFromPoolResponse> reply)
{
    // The find step asks the server's pool instead of resolving a path. A null from the pool
    // becomes RESULT_NO_OBJECT, and the work only has to report the id.
    handle(server, reply, change, [&]() -> Object* { return server.getPerformanceFromPool(request.pool_id()); },
           [](Object& performance, GetPerformanceFromPoolResponse& response) {
               response.set_object_id(performance.getId());
               return true;
           });
}

void ObjectServiceImpl::GetModulatedValuesAndSources(const GetModulatedValuesAndSourcesRequest& request,
                                                     rpcz::reply<GetModulatedValuesAndSourcesResponse> reply)
{
    GetModulatedValuesAndSourcesResponse response;
    try
    {
        // Only while the engine processes audio: no lock is taken otherwise.
        Context* context = server.getContext();
        Engine* engine = server.getEngineResources().engine;
        // Checked before any lock is taken or job queued, because a queue served by the engine's
        // blocks could keep this thread waiting when no blocks run.
        if (engine == nullptr || engine->isNotYetProcessing() || engine->isShuttingDown())
            response.set_result(RESULT_NO_OBJECT);
        else
        {
            // Held while waiting for the job. A job asking for the exclusive side would wait for
            // this lock while this thread waits for the job, and neither would go on.
            ContextLock lock(context, ContextLock::shared);
            // Read on the engine's schedule, between two of its blocks; the job
            // must not take the exclusive side.
            auto job = [&] { server.getModulatedValuesAndSources(request, response); };
            // The job refers to this method's request and response, so it has to be finished
            // before the method goes on, which is why the waiting call is used. Without a queue
            // the values are read on this thread.
            if (SynchronousEditQueue* queue = server.getEditResources().synchronousEditQueue)
                queue->callAndWait(job);
            else
                job();
        }
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    // Sent after the lock's scope has ended, as the template does.
    reply.send(response);
}

} // namespace Calypter
