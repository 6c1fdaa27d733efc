#pragma once

#include "CallOutcome.h"
#include "ServerMessageListener.h"

#include "API/Message/ObjectMessages.pb.h"
#include "Object/Object.h"
#include "Object/ObjectReference.h"
#include "Object/ParameterDescriptor.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rpcz
{
class closure;
class rpc;
} // namespace rpcz

namespace ZarvProtocolMessage
{
class ObjectService_Stub;
} // namespace ZarvProtocolMessage

namespace Calypter
{

class Client;
class RemoteParameterDescriptor;
class RemoteUndoManager;

/** The client's proxy of one object of an instrument's tree.

    Filled from one digest of the instrument's object service, it answers
    reads from that cache (name, path, storage and database facts, the value
    and its text, the child ids), asks the instrument for what the digest does
    not carry (buffers, defaults, debug text, dynamic-children questions) and
    sends every change as a request. Changes never touch the cache: it follows
    the instrument's notifications, which the client's "Client" thread hands
    to handleServerMessage. setValue, setValueByRelativeSteps, suggestValue
    and rearrangeChildren are posted and return at once; every other request
    blocks for at most the client's request time-out. No operation throws:
    failures answer false, 0, "" or null.

    Children are resolved to proxies only when first asked for (getChild), the
    parent likewise (getParent); the searches by name and path walk getChild,
    so they resolve the children they pass. The Object::Listeners of a proxy are called
    on the "Client" thread (and on the thread that drains the client's pending
    set, for objectDeleted); they hand work to other threads themselves.

    Counted: the client is the only creator; the last release leaves the
    client's listeners and directory and hands the proxy to the client, which
    deletes it on the thread that drains its pending set. tryRetain refuses a
    proxy whose count has reached 0, so a lookup never revives one on its way
    out. The client must outlive its proxies.

    Locks: per proxy a recursive object mutex (id while requests are filled,
    digest application, descriptor and undo manager, names, paths, storage and
    database fields); process-wide a children lock (every child list and the
    parent links that the child operations set), a value lock (cached and
    pending values) and a value-text lock. No lock is held while a request
    waits or a listener runs.
*/
class RemoteObject : public Object, public ServerMessageListener, public ParameterDescriptor::Listener
{
public:
    using Digest = ZarvProtocolMessage::GetDigestResponse;

    /** Fetches the digest of the object with the id; invalid (id 0) when
        there is no such object, no answer, or the id is 0 (then no request). */
    RemoteObject(Client& client, int64_t objectId);
    /** The same for the object at the path ("|" the root); an empty path
        gives an invalid proxy without a request. */
    RemoteObject(Client& client, const std::string& path);
    /** Fills itself from a digest the caller already has; no object-service call. */
    RemoteObject(Client& client, const Digest& digest);
    /** On the thread that drains the client's pending set: leaves the
        descriptor, drops the children, leaves the parent's list and tells the
        listeners objectDeleted. */
    ~RemoteObject() override;

    /** Adds a reference unless the count has already reached 0 (the proxy
        is then on its way out); whether it did. */
    bool tryRetain();

    // --- Digest and cache ---------------------------------------------------
    /** Asks for the digest at the address (its id, else its path text) and
        applies it; invalidates on id 0 and an empty path (no request), a
        failed call or a result that is not RESULT_OK. */
    void fetchDigest(const ZarvProtocolMessage::ObjectPath& address);
    /** Applies a digest: id, child ids, parent ids, the descriptor and value,
        the undo manager, the cached facts, then registers for notifications.
        A digest with a value whose descriptor cannot be had invalidates the
        proxy and applies nothing further. */
    void applyDigest(const Digest& digest);
    /** Makes the proxy invalid for good (id 0, not editable, not storable,
        version 0); the other cached fields stay. */
    void invalidate();
    /** Drops every child entry (telling the listeners), then fetches the
        digest again by id. */
    void refresh();
    /** Leaves the client's listeners and directory. */
    void detachFromClient();

