/*
 * Answers the undo service's calls through one shared template, handle, which takes the context
 * lock, looks up the manager by id, runs the handler's lambda and replies. The handlers differ
 * only in the lock side and the lambda, whose bool result decides between success and failure.
 * Each request gets one send attempt, even when the work or the send itself throws.
 */
#include "Services/UndoServiceImpl.h"

#include "Server.h"
#include "Services/ContextLock.h"
#include "Undo/UndoManager.h"

#include <exception>

using namespace ZarvProtocolMessage;

namespace Calypter
{
namespace
{

/** Lock, find the manager, work, reply with the lock held. work answers
    false for RESULT_GENERIC_FAILURE. */
template <typename Response, typename Work>
void handle(Server& server, std::int64_t managerId, ContextLock::Side side, rpcz::reply<Response>& reply, Work work)
{
    Response response;
    bool sent = false;
    try
    {
        // Taken before the look-up, so the manager found cannot go away between findById and the
        // reply. It sits inside the try block so that an exception while locking is answered too.
        ContextLock lock(server.getContext(), side);
        if (UndoManager* manager = UndoManager::findById(managerId))
        {
            if (!work(*manager, response))
                response.set_result(RESULT_GENERIC_FAILURE);
        }
        else
            response.set_result(RESULT_NO_OBJECT);
        // Set before the send: if send throws, the catch block must not answer a second time.
        sent = true;
        reply.send(response);
    }
    catch (const std::exception&)
    {
        if (sent)
            return;  // the reply has gone; nothing left to tell
        // Reached only when locking, the look-up or the work threw. Fields that the work had
        // already set stay in the response.
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    // Runs only after such an exception. Leaving the try block has already released the lock, so
    // this reply goes out without it.
    if (!sent)
        reply.send(response);
}

} // namespace

UndoServiceImpl::UndoServiceImpl(Server& owner) : server(owner)
{
}

void UndoServiceImpl::ClearUndoHistory(const ClearUndoHistoryRequest& request,
                                       rpcz::reply<ClearUndoHistoryResponse> reply)
{
    // The manager call gives no result to pass on, so the lambda returns true and only an
    // exception can turn this into a failure.
    handle(server, request.undo_manager_id(), ContextLock::exclusive, reply, [](UndoManager& manager, auto&) {
        manager.clearUndoHistory();
        return true;
    });
}

void UndoServiceImpl::GetStatus(const GetStatusRequest& request, rpcz::reply<GetStatusResponse> reply)
{
    // The lambda only queries the manager, so the shared side is enough. The handlers that change
    // history or the dirty state take the exclusive side.
    handle(server, request.undo_manager_id(), ContextLock::shared, reply,
           [](UndoManager& manager, GetStatusResponse& response) {
               UndoStatus* status = response.mutable_status();
               status->set_can_undo(manager.canUndo());
               status->set_undo_description(manager.getUndoDescription());
               status->set_can_redo(manager.canRedo());
               status->set_redo_description(manager.getRedoDescription());
               status->set_is_dirty(manager.isDirty());
               return true;
           });
}

void UndoServiceImpl::BeginNewTransaction(const BeginNewTransactionRequest& request,
                                          rpcz::reply<BeginNewTransactionResponse> reply)
{
    // Capturing the request by reference is fine because handle runs the lambda before it returns.
    handle(server, request.undo_manager_id(), ContextLock::exclusive, reply, [&request](UndoManager& manager, auto&) {
        manager.beginNewTransaction(request.action_name());
        return true;
    });
}

void UndoServiceImpl::Undo(const UndoRequest& request, rpcz::reply<UndoResponse> reply)
{
    handle(server, request.undo_manager_id(), ContextLock::exclusive, reply, [&request](UndoManager& manager, auto&) {
        // The manager's own result becomes the answer: false from either call is reported as
        // RESULT_GENERIC_FAILURE.
        return request.current_transaction_only() ? manager.undoCurrentTransactionOnly() : manager.undo();
    });
}

void UndoServiceImpl::Redo(const RedoRequest& request, rpcz::reply<RedoResponse> reply)
{
    handle(server, request.undo_manager_id(), ContextLock::exclusive, reply,
           [](UndoManager& manager, auto&) { return manager.redo(); });
}

void UndoServiceImpl::ClearFutureTransactions(const ClearFutureTransactionsRequest& request,
                                              rpcz::reply<ClearFutureTransactionsResponse> reply)
{
    handle(server, request.undo_manager_id(), ContextLock::exclusive, reply, [](UndoManager& manager, auto&) {
        manager.clearFutureTransactions();
        return true;
    });
}

void UndoServiceImpl::SetDirty(const SetDirtyRequest& request, rpcz::reply<SetDirtyResponse> reply)
{
    handle(server, request.undo_manager_id(), ContextLock::exclusive, reply, [](UndoManager& manager, auto&) {
        manager.setDirty();
        return true;
    });
}

} // namespace Calypter
