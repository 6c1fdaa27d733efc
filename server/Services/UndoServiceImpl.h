#pragma once

#include "API/Message/UndoMessages.rpcz.h"

namespace Calypter
{

class Server;

/** The undo service on the instrument: clients clear, query, undo and redo
    the history of an undo manager that they name by its id (as digests
    report it; 0 is the default manager).

    Each call takes the engine context's lock (the shared side for GetStatus,
    the exclusive side for the others), finds the manager, calls it and sends
    the reply while the lock is still held, so the manager stays alive
    throughout. An id that names no live manager answers RESULT_NO_OBJECT and
    changes nothing; an undo or redo with nothing to do, or an exception,
    answers RESULT_GENERIC_FAILURE. Status notifications of the change leave
    (from the manager's listeners) before the reply. Handlers run on RPC
    worker threads.
*/
class UndoServiceImpl : public ZarvProtocolMessage::UndoService
{
public:
    /** server is not owned and outlives the service. */
    explicit UndoServiceImpl(Server& server);

    void ClearUndoHistory(const ZarvProtocolMessage::ClearUndoHistoryRequest& request,
                          rpcz::reply<ZarvProtocolMessage::ClearUndoHistoryResponse> reply) override;
    void GetStatus(const ZarvProtocolMessage::GetStatusRequest& request,
                   rpcz::reply<ZarvProtocolMessage::GetStatusResponse> reply) override;
    void BeginNewTransaction(const ZarvProtocolMessage::BeginNewTransactionRequest& request,
                             rpcz::reply<ZarvProtocolMessage::BeginNewTransactionResponse> reply) override;
    void Undo(const ZarvProtocolMessage::UndoRequest& request,
              rpcz::reply<ZarvProtocolMessage::UndoResponse> reply) override;
    void Redo(const ZarvProtocolMessage::RedoRequest& request,
              rpcz::reply<ZarvProtocolMessage::RedoResponse> reply) override;
    void ClearFutureTransactions(const ZarvProtocolMessage::ClearFutureTransactionsRequest& request,
                                 rpcz::reply<ZarvProtocolMessage::ClearFutureTransactionsResponse> reply) override;
    void SetDirty(const ZarvProtocolMessage::SetDirtyRequest& request,
                  rpcz::reply<ZarvProtocolMessage::SetDirtyResponse> reply) override;

private:
    Server& server;
};

} // namespace Calypter