    /** ReadFromBuffer with should_be_undoable; true on RESULT_OK. */
    bool readFromBuffer(const std::string& bytes, bool undoable);
    /** RecallDefaultSettings; had_default_settings on RESULT_OK, else false. */
    bool recallDefaultSettings(bool undoable);

    /** Inserts an entry for each id not listed yet: at start + i when that is
        a current position, else at the end. */
    void insertChildIds(int startIndex, const std::vector<int64_t>& ids);
    /** Forgets the parent this proxy resolved and hands back the reference
        that kept it alive, for the caller to release without locks held. A
        parent and a child proxy hold each other; a close breaks the cycle. */
    ObjectReference<RemoteObject> takeParentLink();
    void insertChildId(int index, int64_t id) { insertChildIds(index, { id }); }

    /** Rewritten by the client's directory when a name on the way changes. */
    void setFullPath(const std::string& path);
    /** A copy of the ancestors' ids as the instrument reported them, nearest first. */
    std::vector<int64_t> getParentIds() const;
    /** Position of id in the parent ids (0: the parent), -1 when absent. */
    int indexOfParentId(int64_t id) const;
    /** A copy of the child ids, in child order. */
    std::vector<int64_t> getChildIds() const;
    Client* getClient() const { return client; }

    // --- Listener roles ----------------------------------------------------------
    /** The instrument's notifications for the object id (cases 20 to 64). */
    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override;
    /** The descriptor changed: the cached value text goes. */
    void parameterDescriptorChanged(ParameterDescriptor* descriptor) override;

    // --- StorableObjectBase ------------------------------------------------------
    std::string getStorageTypeName() const override;
    int32_t getStorageVersion() const override;
    const ZarvProtocolMessage::ObjectInfo* getObjectInfo() const override;
    /** SetObjectInfo; the cache follows the instrument's notification. */
    void setObjectInfo(const ZarvProtocolMessage::ObjectInfo& info) override;
    bool isStorable() const override;
    bool readFromBuffer(const std::string& bytes) override;
    bool writeToBuffer(std::string& bytes) const override;
    /** The buffer as one record (length, bytes); nothing when it cannot be had. */
    void writeToStream(CodedStreamOutput& output) const override;
    bool readFromStream(CodedStreamInput& input) override;
    std::string getDebugString() const override;
    bool hasDefaultSettings() const override;
    bool writeAsDefaults() override;
    bool recallDefaultSettings() override;

    // --- Object ------------------------------------------------------------------
    bool isValid() const override;
    void setName(const std::string& name) override;
    std::string getName() const override;
    std::string getFullPath() const override;
    /** The path below base's: index parts shown one up, "Object" and
        "Filter Matrix" left out; "" when base's path is not shorter. */
    std::string getDisplayPath(const Object* base) const override;
    /** The parent's proxy, asked for at the first call (a failed lookup is
        tried again at the next one); null for the root. */
    Object* getParent() const override;
    const int32_t* getDatabaseTypes() const override;
    Poco::UUID getUuid() const override;
    int64_t getDatabaseRowId() const override;
    Poco::UUID getCopiedFromDatabaseUuid() const override;
    int64_t getCopiedFromDatabaseRowId() const override;
    int64_t writeToDatabase(int64_t rowId, const Poco::UUID& uuid) override;
    bool copyFromDatabase(int64_t rowId, int changeType) override;
    /** The selected object's proxy for an object selector holding an id,
        else this proxy; retained for the caller (null when none). */
    Object* resolveReference() override;

    int getNumChildren() const override;
    /** Resolves the entry's proxy at the first call; null out of range or
        when the instrument gives none (asked again next time). */
    Object* getChild(int index) const override;
    bool hasDynamicChildren() const override;
    bool canCreateChild() const override;
    std::string getChildStorageTypeName() const override;
    bool canCreateType(const std::string& storageTypeName) const override;
    /** CreateChildObject; the ids of the reply are inserted at once. Returns
        the number of ids in the reply, 0 on failure. */
    int createChildren(int index, int count, int changeType) override;
    /** DeleteChildObject; the list changes with the instrument's notification. */
    bool deleteChildren(int index, int count, int changeType) override;
    void rearrangeChildren(const std::vector<int>& newOrder, int changeType) override;

