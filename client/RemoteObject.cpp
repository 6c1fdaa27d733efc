#include "RemoteObject.h"

#include "Client.h"
#include "RemoteParameterDescriptor.h"
#include "RemoteUndoManager.h"

#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "Object/DummyParameterDescriptor.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"

#include <algorithm>
#include <shared_mutex>

namespace Calypter
{

namespace pb = ZarvProtocolMessage;

namespace
{

/** The state that every remote object shares. */
struct SharedRemoteState
{
    // The notification context: listener lists, depth and pending clean-ups.
    std::mutex listenerMutex;
    int depth = 0; // under listenerMutex
    std::set<Object*> pendingCleanups; // under listenerMutex

    // A plain mutex, so nothing that retains or releases a proxy may run while it is held;
    // release() leaves it before calling the client.
    std::mutex referenceLock;          // reference counts
    // One lock for all proxies, because linking a child changes two objects at once: the entry in
    // the parent and the parent link in the child. Where it is nested with a proxy's objectMutex,
    // objectMutex is taken first; keep that order to avoid a deadlock.
    std::recursive_mutex childrenLock; // child lists and the parent links they set
    std::recursive_mutex valueLock;    // cached and pending values
    std::shared_mutex valueTextLock;   // cached value texts
};

// Built on the first call; the language guarantees that concurrent first calls construct it once.
SharedRemoteState& shared()
{
    static SharedRemoteState state;
    return state;
}

Poco::UUID uuidOrNullFromBytes(const std::string& bytes)
{
    // Starts as the null UUID and stays so unless exactly 16 raw bytes arrive, so an empty field
    // or a 36-character text form both give null.
    Poco::UUID uuid;
    if (bytes.size() == 16)
        uuid.copyFrom(bytes.data());
    return uuid;
}

/** Change types on the wire: 0 by user action, 1 and 2 internal; any other
    mode leaves the field at its default. */
template <class Request>
void setChangeType(Request& request, int mode)
{
    if (mode == Object::ChangedByUserAction)
        request.set_change_type(pb::OBJECT_CHANGED_BY_USER_ACTION);
    else if (mode == Object::ChangedInternally || mode == Object::ChangedInternallyDirect)
        request.set_change_type(pb::OBJECT_CHANGED_INTERNALLY);
}

/** Creating children: mode 0 by user action, mode 2 internal, any other
    mode (1 included) leaves the default. */
void setCreateChangeType(pb::CreateChildRequest& request, int mode)
{
    if (mode == Object::ChangedByUserAction)
        request.set_change_type(pb::OBJECT_CHANGED_BY_USER_ACTION);
    else if (mode == Object::ChangedInternallyDirect)
        request.set_change_type(pb::OBJECT_CHANGED_INTERNALLY);
}

/** A value on its way to the instrument, in the instrument's range. Without
    a descriptor the value goes unchanged, as through one without remapping. */
ParameterValue toServer(const RemoteParameterDescriptor* descriptor, const ParameterValue& value)
{
    return descriptor != nullptr ? descriptor->remapValueToServer(value) : value;
}

/** A value from the instrument, in the client's range. */
ParameterValue fromServer(const RemoteParameterDescriptor* descriptor, const ParameterValue& value)
{
    return descriptor != nullptr ? descriptor->remapValueFromServer(value) : value;
}


} // namespace

// --- Construction -------------------------------------------------------------

RemoteObject::RemoteObject(Client& owner, int64_t objectId) : client(&owner)
{
    pb::ObjectPath address;
    address.set_id(objectId);
    fetchDigest(address);
}

// As with the id constructor, a failed lookup does not throw: it leaves a proxy with id 0, which
// isValid() reports as false.
RemoteObject::RemoteObject(Client& owner, const std::string& path) : client(&owner)
{
    pb::ObjectPath address;
    address.set_path(path);
    fetchDigest(address);
}

// Takes a digest the caller already has and so saves the GetDigest call, though applying it may
// still look up a descriptor and an undo manager.
RemoteObject::RemoteObject(Client& owner, const Digest& digest) : client(&owner)
{
    applyDigest(digest);
}

// Takes the links apart in steps: first the descriptor's listener entry and the children's parent
// links, then the children's references, then this object's place in its parent, and last its own
// reference to the parent. References are moved into locals so that dropping them, which can set
// off further releases, happens with no lock held.
RemoteObject::~RemoteObject()
{
    std::vector<ChildEntry> dropped;
    ObjectReference<RemoteObject> parentHeld;
    {
        std::lock_guard<std::recursive_mutex> guard(objectMutex);
        if (descriptor)
            descriptor->removeListener(this);
        {
            std::lock_guard<std::recursive_mutex> childrenGuard(shared().childrenLock);
            for (ChildEntry& entry : children)
                if (entry.proxy)
                    entry.proxy->setParent(nullptr);
            dropped.swap(children);
        }
    }
    dropped.clear(); // released without any lock held

    // The qualified call reads just the stored link. RemoteObject::getParent() could ask the
    // instrument for a parent, which is not wanted during destruction.
    Object* parentLink = Object::getParent();
    if (auto* parentProxy = dynamic_cast<RemoteObject*>(parentLink))
    {
        const int index = parentProxy->indexOfResolvedChild(this);
        if (index >= 0)
            parentProxy->removeChildren(index, 1, false);
    }
    {
        std::lock_guard<std::recursive_mutex> childrenGuard(shared().childrenLock);
        setParent(nullptr);
        parentHeld = std::move(parentReference);
    }
    parentHeld.reset();

    notifyDeleted();
}

// --- Digest -------------------------------------------------------------------

void RemoteObject::fetchDigest(const pb::ObjectPath& given)
{
    // Only a nonzero id or a nonempty path is worth a call. Anything else, such as refreshing a
    // proxy whose id is already 0, goes straight to invalidate().
    pb::GetDigestRequest request;
    if (given.object_path_type_case() == pb::ObjectPath::kId && given.id() != 0)
        request.mutable_object_path()->set_id(given.id());
    else if (given.object_path_type_case() == pb::ObjectPath::kPath && !given.path().empty())
        request.mutable_object_path()->set_path(given.path());
    else
    {
        invalidate();
        return;
    }

    Digest digest;
    if (client->call(&pb::ObjectService_Stub::GetDigest, request, digest, client->getRequestTimeoutMs()).isOk())
        applyDigest(digest);
    else
        invalidate();
}

// Replaces the cached state with the digest's. It works in three phases: look up what the digest
// names without locks, swap everything in under objectMutex, then set the enablement and register
// for messages with the lock released. An id of 0 or an unusable descriptor invalidates the proxy
// before any other field is changed.
void RemoteObject::applyDigest(const Digest& digest)
{
    const int64_t newId = digest.object_id();
    if (newId == 0)
    {
        invalidate();
        return;
    }

    // What the digest names is looked up before any lock is taken: the
    // lookups may ask the instrument.
    std::shared_ptr<RemoteParameterDescriptor> newDescriptor;
    ParameterValue newValue;
    if (digest.has_value())
    {
        newDescriptor = client->getRemoteParameterDescriptor(digest.value_descriptor_id());
        if (!newDescriptor || !newDescriptor->isValid())
        {
            invalidate();
            return;
        }
        // The value travels in the instrument's range, so it can be converted only once its
        // descriptor is known.
        ParameterValue received;
        ParameterValue::fromProtobuf(received, digest.value());
        newValue = fromServer(newDescriptor.get(), received);
    }
    std::shared_ptr<RemoteUndoManager> newUndoManager;
    if (digest.undo_manager_id() != 0)
        newUndoManager = RemoteUndoManager::get(*client, digest.undo_manager_id());

    // These three outlive the locked block below. They take over what the digest replaces, so the
    // last references to old children, descriptor and undo manager go after objectMutex is
    // released.
    std::vector<ChildEntry> dropped;
    std::shared_ptr<RemoteParameterDescriptor> oldDescriptor;
    std::shared_ptr<RemoteUndoManager> oldUndoManager;
    {
        std::lock_guard<std::recursive_mutex> guard(objectMutex);
        setId(newId);
        {
            // New entries carry ids only; getChild() creates each proxy when it is first asked
            // for. The list is built before childrenLock is taken to keep the shared lock short.
            std::vector<ChildEntry> entries(static_cast<std::size_t>(digest.child_id_size()));
            for (int i = 0; i < digest.child_id_size(); ++i)
                entries[static_cast<std::size_t>(i)].id = digest.child_id(i);
            std::lock_guard<std::recursive_mutex> childrenGuard(shared().childrenLock);
            // Only links that still point here are cleared. A child that has meanwhile been linked
            // to another parent keeps that link.
            for (ChildEntry& entry : children)
                if (entry.proxy && entry.proxy->Object::getParent() == this)
                    entry.proxy->setParent(nullptr);
            dropped.swap(children);
            children.swap(entries);
        }
        parentIds.assign(digest.parent_id().begin(), digest.parent_id().end());

        if (newDescriptor)
        {
            // When the digest names the descriptor already in use, the listener entry and the
            // reference stay as they are; otherwise this proxy leaves the old descriptor before
            // joining the new one.
            if (descriptor != newDescriptor)
            {
                if (descriptor)
                    descriptor->removeListener(this);
                oldDescriptor = std::move(descriptor);
                descriptor = newDescriptor;
            }
            descriptor->addListener(this);
            if (!digest.value_as_text().empty())
            {
                std::unique_lock<std::shared_mutex> textGuard(shared().valueTextLock);
                valueText = digest.value_as_text();
            }
        }
        // A digest without an undo manager id, or with one that cannot be found, leaves the
        // present manager in place.
        if (newUndoManager)
        {
            oldUndoManager = std::move(undoManager);
            undoManager = newUndoManager;
        }

        valueEditable = digest.value_editable();
        storable = digest.is_storable();
        storageTypeName = digest.storage_type_name();
        childStorageTypeName = digest.child_storage_type_name();
        storageVersion = digest.storage_version();
        databaseTypes.assign(digest.database_type().begin(), digest.database_type().end());
        // Terminates the list, since getDatabaseTypes() hands out a bare pointer with no length.
        // Types 3 and 7 are stored as 3, 7, 0.
        databaseTypes.push_back(0);
        databaseRowId = digest.database_row_id();
        copiedFromDatabaseRowId = digest.copied_from_database_row_id();
        copiedFromDatabaseUuid = uuidOrNullFromBytes(digest.copied_from_database_uuid());
        if (digest.has_object_info())
            objectInfo = digest.object_info();
        name = digest.name().c_str(); // up to the first NUL
        {
            std::lock_guard<std::recursive_mutex> valueGuard(shared().valueLock);
            value = newValue;
        }
        fullPath = digest.full_path();
    }
    // Done after objectMutex is released because setEnabled() notifies listeners; comparing first
    // avoids a notification when nothing changed.
    if (isEnabled() != digest.enabled())
        setEnabled(digest.enabled());

    // Registration comes last, so a message routed here finds the id, descriptor and child list
    // already filled in.
    client->addServerMessageListener(static_cast<uint64_t>(newId), this);
}

// Marks the proxy as standing for nothing by setting its id to 0. Cached name, value and children
// are left as they were, so callers must test isValid() rather than look for empty fields. The old
// id is lost here, so anything that needs it, such as detachFromClient(), has to run first.
void RemoteObject::invalidate()
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    setId(0);
    valueEditable = false;
    storable = false;
    storageVersion = 0;
}

