#include "RemoteObject.h"

#include "Client.h"
#include "RemoteParameterDescriptor.h"

#include "API/Message/ObjectMessages.rpcz.h"
#include "Parameter/DummyParameterDescriptor.h"

namespace Calypter
{

namespace pb = ZarvProtocolMessage;

namespace
{

/** The notification state that every remote object shares. */
struct RemoteNotificationContext
{
    std::mutex listenerMutex;
    int depth = 0; // under listenerMutex
    std::set<Object*> pendingCleanups; // under listenerMutex
};

RemoteNotificationContext& notificationContext()
{
    static RemoteNotificationContext context;
    return context;
}

/** Guards the reference counts of every remote object. */
std::mutex& referenceLock()
{
    static std::mutex lock;
    return lock;
}

Poco::UUID uuidFromBytes(const std::string& bytes)
{
    Poco::UUID uuid;
    if (bytes.size() == 16)
        uuid.copyFrom(bytes.data());
    return uuid;
}

} // namespace

RemoteObject::RemoteObject(Client& owner, int64_t objectId) : client(&owner)
{
    pb::ObjectPath address;
    address.set_id(objectId);
    fetch(address);
}

RemoteObject::RemoteObject(Client& owner, const std::string& path) : client(&owner)
{
    pb::ObjectPath address;
    address.set_path(path);
    fetch(address);
}

RemoteObject::RemoteObject(Client& owner, const Digest& digest) : client(&owner)
{
    fill(digest);
}

RemoteObject::~RemoteObject()
{
    descriptor.reset();
}

void RemoteObject::fetch(const pb::ObjectPath& address)
{
    pb::GetDigestRequest request;
    *request.mutable_object_path() = address;
    Digest digest;
    if (client->call(&pb::ObjectService_Stub::GetDigest, request, digest, client->getRequestTimeoutMs()).isOk())
        fill(digest);
}

void RemoteObject::fill(const Digest& digest)
{
    if (digest.result() != pb::RESULT_OK || digest.object_id() == 0)
        return;

    {
        std::lock_guard<std::mutex> guard(objectMutex);
        name = digest.name().c_str(); // up to the first NUL
        fullPath = digest.full_path();
        if (digest.has_value())
            ParameterValue::fromProtobuf(value, digest.value());
        valueText = digest.value_as_text();
    }
    parentIds.assign(digest.parent_id().begin(), digest.parent_id().end());
    childIds.assign(digest.child_id().begin(), digest.child_id().end());
    if (digest.database_type_size() > 0)
    {
        databaseTypes.assign(digest.database_type().begin(), digest.database_type().end());
        databaseTypes.push_back(0);
    }
    valueEditable = digest.value_editable();
    storable = digest.is_storable();
    storageTypeName = digest.storage_type_name();
    storageVersion = digest.storage_version();
    childStorageTypeName = digest.child_storage_type_name();
    if (digest.has_object_info())
        objectInfo = digest.object_info();
    databaseRowId = digest.database_row_id();
    copiedFromDatabaseRowId = digest.copied_from_database_row_id();
    copiedFromDatabaseUuid = uuidFromBytes(digest.copied_from_database_uuid());
    if (digest.value_descriptor_id() != 0)
        descriptor = client->getRemoteParameterDescriptor(digest.value_descriptor_id());

    setId(digest.object_id());
    setEnabled(digest.enabled()); // nobody listens yet
    client->addServerMessageListener(static_cast<uint64_t>(getId()), this);
}

// --- References ---------------------------------------------------------------

bool RemoteObject::tryRetain()
{
    std::lock_guard<std::mutex> guard(referenceLock());
    if (released)
        return false;
    ++referenceCount;
    return true;
}

void RemoteObject::retain()
{
    std::lock_guard<std::mutex> guard(referenceLock());
    ++referenceCount;
}

void RemoteObject::release()
{
    {
        std::lock_guard<std::mutex> guard(referenceLock());
        if (released || --referenceCount > 0)
            return;
        released = true;
    }
    // The id is the one the proxy registered under: it never changes.
    client->removeServerMessageListener(static_cast<uint64_t>(getId()), this);
    client->removeRemoteObject(this);
    client->queuePendingObject(this);
}

int RemoteObject::getReferenceCount() const
{
    std::lock_guard<std::mutex> guard(referenceLock());
    return referenceCount;
}

// --- Directory support ----------------------------------------------------------

void RemoteObject::setFullPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(objectMutex);
    fullPath = path;
}

int RemoteObject::indexOfParentId(int64_t id) const
{
    for (std::size_t i = 0; i < parentIds.size(); ++i)
        if (parentIds[i] == id)
            return static_cast<int>(i);
    return -1;
}

void RemoteObject::handleServerMessage(const pb::ServerPublishMessage&)
{
    // The client's directory follows renames and replacements itself; the
    // proxy's own cache stays as the digest filled it.
}

// --- Object -----------------------------------------------------------------------

bool RemoteObject::isValid() const
{
    return getId() != 0 && client != nullptr;
}

void RemoteObject::setName(const std::string& newName)
{
    std::lock_guard<std::mutex> guard(objectMutex);
    name = newName;
}