    void retain() override;
    void release() override;
    int getReferenceCount() const override;

    ParameterDescriptor* getParameterDescriptor() const override;
    bool hasValue() const override;
    /** The value as the instrument last reported it (never a pending one). */
    ParameterValue getValue() const override;
    /** Posts SetValue unless the value is the cached one with nothing
        pending, or the one still pending. Nothing for an invalid proxy. */
    void setValue(const ParameterValue& value, int changeType) override;
    void setValueByRelativeSteps(int steps, bool coarse, int changeType) override;
    void suggestValue(const ParameterValue& value) override;
    bool isValueEditable() const override;
    bool readFromBufferWithUndo(const std::string& bytes) override;
    bool recallDefaultSettingsWithUndo() override;
    void collectModulationTargets(std::vector<Object*>& targets) override;
    /** The current value's text from the cache (converted once when absent),
        any other value's through the descriptor. */
    std::string getValueAsText(const ParameterValue& value) const override;
    /** Null when the digest named no undo manager. */
    UndoManagerBase* getUndoManager() override;
    void applyValue(const ParameterValue& value, int changeType) override;
    void setValueFromVariant(const ParameterValue& value) override;
    /** The entry's proxy as resolved so far (may be null); index must be valid. */
    Object* getChildAt(int index) const override;
    void removeChildEntries(int start, int count, bool destroy) override;

    void addNotificationDepth(int delta) override;
    int getNotificationDepth() const override;
    Object::Listener* getNotificationPublisher() const override;
    std::mutex& getListenerMutex() const override;
    std::set<Object*>& getPendingListenerCleanups() const override;

private:
    struct ChildEntry
    {
        ObjectReference<RemoteObject> proxy; // empty until resolved
        int64_t id = 0;
    };

    /** Fills the request's object_path with the id under the object mutex. */
    template <class Request>
    void address(Request& request) const;
    /** A blocking object-service call with the request time-out. */
    template <class Request, class Response>
    CallOutcome request(void (ZarvProtocolMessage::ObjectService_Stub::*entry)(const Request&, Response*, rpcz::rpc*,
                                                                              rpcz::closure*),
                        Request& message, Response& response) const;
    std::shared_ptr<RemoteParameterDescriptor> getDescriptor() const;

    void handleChildChanged(const ZarvProtocolMessage::ServerPublishMessage& message);
    void handleChildRearranged(const ZarvProtocolMessage::ServerPublishMessage& message);
    void handleDescriptorReassigned(int64_t descriptorId);
    void handleValueChanged(const ZarvProtocolMessage::ServerPublishMessage& message);
    /** Index of the entry that holds child as its proxy, -1 when none (no lookups). */
    int indexOfResolvedChild(const Object* child) const;

    Client* const client;

    mutable std::recursive_mutex objectMutex;
    std::string name;
    std::string fullPath;
    bool storable = false;
    std::string storageTypeName;
    int32_t storageVersion = 0;
    ZarvProtocolMessage::ObjectInfo objectInfo;
    int64_t databaseRowId = 0;
    int64_t copiedFromDatabaseRowId = 0;
    Poco::UUID copiedFromDatabaseUuid;
    std::string childStorageTypeName;
    std::shared_ptr<RemoteParameterDescriptor> descriptor;
    std::shared_ptr<RemoteUndoManager> undoManager;
    bool valueEditable = false;
    std::vector<int32_t> databaseTypes; // ends with 0 when not empty
    std::vector<int64_t> parentIds;

    // Under the process-wide value-text lock.
    mutable std::optional<std::string> valueText;

    // Under the process-wide value lock.
    ParameterValue value;
    ParameterValue pendingValue;
    bool noPendingValue = true;

    // Under the process-wide children lock.
    mutable std::vector<ChildEntry> children;
    mutable ObjectReference<RemoteObject> parentReference;

    // Under the process-wide reference lock.
    int referenceCount = 0;
    bool released = false;
};

/** A counted reference to a remote object proxy. */
using RemoteObjectReference = ObjectReference<RemoteObject>;

} // namespace Calypter