// Empties the child list, then loads a new digest under the same id. If that fails the proxy ends
// up invalid, with id 0.
void RemoteObject::refresh()
{
    removeChildren(0, getNumChildren(), false);
    pb::ObjectPath address;
    address.set_id(getId());
    fetchDigest(address);
}

// Clears the parent link and hands the counted reference to the caller, who can then drop it
// outside childrenLock. A link that has no counted reference behind it, as getChild() sets on a
// child, is left alone and an empty reference is returned.
ObjectReference<RemoteObject> RemoteObject::takeParentLink()
{
    std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
    if (!parentReference)
        return {};
    setParent(nullptr);
    return std::move(parentReference);
}

// Ends message delivery and removes the proxy from the client's objects. It needs the current id,
// so it must come before invalidate(). The client pointer stays set, because release() uses it
// right afterwards.
void RemoteObject::detachFromClient()
{
    if (client == nullptr)
        return;
    client->removeServerMessageListener(static_cast<uint64_t>(getId()), this);
    client->removeRemoteObject(this);
}

// --- Requests -------------------------------------------------------------------

template <class Request>
void RemoteObject::address(Request& message) const
{
    // The id can be reset by invalidate() on another thread, so it is read under the lock. The
    // lock ends with this function and is not held during the call itself.
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    message.mutable_object_path()->set_id(getId());
}

