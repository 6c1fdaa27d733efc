/*
 * Gives tests a typed client for a running server: one half sends requests and waits for their
 * replies, the other listens for what the server publishes. StubConnection opens the RPC channels
 * to a port on loopback, and TreeCalls borrows it by reference, so the connection must outlive the
 * calls object. Subscriber is independent of both and listens on the port one above the RPC port.
 * A test that expects a notification first creates the Subscriber and waits for a ping, then makes
 * the call that causes it.
 */
#include "InstrumentTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace InstrumentTest
{
namespace
{

rpcz::application_options clientOptions()
{
    rpcz::application_options options;
    options.worker_threads = 2;
    // As the updater's client: a restarting simulator's port (on loopback,
    // in the ephemeral range) is not tried again and again, which could
    // connect a socket to itself and hold the port.
    options.reconnect = false;
    return options;
}

} // namespace

// The channels come from application, which is declared before the stubs and the connection and so
// is destroyed after them. Keep that member order.
StubConnection::StubConnection(int port, int requestMs, int dataMs)
    : requestTimeoutMs(requestMs), dataTimeoutMs(dataMs), application(clientOptions())
{
    const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(port);
    clientStub.reset(new ZarvProtocolMessage::ClientService_Stub(application.create_rpc_channel(endpoint)));
    fileStub.reset(new ZarvProtocolMessage::FileSystemService_Stub(application.create_rpc_channel(endpoint)));
    objectStub.reset(new ZarvProtocolMessage::ObjectService_Stub(application.create_rpc_channel(endpoint)));
    undoStub.reset(new ZarvProtocolMessage::UndoService_Stub(application.create_rpc_channel(endpoint)));
    soundStub.reset(new ZarvProtocolMessage::SoundLibraryService_Stub(application.create_rpc_channel(endpoint)));
    connection = std::make_shared<Calypter::ClientConnection>(application, endpoint);
    connection->addStub<ZarvProtocolMessage::FileSystemService_Stub>();
}

ZarvProtocolMessage::ObjectPath byPath(const std::string& path)
{
    ZarvProtocolMessage::ObjectPath address;
    address.set_path(path);
    return address;
}

ZarvProtocolMessage::ObjectPath byId(std::int64_t id)
{
    ZarvProtocolMessage::ObjectPath address;
    address.set_id(id);
    return address;
}

ZarvProtocolMessage::GetDigestResponse TreeCalls::digest(const ZarvProtocolMessage::ObjectPath& address)
{
    ZarvProtocolMessage::GetDigestRequest request;
    *request.mutable_object_path() = address;
    ZarvProtocolMessage::GetDigestResponse response;
    connection.objects().GetDigest(request, &response, 2000);
    return response;
}

ZarvProtocolMessage::QueryResult TreeCalls::setValue(const std::string& path, int value)
{
    ZarvProtocolMessage::SetValueRequest request;
    *request.mutable_object_path() = byPath(path);
    request.mutable_value()->set_int_value(value);
    ZarvProtocolMessage::SetValueResponse response;
    connection.objects().SetValue(request, &response, 2000);
    return response.result();
}

// EXPECT_EQ does not stop the test: on another result the failure is recorded with the path, and
// the int held by the response is still returned.
int TreeCalls::getValue(const std::string& path)
{
    ZarvProtocolMessage::GetValueRequest request;
    *request.mutable_object_path() = byPath(path);
    ZarvProtocolMessage::GetValueResponse response;
    connection.objects().GetValue(request, &response, 2000);
    EXPECT_EQ(ZarvProtocolMessage::RESULT_OK, response.result()) << path;
    return response.value().int_value();
}

// The result is handed back unchecked, so a test can also expect a refusal.
ZarvProtocolMessage::QueryResult TreeCalls::undo(std::int64_t managerId, bool currentTransactionOnly)
{
    ZarvProtocolMessage::UndoRequest request;
    request.set_undo_manager_id(managerId);
    request.set_current_transaction_only(currentTransactionOnly);
    ZarvProtocolMessage::UndoResponse response;
    connection.undo().Undo(request, &response, 2000);
    return response.result();
}

ZarvProtocolMessage::QueryResult TreeCalls::redo(std::int64_t managerId)
{
    ZarvProtocolMessage::RedoRequest request;
    request.set_undo_manager_id(managerId);
    ZarvProtocolMessage::RedoResponse response;
    connection.undo().Redo(request, &response, 2000);
    return response.result();
}

ZarvProtocolMessage::QueryResult TreeCalls::beginTransaction(std::int64_t managerId, const std::string& name)
{
    ZarvProtocolMessage::BeginNewTransactionRequest request;
    request.set_undo_manager_id(managerId);
    request.set_action_name(name);
    ZarvProtocolMessage::BeginNewTransactionResponse response;
    connection.undo().BeginNewTransaction(request, &response, 2000);
    return response.result();
}

ZarvProtocolMessage::GetStatusResponse TreeCalls::undoStatus(std::int64_t managerId)
{
    ZarvProtocolMessage::GetStatusRequest request;
    request.set_undo_manager_id(managerId);
    ZarvProtocolMessage::GetStatusResponse response;
    connection.undo().GetStatus(request, &response, 2000);
    return response;
}

// The socket is built from the context, so the context must stay declared first. Connecting
// finishes in the background, and messages published before the subscription reaches the server
// are lost. With RPC port 5000 it connects to 5001.
Subscriber::Subscriber(int rpcPort) : context(1), socket(context, zmq::socket_type::sub)
{
    // Closing discards anything unsent, so ending the context does not wait for a server that has
    // gone.
    socket.set(zmq::sockopt::linger, 0);
    // Zero means no limit: notifications queue up while a test is busy instead of being dropped.
    // It must be set before connect to take effect.
    socket.set(zmq::sockopt::rcvhwm, 0);
    socket.set(zmq::sockopt::subscribe, "");
    socket.connect("tcp://127.0.0.1:" + std::to_string(rpcPort + 1));
}

Subscriber::~Subscriber()
{
    socket.close();
}

// False means a timeout, but also a frame that does not parse.
bool Subscriber::receive(ZarvProtocolMessage::ServerPublishMessage& message, int timeoutMs)
{
    zmq::pollitem_t item{static_cast<void*>(socket), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) <= 0)
        return false;
    zmq::message_t frame;
    // The poll has done the waiting; dontwait keeps this read from blocking past the timeout.
    if (!socket.recv(frame, zmq::recv_flags::dontwait))
        return false;
    return message.ParseFromArray(frame.data(), static_cast<int>(frame.size()));
}

// The time limit covers the whole search, not each message: with 1000 ms and a non-matching
// message after 300, the next wait is at most 700. Skipped messages are consumed, and after false,
// message may hold the last of them.
bool Subscriber::receiveMatching(ZarvProtocolMessage::ServerPublishMessage& message, int timeoutMs,
                                 const std::function<bool(const ZarvProtocolMessage::ServerPublishMessage&)>& match)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Also keeps a negative timeout from reaching poll, where -1 would wait forever.
        if (left.count() <= 0)
            return false;
        if (!receive(message, static_cast<int>(left.count())))
            return false;
        if (match(message))
            return true;
    }
}

// Notifications that arrive before the ping are discarded, so call this before the action under
// test.
bool Subscriber::waitForPing(int timeoutMs)
{
    ZarvProtocolMessage::ServerPublishMessage message;
    return receiveMatching(message, timeoutMs, [](const ZarvProtocolMessage::ServerPublishMessage& m) {
        return m.has_server_ping();
    });
}

} // namespace InstrumentTest