std::string RemoteObject::getName() const
{
    std::lock_guard<std::mutex> guard(objectMutex);
    return name;
}

std::string RemoteObject::getFullPath() const
{
    std::lock_guard<std::mutex> guard(objectMutex);
    return fullPath;
}

std::string RemoteObject::getDisplayPath(const Object* base) const
{
    return formatDisplayPath(getFullPath(), base != nullptr ? base->getFullPath() : std::string());
}

const int32_t* RemoteObject::getDatabaseTypes() const
{
    return databaseTypes.empty() ? nullptr : databaseTypes.data();
}

Poco::UUID RemoteObject::getUuid() const
{
    return uuidFromBytes(objectInfo.uuid());
}

int64_t RemoteObject::getDatabaseRowId() const
{
    return databaseRowId;
}

Poco::UUID RemoteObject::getCopiedFromDatabaseUuid() const
{
    return copiedFromDatabaseUuid;
}

int64_t RemoteObject::getCopiedFromDatabaseRowId() const
{
    return copiedFromDatabaseRowId;
}

int64_t RemoteObject::writeToDatabase(int64_t, const Poco::UUID&)
{
    return 0;
}

bool RemoteObject::copyFromDatabase(int64_t, int)
{
    return false;
}

int RemoteObject::getNumChildren() const
{
    return static_cast<int>(childIds.size());
}

Object* RemoteObject::getChild(int) const
{
    return nullptr;
}

bool RemoteObject::hasDynamicChildren() const
{
    return false;
}

std::string RemoteObject::getChildStorageTypeName() const
{
    return childStorageTypeName;
}

bool RemoteObject::canCreateType(const std::string&) const
{
    return false;
}

int RemoteObject::createChildren(int, int, int)
{
    return 0;
}

bool RemoteObject::deleteChildren(int, int, int)
{
    return false;
}

void RemoteObject::rearrangeChildren(const std::vector<int>&, int)
{
}

ParameterDescriptor* RemoteObject::getParameterDescriptor() const
{
    if (descriptor)
        return descriptor.get();
    return &DummyParameterDescriptor::getInstance();
}

bool RemoteObject::hasValue() const
{
    return descriptor != nullptr;
}

ParameterValue RemoteObject::getValue() const
{
    std::lock_guard<std::mutex> guard(objectMutex);
    return value;
}

void RemoteObject::setValue(const ParameterValue&, int)
{
}

void RemoteObject::setValueByRelativeSteps(int, bool, int)
{
}

void RemoteObject::suggestValue(const ParameterValue&)
{
}

bool RemoteObject::isValueEditable() const
{
    return valueEditable;
}

bool RemoteObject::readFromBufferWithUndo(const std::string&)
{
    return false;
}

bool RemoteObject::recallDefaultSettingsWithUndo()
{
    return false;
}

void RemoteObject::collectModulationTargets(std::vector<Object*>& targets)
{
    std::vector<RemoteObjectReference> found;
    client->collectModulationTargets(getId(), found);
    for (RemoteObjectReference& target : found)
        targets.push_back(target.detach());
}

std::string RemoteObject::getValueAsText(const ParameterValue& shown) const
{
    {
        std::lock_guard<std::mutex> guard(objectMutex);
        if (!valueText.empty() && shown == value)
            return valueText;
    }
    return getParameterDescriptor()->convertValueToText(shown);
}

UndoManagerBase* RemoteObject::getUndoManager()
{
    return nullptr;
}

void RemoteObject::applyValue(const ParameterValue& newValue, int changeType)
{
    ParameterValue proposed(newValue);
    notifyValueAboutToChange(proposed);
    {
        std::lock_guard<std::mutex> guard(objectMutex);
        value = proposed;
    }
    notifyValueChanged(changeType);
}

void RemoteObject::setValueFromVariant(const ParameterValue& newValue)
{
    std::lock_guard<std::mutex> guard(objectMutex);
    value = newValue;
}

Object* RemoteObject::getChildAt(int) const
{
    return nullptr;
}

void RemoteObject::removeChildEntries(int, int, bool)
{
}

void RemoteObject::addNotificationDepth(int delta)
{
    notificationContext().depth += delta;
}

int RemoteObject::getNotificationDepth() const
{
    return notificationContext().depth;
}

Object::Listener* RemoteObject::getNotificationPublisher() const
{
    return nullptr;
}

std::mutex& RemoteObject::getListenerMutex() const
{
    return notificationContext().listenerMutex;
}

std::set<Object*>& RemoteObject::getPendingListenerCleanups() const
{
    return notificationContext().pendingCleanups;
}

// --- StorableObjectBase -------------------------------------------------------------

std::string RemoteObject::getStorageTypeName() const
{
    return storageTypeName;
}

int32_t RemoteObject::getStorageVersion() const
{
    return storageVersion;
}

bool RemoteObject::isStorable() const
{
    return storable;
}

const ZarvProtocolMessage::ObjectInfo* RemoteObject::getObjectInfo() const
{
    return &objectInfo;
}

} // namespace Calypter