// Common path for requests that wait for an answer: fills in this object's id, then calls with the
// client's timeout. The response is meaningful only as far as the returned outcome says.
template <class Request, class Response>
CallOutcome RemoteObject::request(void (pb::ObjectService_Stub::*entry)(const Request&, Response*, rpcz::rpc*,
                                                                       rpcz::closure*),
                                  Request& message, Response& response) const
{
    address(message);
    return client->call(entry, message, response, client->getRequestTimeoutMs());
}

// Returns a counted copy, so the caller can go on using the descriptor without objectMutex even if
// a message swaps it for another one meanwhile.
std::shared_ptr<RemoteParameterDescriptor> RemoteObject::getDescriptor() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return descriptor;
}

bool RemoteObject::readFromBuffer(const std::string& bytes, bool undoable)
{
    pb::ReadFromBufferRequest message;
    message.set_buffer(bytes);
    message.set_should_be_undoable(undoable);
    pb::ReadFromBufferResponse response;
    return request(&pb::ObjectService_Stub::ReadFromBuffer, message, response).isOk();
}

// True needs both a successful call and an instrument that had default settings to recall; a
// successful call alone is not enough.
bool RemoteObject::recallDefaultSettings(bool undoable)
{
    pb::RecallDefaultSettingsRequest message;
    message.set_should_be_undoable(undoable);
    pb::RecallDefaultSettingsResponse response;
    if (!request(&pb::ObjectService_Stub::RecallDefaultSettings, message, response).isOk())
        return false;
    return response.had_default_settings();
}

// --- References -------------------------------------------------------------------

bool RemoteObject::tryRetain()
{
    // The test and the increment share one lock, so a proxy whose last reference is going away
    // cannot be picked up again. Callers that get false must not use the object.
    std::lock_guard<std::mutex> guard(shared().referenceLock);
    if (released)
        return false;
    ++referenceCount;
    return true;
}

// Unconditional, so it is only for callers that already hold a reference or otherwise know that
// the object is alive. Others need tryRetain().
void RemoteObject::retain()
{
    std::lock_guard<std::mutex> guard(shared().referenceLock);
    ++referenceCount;
}

// Drops one reference; the step from 1 to 0 retires the proxy for good. With a count of 2, the
// first call leaves 1 and returns, and the second leaves 0, sets released, detaches and queues the
// proxy. The object is not deleted here, so code further up the call stack can still finish with
// it.
void RemoteObject::release()
{
    {
        std::lock_guard<std::mutex> guard(shared().referenceLock);
        const bool last = referenceCount == 1;
        // Keeps the count from going below zero. A release at 0 changes nothing and, since last is
        // false, does not retire the object a second time.
        if (referenceCount > 0)
            --referenceCount;
        if (!last || released)
            return;
        released = true;
    }
    // Runs after referenceLock is left, because the client may retain or release proxies in turn
    // and that mutex is not recursive.
    detachFromClient();
    client->queuePendingObject(this);
}

int RemoteObject::getReferenceCount() const
{
    std::lock_guard<std::mutex> guard(shared().referenceLock);
    return referenceCount;
}

// --- Directory support ----------------------------------------------------------

void RemoteObject::setFullPath(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    fullPath = path;
}

std::vector<int64_t> RemoteObject::getParentIds() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return parentIds;
}

// Position in the digest's parent list, or -1. With parents 4 and 9, id 9 gives 1 and id 7 gives
// -1.
int RemoteObject::indexOfParentId(int64_t id) const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    const auto found = std::find(parentIds.begin(), parentIds.end(), id);
    return found != parentIds.end() ? static_cast<int>(found - parentIds.begin()) : -1;
}

// A snapshot in list order that includes children with no proxy yet. It asks the instrument
// nothing.
std::vector<int64_t> RemoteObject::getChildIds() const
{
    std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
    std::vector<int64_t> ids;
    ids.reserve(children.size());
    for (const ChildEntry& entry : children)
        ids.push_back(entry.id);
    return ids;
}

// --- Notifications ----------------------------------------------------------------

