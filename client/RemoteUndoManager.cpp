/*
 * Keeps one shared proxy per client and undo manager id, and turns its commands into blocking
 * calls of the instrument's undo service. get() looks in a process-wide registry of weak pointers,
 * and a new proxy fetches its status, joins the client's listeners and is then registered. From
 * there notifications replace the cached status, which the getters read without any call. The
 * commands leave that cache alone, so their effect shows only once a notification arrives. Two
 * locks are used: the registry's for the map, and each proxy's own for its status.
 */
#include "RemoteUndoManager.h"

#include "Client.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoMessages.rpcz.h"
#include "Undo/UndoableAction.h"

#include <map>
#include <utility>

namespace Calypter
{

namespace pb = ZarvProtocolMessage;

namespace
{

// The proxies by client and id; the map does not keep them alive.
struct UndoManagerRegistry
{
    std::mutex lock;
    // The client is part of the key because two instruments may use the same id: id 7 on two
    // clients gives two entries.
    std::map<std::pair<const Client*, int64_t>, std::weak_ptr<RemoteUndoManager>> proxies;
};

UndoManagerRegistry& registry()
{
    // Built on first use; the language makes that initialisation safe when several threads arrive
    // together.
    static UndoManagerRegistry instance;
    return instance;
}

RemoteUndoManager::Status statusOf(const pb::UndoStatus& message)
{
    RemoteUndoManager::Status status;
    status.canUndo = message.can_undo();
    status.canRedo = message.can_redo();
    status.undoDescription = message.undo_description();
    status.redoDescription = message.redo_description();
    status.dirty = message.is_dirty();
    return status;
}

} // namespace

std::shared_ptr<RemoteUndoManager> RemoteUndoManager::get(Client& client, int64_t undoManagerId)
{
    const auto key = std::make_pair(static_cast<const Client*>(&client), undoManagerId);
    {
        // Taking a strong reference under the lock yields either a live proxy or null. An expired
        // entry falls through and is overwritten below.
        std::lock_guard<std::mutex> guard(registry().lock);
        const auto found = registry().proxies.find(key);
        if (found != registry().proxies.end())
            if (std::shared_ptr<RemoteUndoManager> live = found->second.lock())
                return live;
    }
    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<RemoteUndoManager> made(new RemoteUndoManager(client, undoManagerId));
    made->fetchStatus();
    // Registered once shared, so that a notification finds it alive.
    client.addServerMessageListener(static_cast<uint64_t>(undoManagerId), made.get());
    std::lock_guard<std::mutex> guard(registry().lock);
    registry().proxies[key] = made;
    return made;
}

// Makes no call itself: get() fetches the status afterwards.
RemoteUndoManager::RemoteUndoManager(Client& owner, int64_t id) : client(owner), undoManagerId(id) {}

RemoteUndoManager::~RemoteUndoManager()
{
    {
        // Released before the client is called below, so the registry's lock is never held across
        // a client call here.
        std::lock_guard<std::mutex> guard(registry().lock);
        const auto found = registry().proxies.find(std::make_pair(static_cast<const Client*>(&client), undoManagerId));
        // The strong count is already zero here, so this proxy's own entry reads as expired. An
        // entry that has not expired belongs to a newer proxy and must stay.
        if (found != registry().proxies.end() && found->second.expired())
            registry().proxies.erase(found);
    }
    client.removeServerMessageListener(static_cast<uint64_t>(undoManagerId), this);
}

// On failure the status keeps its defaults: nothing to undo or redo, empty descriptions, not
// dirty.
void RemoteUndoManager::fetchStatus()
{
    pb::GetStatusRequest request;
    request.set_undo_manager_id(undoManagerId);
    pb::GetStatusResponse response;
    if (!client.call(&pb::UndoService_Stub::GetStatus, request, response, client.getRequestTimeoutMs()).isOk())
        return;
    const Status fetched = statusOf(response.status());
    std::lock_guard<std::mutex> guard(statusLock);
    status = fetched;
}

RemoteUndoManager::Status RemoteUndoManager::getStatus() const
{
    std::lock_guard<std::mutex> guard(statusLock);
    return status;
}

void RemoteUndoManager::handleServerMessage(const pb::ServerPublishMessage& message)
{
    if (message.server_message_type_case() != pb::ServerPublishMessage::kUndoStatusChanged)
        return;
    // A proxy whose last holder is letting go hears nothing more.
    const std::shared_ptr<RemoteUndoManager> self = weak_from_this().lock();
    // Holding self keeps the proxy alive until the listeners have returned, even if one of them
    // drops the last other reference.
    if (!self)
        return;
    const Status received = statusOf(message.undo_status_changed().status());
    {
        // The lock ends before the listeners are called, since they may call getStatus(), which
        // takes this same non-recursive mutex.
        std::lock_guard<std::mutex> guard(statusLock);
        status = received;
    }
    sendChangeMessage();
}

void RemoteUndoManager::clearUndoHistory()
{
    pb::ClearUndoHistoryRequest request;
    request.set_undo_manager_id(undoManagerId);
    pb::ClearUndoHistoryResponse response;
    client.call(&pb::UndoService_Stub::ClearUndoHistory, request, response, client.getRequestTimeoutMs());
}

bool RemoteUndoManager::perform(UndoableAction* action, const std::string&)
{
    delete action; // taken over, as the interface says, but never performed
    return false;
}

bool RemoteUndoManager::isPerformingAction() const
{
    // perform() never runs an action, so none can be in progress.
    return false;
}

void RemoteUndoManager::beginNewTransaction(const std::string& name)
{
    pb::BeginNewTransactionRequest request;
    request.set_undo_manager_id(undoManagerId);
    request.set_action_name(name);
    pb::BeginNewTransactionResponse response;
    client.call(&pb::UndoService_Stub::BeginNewTransaction, request, response, client.getRequestTimeoutMs());
}

// Each getter copies the status anew, so a notification may fall between canUndo() and
// getUndoDescription(). Use one getStatus() copy where the values must agree.
bool RemoteUndoManager::canUndo() const
{
    return getStatus().canUndo;
}

std::string RemoteUndoManager::getUndoDescription() const
{
    return getStatus().undoDescription;
}

bool RemoteUndoManager::sendUndo(bool currentTransactionOnly)
{
    pb::UndoRequest request;
    request.set_undo_manager_id(undoManagerId);
    request.set_current_transaction_only(currentTransactionOnly);
    pb::UndoResponse response;
    // True means only that the call succeeded; the response's content is not read.
    return client.call(&pb::UndoService_Stub::Undo, request, response, client.getDataTimeoutMs()).isOk();
}

bool RemoteUndoManager::undo()
{
    return sendUndo(false);
}

bool RemoteUndoManager::undoCurrentTransactionOnly()
{
    return sendUndo(true);
}

bool RemoteUndoManager::canRedo() const
{
    return getStatus().canRedo;
}

std::string RemoteUndoManager::getRedoDescription() const
{
    return getStatus().redoDescription;
}

bool RemoteUndoManager::redo()
{
    pb::RedoRequest request;
    request.set_undo_manager_id(undoManagerId);
    pb::RedoResponse response;
    return client.call(&pb::UndoService_Stub::Redo, request, response, client.getDataTimeoutMs()).isOk();
}

void RemoteUndoManager::clearFutureTransactions()
{
    pb::ClearFutureTransactionsRequest request;
    request.set_undo_manager_id(undoManagerId);
    pb::ClearFutureTransactionsResponse response;
    client.call(&pb::UndoService_Stub::ClearFutureTransactions, request, response, client.getRequestTimeoutMs());
}

bool RemoteUndoManager::isDirty() const
{
    return getStatus().dirty;
}

void RemoteUndoManager::setDirty()
{
    std::lock_guard<std::mutex> guard(statusLock);
    status.dirty = true;
}

} // namespace Calypter
