#pragma once

#include "ServerMessageListener.h"

#include "Undo/UndoManagerBase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Calypter
{

class Client;

/** The client's proxy of one undo manager of an instrument, known by the id
    that object digests carry as undo_manager_id.

    The status (can undo/redo, both descriptions, dirty) is fetched once at
    construction (GetStatus, request time-out) and then follows only the
    instrument's undo_status_changed notifications, which arrive on the
    client's "Client" thread; the change listeners are called there. Readers
    on other threads get copies taken under the proxy's lock. The commands
    block the caller: undo and redo up to the client's data time-out, the rest
    up to its request time-out; failures answer false or nothing, never throw.

    One proxy per client and id at a time: get() hands out the live one or
    makes it. Held through std::shared_ptr; the client must outlive it. */
class RemoteUndoManager : public UndoManagerBase,
                          public ServerMessageListener,
                          public std::enable_shared_from_this<RemoteUndoManager>
{
public:
    /** The status as the instrument last reported it. */
    struct Status
    {
        bool canUndo = false;
        bool canRedo = false;
        std::string undoDescription;
        std::string redoDescription;
        bool dirty = false;
    };

    /** The live proxy of the client's undo manager id, or a new one (made
        without the registry's lock held; two threads asking at once for a new
        id may each make one, and the later one stays registered). */
    static std::shared_ptr<RemoteUndoManager> get(Client& client, int64_t undoManagerId);

    /** Leaves the registry (unless a newer proxy holds the id) and the
        client's listeners. */
    ~RemoteUndoManager() override;

    int64_t getUndoManagerId() const { return undoManagerId; }
    Status getStatus() const;

    void clearUndoHistory() override;
    /** Not supported over the wire: false; the action is taken over and
        deleted without being performed. */
    bool perform(UndoableAction* action, const std::string& actionName) override;
    bool isPerformingAction() const override;
    void beginNewTransaction(const std::string& name) override;
    bool canUndo() const override;
    std::string getUndoDescription() const override;
    bool undo() override;
    bool undoCurrentTransactionOnly() override;
    bool canRedo() const override;
    std::string getRedoDescription() const override;
    bool redo() override;
    void clearFutureTransactions() override;
    bool isDirty() const override;
    /** Sets the cached flag only; the next notification replaces it. */
    void setDirty() override;

    /** undo_status_changed: the status (empty when absent) replaces the
        cache, then every change listener is called. Other cases are ignored. */
    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override;

private:
    struct Key;
    RemoteUndoManager(Client& client, int64_t undoManagerId);
    void fetchStatus();
    bool sendUndo(bool currentTransactionOnly);

    Client& client;
    const int64_t undoManagerId;
    mutable std::mutex statusLock;
    Status status; // under statusLock
};

} // namespace Calypter