void RemoteObject::handleServerMessage(const pb::ServerPublishMessage& message)
{
    // A release to zero by a listener only queues the proxy meanwhile.
    const ObjectReference<RemoteObject> hold(this);

    using Case = pb::ServerPublishMessage;
    switch (message.server_message_type_case())
    {
    case Case::kObjectDeleted:
        // Order matters: detaching still needs the id, which invalidate() sets to 0. Listeners are
        // told last and so see an object that is already invalid.
        detachFromClient();
        invalidate();
        notifyDeletedKeepingPending();
        break;

    case Case::kObjectEnablementChanged:
    {
        // Listeners hear of the message either way: through setEnabled() when the state differs,
        // or directly when the cache already agrees.
        const bool enabled = message.object_enablement_changed().enabled();
        if (isEnabled() != enabled)
            setEnabled(enabled); // notifies
        else
            notifyEnablementChanged();
        break;
    }

    case Case::kObjectRenamed:
        rename(message.object_renamed().name());
        break;

    case Case::kObjectValueChanged:
        handleValueChanged(message);
        break;

    case Case::kObjectValueDescriptorReassigned:
        handleDescriptorReassigned(message.object_value_descriptor_reassigned().value_descriptor_id());
        break;

    case Case::kObjectInfoChanged:
    {
        // The lock covers just the update, so that listeners run without it. A message that
        // carries no info clears the cached one instead of keeping the old.
        std::lock_guard<std::recursive_mutex> guard(objectMutex);
        if (message.object_info_changed().has_info())
            objectInfo = message.object_info_changed().info();
        else
            objectInfo.Clear();
    }
        notifyInfoChanged();
        break;

    case Case::kObjectDatabaseIdChanged:
    {
        const auto& changed = message.object_database_id_changed();
        {
            std::lock_guard<std::recursive_mutex> guard(objectMutex);
            // The object's own UUID lives in objectInfo as raw bytes, where getUuid() reads it.
            // The UUID of the copy's source is stored already converted.
            objectInfo.set_uuid(changed.uuid());
            databaseRowId = changed.row_id();
            copiedFromDatabaseUuid = uuidOrNullFromBytes(changed.copied_from_uuid());
            copiedFromDatabaseRowId = changed.copied_from_row_id();
        }
        notifyDatabaseIdChanged(changed.changed_during_write());
        break;
    }

    case Case::kObjectRecallStarted:
        notifyRecallStarted();
        break;

    case Case::kObjectRecallCompleted:
        notifyRecallCompleted();
        break;

    case Case::kObjectChildChanged:
        handleChildChanged(message);
        break;

    case Case::kObjectChildAdded:
    {
        // The ids may already be listed if createChildren() inserted them from its response.
        // insertChildIds() then skips them, but listeners are still notified here, which
        // createChildren() does not do itself.
        const auto& added = message.object_child_added();
        insertChildIds(added.start_index(), std::vector<int64_t>(added.child_object_id().begin(),
                                                                 added.child_object_id().end()));
        notifyChildAdded(added.start_index(), added.child_object_id_size());
        break;
    }

    case Case::kObjectChildDeleted:
        removeChildren(message.object_child_deleted().start_index(), message.object_child_deleted().num_objects(),
                       false);
        break;

    case Case::kObjectChildRearranged:
        handleChildRearranged(message);
        break;

    default:
        break;
    }
}

// Takes over a new value from the instrument in a fixed order: text cache, listeners before the
// change, cached value, listeners after it, and last the end of the pending state. Without a
// descriptor the message is ignored, as there is no range to convert with.
void RemoteObject::handleValueChanged(const pb::ServerPublishMessage& message)
{
    const std::shared_ptr<RemoteParameterDescriptor> current = getDescriptor();
    if (!current)
        return;
    const auto& changed = message.object_value_changed();
    // Stays a default value if the message carries none, and that default is then converted and
    // stored like any other.
    ParameterValue received;
    if (changed.has_value())
        ParameterValue::fromProtobuf(received, changed.value());
    ParameterValue newValue = fromServer(current.get(), received);
    {
        std::unique_lock<std::shared_mutex> textGuard(shared().valueTextLock);
        valueText = changed.value_as_text();
    }
    // No lock is held during either notification, so listeners may call getValue(): here they
    // still get the old value, and in the second notification the new one.
    notifyValueAboutToChange(newValue);
    {
        std::lock_guard<std::recursive_mutex> guard(shared().valueLock);
        value = newValue;
    }
    notifyValueChanged(ChangedInternallyDirect);
    std::lock_guard<std::recursive_mutex> guard(shared().valueLock);
    // From here on setValue() compares with the cached value again rather than with the last value
    // sent.
    noPendingValue = true;
}

// Switches to another descriptor and tells listeners. The cached text is dropped first because it
// was made by the old descriptor. If the lookup finds nothing the object is left without a
// descriptor, so hasValue() turns false.
void RemoteObject::handleDescriptorReassigned(int64_t descriptorId)
{
    {
        std::unique_lock<std::shared_mutex> textGuard(shared().valueTextLock);
        valueText.reset();
    }
    std::shared_ptr<RemoteParameterDescriptor> next = client->getRemoteParameterDescriptor(descriptorId);
    // Declared outside the locked block so that the old descriptor, if this was its last
    // reference, is destroyed after objectMutex is released.
    std::shared_ptr<RemoteParameterDescriptor> old;
    {
        std::lock_guard<std::recursive_mutex> guard(objectMutex);
        old = std::move(descriptor);
        if (old)
            old->removeListener(this);
        descriptor = std::move(next);
        if (descriptor)
            descriptor->addListener(this);
    }
    notifyValueDescriptorReassigned();
}

// Handles a child slot that now holds a different object, or the same object with new content. The
// two cases are told apart by comparing the slot's id with the id in the message.
void RemoteObject::handleChildChanged(const pb::ServerPublishMessage& message)
{
    const auto& changed = message.object_child_changed();
    const int index = changed.child_index();
    const int64_t newId = changed.new_child_object_id();
    // Fetched before childrenLock is taken, since the lookup may ask the instrument. The index is
    // checked afterwards, under the lock, against the list as it then is.
    ObjectReference<RemoteObject> newChild = client->getRemoteObjectById(static_cast<uint64_t>(newId));
    if (!newChild)
        return;

    bool sameObject = false;
    ObjectReference<RemoteObject> oldChild;
    {
        std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
        if (index < 0 || index >= static_cast<int>(children.size()))
            return;
        ChildEntry& entry = children[static_cast<std::size_t>(index)];
        sameObject = entry.id == newId;
        if (!sameObject)
        {
            // The copy keeps the replaced child alive until listeners have been told. It is empty
            // if that child never had a proxy, and they then receive null.
            oldChild = entry.proxy;
            if (oldChild && oldChild->Object::getParent() == this)
                oldChild->setParent(nullptr);
            newChild->setParent(this);
            entry.id = newId;
            entry.proxy = newChild; // the previous reference lives on in oldChild
        }
    }

    if (sameObject)
    {
        // The instrument replaced the object's content, not the object.
        newChild->refresh();
        notifyChildChanged(index, newChild.get());
    }
    else
    {
        notifyChildChanged(index, oldChild.get());
    }
}

