#pragma once

#include "ServerMessageListener.h"

#include "API/Message/ObjectMessages.pb.h"
#include "Object/Object.h"
#include "Object/ObjectReference.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Client;
class RemoteParameterDescriptor;

/** The client's proxy of one object of an instrument's tree, filled from
    one digest of the instrument's object service and registered with the
    client for the notifications of its object id.

    The proxy answers from its digest: id, name, full path, ancestors (parent
    ids, nearest first), child ids, value and its descriptor proxy, storage
    and database fields. It does not ask the instrument for anything else nor
    send changes: those operations answer their failure value (false, 0,
    null, nothing).

    Counted: retain adds a reference, release drops one; the last release
    takes the proxy out of the client's listener registry and directory and
    hands it to the client, which deletes it on its "Client" thread (or when
    the connection closes). tryRetain refuses a proxy whose count has reached
    0, so a lookup never revives one that is on its way out. The client must
    outlive its proxies. The client's directory rewrites the full path when
    an object on the way is renamed; reads and writes of the path and name
    are guarded, so any thread may read them.
*/
class RemoteObject : public Object, public ServerMessageListener
{
public:
    using Digest = ZarvProtocolMessage::GetDigestResponse;

    /** Fetches the digest of the object with the id (GetDigest, request
        time-out); invalid (id 0) when there is no such object or no answer. */
    RemoteObject(Client& client, int64_t objectId);
    /** The same for the object at the path. */
    RemoteObject(Client& client, const std::string& path);
    /** Fills itself from a digest the caller already has; no call of the
        object service (the descriptor proxy comes from the client). */
    RemoteObject(Client& client, const Digest& digest);
    ~RemoteObject() override;

    /** Adds a reference unless the count has already reached 0 (the proxy
        is then on its way out); whether it did. */
    bool tryRetain();

    /** Rewritten by the client's directory when a name on the way changes. */
    void setFullPath(const std::string& path);
    /** The ids of the ancestors as the instrument reported them, nearest first. */
    const std::vector<int64_t>& getParentIds() const { return parentIds; }
    /** Position of id in the parent ids (0: the parent), -1 when absent. */
    int indexOfParentId(int64_t id) const;
    const std::vector<int64_t>& getChildIds() const { return childIds; }
    Client* getClient() const { return client; }

    // --- ServerMessageListener -------------------------------------------
    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override;

    // --- Object ----------------------------------------------------------
    bool isValid() const override;
    void setName(const std::string& name) override;
    std::string getName() const override;
    std::string getFullPath() const override;
    std::string getDisplayPath(const Object* base) const override;
    const int32_t* getDatabaseTypes() const override;
    Poco::UUID getUuid() const override;
    int64_t getDatabaseRowId() const override;
    Poco::UUID getCopiedFromDatabaseUuid() const override;
    int64_t getCopiedFromDatabaseRowId() const override;
    int64_t writeToDatabase(int64_t rowId, const Poco::UUID& uuid) override;
    bool copyFromDatabase(int64_t rowId, int changeType) override;
    int getNumChildren() const override;
    Object* getChild(int index) const override;
    bool hasDynamicChildren() const override;
    std::string getChildStorageTypeName() const override;
    bool canCreateType(const std::string& storageTypeName) const override;
    int createChildren(int index, int count, int changeType) override;
    bool deleteChildren(int index, int count, int changeType) override;
    void rearrangeChildren(const std::vector<int>& newOrder, int changeType) override;

    void retain() override;
    void release() override;
    int getReferenceCount() const override;

    ParameterDescriptor* getParameterDescriptor() const override;
    bool hasValue() const override;
    ParameterValue getValue() const override;
    void setValue(const ParameterValue& value, int changeType) override;
    void setValueByRelativeSteps(int steps, bool coarse, int changeType) override;
    void suggestValue(const ParameterValue& value) override;
    bool isValueEditable() const override;
    bool readFromBufferWithUndo(const std::string& bytes) override;
    bool recallDefaultSettingsWithUndo() override;
    void collectModulationTargets(std::vector<Object*>& targets) override;
    std::string getValueAsText(const ParameterValue& value) const override;
    UndoManagerBase* getUndoManager() override;
    void applyValue(const ParameterValue& value, int changeType) override;
    void setValueFromVariant(const ParameterValue& value) override;
    Object* getChildAt(int index) const override;
    void removeChildEntries(int start, int count, bool destroy) override;

    void addNotificationDepth(int delta) override;
    int getNotificationDepth() const override;
    Listener* getNotificationPublisher() const override;
    std::mutex& getListenerMutex() const override;
    std::set<Object*>& getPendingListenerCleanups() const override;

    // --- StorableObjectBase ------------------------------------------------
    std::string getStorageTypeName() const override;
    int32_t getStorageVersion() const override;
    const ZarvProtocolMessage::ObjectInfo* getObjectInfo() const override;
    bool isStorable() const override;

private:
    void fetch(const ZarvProtocolMessage::ObjectPath& address);
    void fill(const Digest& digest);

    Client* const client;

    mutable std::mutex objectMutex; // name, fullPath and value
    std::string name;
    std::string fullPath;
    ParameterValue value;
    std::string valueText;

    // Set while the proxy is filled, then only read.
    std::vector<int64_t> parentIds;
    std::vector<int64_t> childIds;
    std::vector<int32_t> databaseTypes; // ends with 0 when not empty
    std::shared_ptr<RemoteParameterDescriptor> descriptor;
    bool valueEditable = false;
    bool storable = false;
    std::string storageTypeName;
    int32_t storageVersion = 0;
    std::string childStorageTypeName;
    ZarvProtocolMessage::ObjectInfo objectInfo;
    int64_t databaseRowId = 0;
    int64_t copiedFromDatabaseRowId = 0;
    Poco::UUID copiedFromDatabaseUuid;

    // Under the process-wide reference lock.
    int referenceCount = 0;
    bool released = false;
};

/** A counted reference to a remote object proxy. */
using RemoteObjectReference = ObjectReference<RemoteObject>;

} // namespace Calypter