// Moves each child to the position the message gives for it, keeping proxies and ids together. A
// message that is no permutation of the current list changes nothing and notifies no one.
void RemoteObject::handleChildRearranged(const pb::ServerPublishMessage& message)
{
    const std::vector<int> order(message.object_child_rearranged().index().begin(),
                                 message.object_child_rearranged().index().end());
    std::vector<ChildEntry> emptied;
    {
        std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
        const std::size_t count = children.size();
        // Only a permutation of the current positions is applied.
        if (order.size() != count)
            return;
        // Together with the equal length, this check for range and repeats proves a permutation.
        // For three children 2,0,1 passes, while 0,0,1 fails at the second 0.
        std::vector<bool> taken(count, false);
        for (const int target : order)
        {
            if (target < 0 || static_cast<std::size_t>(target) >= count || taken[static_cast<std::size_t>(target)])
                return;
            taken[static_cast<std::size_t>(target)] = true;
        }
        // The value at k is the new position of old child k, not the reverse. With children A, B,
        // C and order 2,0,1, A goes to 2, B to 0 and C to 1, giving B, C, A.
        std::vector<ChildEntry> arranged(count);
        for (std::size_t k = 0; k < count; ++k)
            arranged[static_cast<std::size_t>(order[k])] = std::move(children[k]);
        emptied.swap(children);
        children.swap(arranged);
    }
    notifyChildRearranged(order);
}

// The same value may read differently after the descriptor changes, so the cached text is dropped
// and getValueAsText() converts again on demand.
void RemoteObject::parameterDescriptorChanged(ParameterDescriptor*)
{
    std::unique_lock<std::shared_mutex> textGuard(shared().valueTextLock);
    valueText.reset();
}

// --- StorableObjectBase -------------------------------------------------------------

std::string RemoteObject::getStorageTypeName() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return storageTypeName;
}

int32_t RemoteObject::getStorageVersion() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return storageVersion;
}

const pb::ObjectInfo* RemoteObject::getObjectInfo() const
{
    return &objectInfo;
}

// Only sends the info. The cached copy changes when the instrument reports it through an
// info-changed message, and the outcome of the call is not passed on.
void RemoteObject::setObjectInfo(const pb::ObjectInfo& info)
{
    pb::SetObjectInfoRequest message;
    *message.mutable_object_info() = info;
    pb::SetObjectInfoResponse response;
    request(&pb::ObjectService_Stub::SetObjectInfo, message, response);
}

bool RemoteObject::isStorable() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return storable;
}

bool RemoteObject::readFromBuffer(const std::string& bytes)
{
    return readFromBuffer(bytes, false);
}

// Swaps the buffer out of the response instead of copying it. On failure bytes keeps its previous
// content.
bool RemoteObject::writeToBuffer(std::string& bytes) const
{
    pb::WriteToBufferRequest message;
    pb::WriteToBufferResponse response;
    if (!request(&pb::ObjectService_Stub::WriteToBuffer, message, response).isOk())
        return false;
    bytes.swap(*response.mutable_buffer());
    return true;
}

// Writes nothing at all when the instrument does not deliver the buffer, so the reader of the
// stream finds no empty placeholder.
void RemoteObject::writeToStream(CodedStreamOutput& output) const
{
    std::string bytes;
    if (writeToBuffer(bytes))
        output.writeBytes(bytes);
}

bool RemoteObject::readFromStream(CodedStreamInput& input)
{
    std::string bytes;
    if (!input.readBytes(bytes))
        return false;
    return readFromBuffer(bytes, false);
}

std::string RemoteObject::getDebugString() const
{
    pb::DebugStringRequest message;
    pb::DebugStringResponse response;
    if (!request(&pb::ObjectService_Stub::DebugString, message, response).isOk())
        return std::string();
    return response.debug_string();
}

bool RemoteObject::hasDefaultSettings() const
{
    pb::HasDefaultSettingsRequest message;
    pb::HasDefaultSettingsResponse response;
    return request(&pb::ObjectService_Stub::HasDefaultSettings, message, response).isOk() &&
           response.has_default_settings();
}

bool RemoteObject::writeAsDefaults()
{
    pb::WriteAsDefaultsRequest message;
    pb::WriteAsDefaultsResponse response;
    return request(&pb::ObjectService_Stub::WriteAsDefaults, message, response).isOk();
}

bool RemoteObject::recallDefaultSettings()
{
    return recallDefaultSettings(false);
}

// --- Identity, names and paths -----------------------------------------------------

bool RemoteObject::isValid() const
{
    // Id 0 is what invalidate() leaves behind, so this turns false after a failed lookup or a
    // deletion message.
    return getId() != 0 && client != nullptr;
}

// Changes only the cached name; no request goes to the instrument.
void RemoteObject::setName(const std::string& newName)
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    name = newName;
}

std::string RemoteObject::getName() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return name;
}

std::string RemoteObject::getFullPath() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return fullPath;
}

// Gives the path of this object relative to base, split at each bar. With base path "a|b" and full
// path "a|b|2|x" the steps are "2" and "x". A path no longer than the base gives an empty string.
// Only lengths are compared, so base has to be an ancestor for the result to make sense.
std::string RemoteObject::getDisplayPath(const Object* base) const
{
    const std::string basePath = base != nullptr ? base->getFullPath() : std::string();
    const std::string path = getFullPath();
    if (path.size() <= basePath.size())
        return std::string();

    std::vector<DisplayPathStep> steps;
    // Skips the base and the bar after it. With an empty base that is 1, which drops the leading
    // bar of a path such as "|0|3".
    std::size_t begin = basePath.size() + 1;
    for (;;)
    {
        const std::size_t end = path.find('|', begin);
        std::string part = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        steps.push_back({ part.empty() ? std::string("0") : part, nullptr }); // an empty part is index 0
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return formatDisplayPath(steps);
}

Object* RemoteObject::getParent() const
{
    // A link already set is used as it is. Otherwise the first parent id from the digest is
    // resolved, kept as a counted reference and linked.
    if (Object* known = Object::getParent())
        return known;

    int64_t parentId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(objectMutex);
        if (parentIds.empty())
            return nullptr;
        parentId = parentIds.front();
    }
    ObjectReference<RemoteObject> found = client->getRemoteObjectById(static_cast<uint64_t>(parentId));
    if (!found)
        return nullptr;

    // Declared before the guard and therefore destroyed after it, so that a replaced parent
    // reference is released with childrenLock already free.
    ObjectReference<RemoteObject> previous;
    std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
    // Checked again because another thread may have set the link while the client was being asked;
    // the first link wins and is what gets returned.
    if (Object::getParent() == nullptr)
    {
        previous = std::move(parentReference);
        parentReference = found;
        const_cast<RemoteObject*>(this)->setParent(found.get());
    }
    return Object::getParent();
}

// --- Database identity ------------------------------------------------------------

const int32_t* RemoteObject::getDatabaseTypes() const
{
    // Null until a digest has been applied, afterwards a list ended by 0. The pointer leads into
    // this object's own storage, so the next digest can invalidate it.
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return databaseTypes.empty() ? nullptr : databaseTypes.data();
}

Poco::UUID RemoteObject::getUuid() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return uuidOrNullFromBytes(objectInfo.uuid());
}

int64_t RemoteObject::getDatabaseRowId() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return databaseRowId;
}

Poco::UUID RemoteObject::getCopiedFromDatabaseUuid() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return copiedFromDatabaseUuid;
}

int64_t RemoteObject::getCopiedFromDatabaseRowId() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return copiedFromDatabaseRowId;
}

// Returns the row id the instrument reports, or 0 if the call failed. A null uuid is simply left
// out of the request.
int64_t RemoteObject::writeToDatabase(int64_t rowId, const Poco::UUID& uuid)
{
    pb::WriteToDatabaseRequest message;
    message.set_database_row_id(rowId);
    if (!uuid.isNull())
    {
        char bytes[16];
        uuid.copyTo(bytes);
        // The length is passed because these are raw bytes that may include zeros; a plain C
        // string would be cut at the first one.
        message.set_new_uuid(bytes, sizeof(bytes));
    }
    pb::WriteToDatabaseResponse response;
    if (!request(&pb::ObjectService_Stub::WriteToDatabase, message, response).isOk())
        return 0;
    return response.database_row_id();
}

bool RemoteObject::copyFromDatabase(int64_t rowId, int changeType)
{
    pb::CopyFromDatabaseRequest message;
    message.set_database_row_id(rowId);
    // Every mode other than user action is sent as internal, whereas setChangeType() leaves
    // unknown modes at the field's default.
    message.set_change_type(changeType == ChangedByUserAction ? pb::OBJECT_CHANGED_BY_USER_ACTION
                                                              : pb::OBJECT_CHANGED_INTERNALLY);
    pb::CopyFromDatabaseResponse response;
    if (!request(&pb::ObjectService_Stub::CopyFromDatabase, message, response).isOk())
        return false;
    if (response.has_object_info())
    {
        std::lock_guard<std::recursive_mutex> guard(objectMutex);
        objectInfo = response.object_info();
    }
    return true;
}

// Follows an object selector to the object it selects; any other object resolves to itself. Both
// ways hand the caller a counted reference to give back, which is why the second one retains this
// first. Null means that the selector holds no 64-bit integer or that its object was not found.
Object* RemoteObject::resolveReference()
{
    const std::shared_ptr<RemoteParameterDescriptor> current = getDescriptor();
    if (current && current->getType() == ParameterDescriptor::TypeObjectSelector)
    {
        const ParameterValue selected = getValue();
        if (!selected.isInt64())
            return nullptr; // the client hands out no proxy for id 0
        return client->getRemoteObjectById(static_cast<uint64_t>(selected.toInt64())).detach();
    }
    retain();
    return this;
}

// --- Children -----------------------------------------------------------------------

int RemoteObject::getNumChildren() const
{
    // Counts entries whether or not they have a proxy yet.
    std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
    return static_cast<int>(children.size());
}

// Returns the child's proxy, creating it on first use, or null for a bad index or a child that
// cannot be fetched. The entry keeps the reference, so the pointer is good only while the entry
// stays in the list; callers that need it longer must retain it.
Object* RemoteObject::getChild(int index) const
{
    int64_t childId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
        if (index < 0 || index >= static_cast<int>(children.size()))
            return nullptr;
        const ChildEntry& entry = children[static_cast<std::size_t>(index)];
        if (entry.proxy)
            return entry.proxy.get();
        childId = entry.id;
    }

    // Asked for without the lock; the entry may have changed meanwhile.
    ObjectReference<RemoteObject> found = client->getRemoteObjectById(static_cast<uint64_t>(childId));
    if (!found)
        return nullptr;
    // The list may have shrunk during the lookup, so the upper bound is tested again. found is
    // declared before this guard and is released after it if it goes unused.
    std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
    if (index >= static_cast<int>(children.size()))
        return nullptr;
    ChildEntry& entry = children[static_cast<std::size_t>(index)];
    // The proxy is stored only if the slot still names the child that was fetched. If another
    // thread filled the slot first, its proxy is returned; if the slot now holds a different
    // unresolved id, the result is null.
    if (!entry.proxy && entry.id == childId)
    {
        found->setParent(const_cast<RemoteObject*>(this));
        entry.proxy = std::move(found);
    }
    return entry.proxy.get();
}

// Compares addresses, so a child listed by id alone is not found and gives -1, the same as a
// stranger.
int RemoteObject::indexOfResolvedChild(const Object* child) const
{
    std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i].proxy.get() == child)
            return static_cast<int>(i);
    return -1;
}

bool RemoteObject::hasDynamicChildren() const
{
    // Asked of the instrument on each call and not cached. Without a reply the answer is false.
    pb::HasDynamicChildrenRequest message;
    pb::HasDynamicChildrenResponse response;
    return request(&pb::ObjectService_Stub::HasDynamicChildren, message, response).replied() &&
           response.has_dynamic_children();
}

bool RemoteObject::canCreateChild() const
{
    pb::CanCreateChildRequest message;
    pb::CanCreateChildResponse response;
    return request(&pb::ObjectService_Stub::CanCreateChildObject, message, response).replied() &&
           response.can_create_child();
}

std::string RemoteObject::getChildStorageTypeName() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return childStorageTypeName;
}

bool RemoteObject::canCreateType(const std::string& typeName) const
{
    pb::CanCreateTypeRequest message;
    message.set_storage_type_name(typeName);
    pb::CanCreateTypeResponse response;
    return request(&pb::ObjectService_Stub::CanCreateType, message, response).replied() && response.can_create_type();
}

// Returns how many children the instrument created, which may differ from count, or 0 if the call
// failed. The new ids are listed at once, at the start index from the response rather than the one
// asked for, so getChild() can reach them before the child-added message comes in.
int RemoteObject::createChildren(int index, int count, int changeType)
{
    pb::CreateChildRequest message;
    message.set_start_index(index);
    message.set_num_objects(count);
    setCreateChangeType(message, changeType);
    pb::CreateChildResponse response;
    if (!request(&pb::ObjectService_Stub::CreateChildObject, message, response).isOk())
        return 0;
    insertChildIds(response.start_index(),
                   std::vector<int64_t>(response.child_object_id().begin(), response.child_object_id().end()));
    return response.child_object_id_size();
}

// Does not touch the local list. The entries go when the instrument announces the deletion, so
// child indices stay valid until then.
bool RemoteObject::deleteChildren(int index, int count, int changeType)
{
    pb::DeleteChildRequest message;
    message.set_start_index(index);
    message.set_num_objects(count);
    setChangeType(message, changeType);
    pb::DeleteChildResponse response;
    return request(&pb::ObjectService_Stub::DeleteChildObject, message, response).isOk();
}

// Posts the request without collecting an answer. The local order changes when the
// child-rearranged message is handled; newOrder uses the same meaning, old position to new
// position.
void RemoteObject::rearrangeChildren(const std::vector<int>& newOrder, int changeType)
{
    pb::RearrangeChildRequest message;
    address(message);
    for (const int target : newOrder)
        message.add_index(target);
    setChangeType(message, changeType);
    client->post(&pb::ObjectService_Stub::RearrangeChildObject, message, client->getRequestTimeoutMs());
}

// Adds ids without proxies, skipping those already listed, so that a create response and a message
// naming the same children do not list them twice. Inserting 7 and 8 at index 1 into 5, 6 gives 5,
// 7, 8, 6.
void RemoteObject::insertChildIds(int startIndex, const std::vector<int64_t>& ids)
{
    std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        const int64_t id = ids[i];
        const bool listed = std::any_of(children.begin(), children.end(),
                                        [id](const ChildEntry& entry) { return entry.id == id; });
        if (listed)
            continue;
        ChildEntry entry;
        entry.id = id;
        // Counted from the id's place in ids, so a skipped id still uses up its position. A
        // position outside the list, negative ones included, appends. The 64-bit sum cannot
        // overflow for large start indices.
        const int64_t position = static_cast<int64_t>(startIndex) + static_cast<int64_t>(i);
        if (position >= 0 && position < static_cast<int64_t>(children.size()))
            children.insert(children.begin() + position, std::move(entry));
        else
            children.push_back(std::move(entry));
    }
}

Object* RemoteObject::getChildAt(int index) const
{
    // Never asks the instrument: a child without a proxy gives null. Unlike getChild(), a bad
    // index throws std::out_of_range; a negative one becomes a huge unsigned number and is caught
    // the same way.
    std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
    return children.at(static_cast<std::size_t>(index)).proxy.get();
}

// Takes a range out of the list and clears the parent links that still point here. A start outside
// the list or a count below 1 does nothing.
void RemoteObject::removeChildEntries(int start, int count, bool)
{
    std::vector<ChildEntry> removed;
    {
        std::lock_guard<std::recursive_mutex> guard(shared().childrenLock);
        const int size = static_cast<int>(children.size());
        if (start < 0 || start >= size || count < 1)
            return;
        // Cuts the range at the end of the list: with 5 children, start 3 and count 10 remove 2.
        // Subtracting from size avoids the overflow that start + count could run into.
        count = std::min(count, size - start);
        const auto first = children.begin() + start;
        const auto last = first + count;
        for (auto entry = first; entry != last; ++entry)
        {
            if (entry->proxy && entry->proxy->Object::getParent() == this)
                entry->proxy->setParent(nullptr);
            removed.push_back(std::move(*entry));
        }
        children.erase(first, last);
    }
    // The children go only now, with the list consistent and no lock held.
}

// --- Values -------------------------------------------------------------------------

ParameterDescriptor* RemoteObject::getParameterDescriptor() const
{
    // Never null, as the dummy stands in when there is no descriptor. The plain pointer does not
    // keep the descriptor alive; code here that works on it without the lock uses getDescriptor()
    // instead.
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    if (descriptor)
        return descriptor.get();
    return &DummyParameterDescriptor::getInstance();
}

bool RemoteObject::hasValue() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return descriptor != nullptr;
}

ParameterValue RemoteObject::getValue() const
{
    std::lock_guard<std::recursive_mutex> guard(shared().valueLock);
    return value;
}

// Sends a new value but leaves the cached one alone until the instrument confirms it, dropping
// repeats meanwhile. With 0.2 cached, setting 0.5 is sent and a second 0.5 is dropped, yet 0.2 is
// sent, since it is compared with the pending 0.5 and not with the cache.
void RemoteObject::setValue(const ParameterValue& newValue, int changeType)
{
    if (getId() == 0 || client == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(shared().valueLock);
        if (noPendingValue ? newValue == value : newValue == pendingValue)
            return;
        pendingValue = newValue;
        noPendingValue = false;
    }
    pb::SetValueRequest message;
    address(message);
    const std::shared_ptr<RemoteParameterDescriptor> current = getDescriptor();
    // Both the cache and the pending value are in the client's range, so conversion happens only
    // here, on the way out.
    ParameterValue::toProtobuf(toServer(current.get(), newValue), *message.mutable_value());
    setChangeType(message, changeType);
    client->post(&pb::ObjectService_Stub::SetValue, message, client->getRequestTimeoutMs());
}

// The resulting value is worked out by the instrument, so nothing is recorded as pending and
// repeated calls are all sent.
void RemoteObject::setValueByRelativeSteps(int steps, bool coarse, int changeType)
{
    if (getId() == 0 || client == nullptr)
        return;
    pb::SetValueByRelativeStepsRequest message;
    address(message);
    message.set_step(steps);
    message.set_coarse_change(coarse);
    setChangeType(message, changeType);
    client->post(&pb::ObjectService_Stub::SetValueByRelativeSteps, message, client->getRequestTimeoutMs());
}

// Converted like setValue(), but neither compared with earlier values nor remembered as pending.
void RemoteObject::suggestValue(const ParameterValue& suggested)
{
    pb::SuggestValueRequest message;
    address(message);
    const std::shared_ptr<RemoteParameterDescriptor> current = getDescriptor();
    ParameterValue::toProtobuf(toServer(current.get(), suggested), *message.mutable_value());
    client->post(&pb::ObjectService_Stub::SuggestValue, message, client->getRequestTimeoutMs());
}

bool RemoteObject::isValueEditable() const
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return valueEditable;
}

bool RemoteObject::readFromBufferWithUndo(const std::string& bytes)
{
    return readFromBuffer(bytes, true);
}

bool RemoteObject::recallDefaultSettingsWithUndo()
{
    return recallDefaultSettings(true);
}

// Appends to targets without clearing it. Detaching passes the references on, so the caller has to
// release each object it receives.
void RemoteObject::collectModulationTargets(std::vector<Object*>& targets)
{
    std::vector<RemoteObjectReference> found;
    client->collectModulationTargets(getId(), found);
    for (RemoteObjectReference& target : found)
        targets.push_back(target.detach());
}

std::string RemoteObject::getValueAsText(const ParameterValue& shown) const
{
    const std::shared_ptr<RemoteParameterDescriptor> current = getDescriptor();
    // The shared pointer above keeps the descriptor alive for as long as this reference to it is
    // used. Without a descriptor the dummy does the conversion.
    const ParameterDescriptor& converter =
        current ? static_cast<const ParameterDescriptor&>(*current) : DummyParameterDescriptor::getInstance();
    // A string list holding its strings converts locally; the cache is not used.
    if (shown != getValue() || (current && current->convertsListLocally()))
        return converter.convertValueToText(shown);

    {
        // Shared access lets many readers fetch texts at once; the exclusive lock is needed only
        // to store one. Only the current value gets this far, because any other was converted
        // above without touching the cache.
        std::shared_lock<std::shared_mutex> guard(shared().valueTextLock);
        if (valueText)
            return *valueText;
    }
    // Converted without the lock (the descriptor may ask the instrument);
    // a text stored meanwhile wins.
    std::string text = converter.convertValueToText(shown);
    std::unique_lock<std::shared_mutex> guard(shared().valueTextLock);
    if (!valueText)
        valueText = std::move(text);
    return *valueText;
}

UndoManagerBase* RemoteObject::getUndoManager()
{
    std::lock_guard<std::recursive_mutex> guard(objectMutex);
    return undoManager.get();
}

// Sets the cached value locally, with notifications before and after, and sends nothing to the
// instrument. What is stored is what proposed holds after the first notification; newValue itself
// is const.
void RemoteObject::applyValue(const ParameterValue& newValue, int changeType)
{
    ParameterValue proposed(newValue);
    notifyValueAboutToChange(proposed);
    {
        std::lock_guard<std::recursive_mutex> guard(shared().valueLock);
        value = proposed;
    }
    notifyValueChanged(changeType);
}

// Stores the value silently: no listener is told and no request is sent. Use applyValue() where
// listeners have to know.
void RemoteObject::setValueFromVariant(const ParameterValue& newValue)
{
    std::lock_guard<std::recursive_mutex> guard(shared().valueLock);
    value = newValue;
}

// --- Notification context -----------------------------------------------------------

void RemoteObject::addNotificationDepth(int delta)
{
    // The caller must already hold the mutex from getListenerMutex(). It cannot be taken here,
    // since a std::mutex must not be locked twice by the same thread.
    shared().depth += delta;
}

int RemoteObject::getNotificationDepth() const
{
    // Also read under the caller's lock. The depth covers notifications of all remote objects
    // together, not just this one.
    return shared().depth;
}

Object::Listener* RemoteObject::getNotificationPublisher() const
{
    return nullptr;
}

std::mutex& RemoteObject::getListenerMutex() const
{
    // The same mutex for every remote object, matching the depth and the clean-up set it protects.
    return shared().listenerMutex;
}

std::set<Object*>& RemoteObject::getPendingListenerCleanups() const
{
    // A reference to the set itself, so the caller must hold the listener mutex for as long as it
    // uses it.
    return shared().pendingCleanups;
}

} // namespace Calypter
