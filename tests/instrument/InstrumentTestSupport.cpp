#include "InstrumentTestSupport.h"

#include <chrono>

namespace InstrumentTest
{
namespace
{

rpcz::application_options clientOptions()
{
    rpcz::application_options options;
    options.worker_threads = 2;
    return options;
}

} // namespace

StubConnection::StubConnection(int port, int requestMs, int dataMs)
    : requestTimeoutMs(requestMs), dataTimeoutMs(dataMs), application(clientOptions())
{
    const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(port);
    clientStub.reset(new ZarvProtocolMessage::ClientService_Stub(application.create_rpc_channel(endpoint), true));
    fileStub.reset(new ZarvProtocolMessage::FileSystemService_Stub(application.create_rpc_channel(endpoint), true));
    objectStub.reset(new ZarvProtocolMessage::ObjectService_Stub(application.create_rpc_channel(endpoint), true));
    undoStub.reset(new ZarvProtocolMessage::UndoService_Stub(application.create_rpc_channel(endpoint), true));
}

Subscriber::Subscriber(int rpcPort) : context(1), socket(context, zmq::socket_type::sub)
{
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::rcvhwm, 0);
    socket.set(zmq::sockopt::subscribe, "");
    socket.connect("tcp://127.0.0.1:" + std::to_string(rpcPort + 1));
}

Subscriber::~Subscriber()
{
    socket.close();
}

bool Subscriber::receive(ZarvProtocolMessage::ServerPublishMessage& message, int timeoutMs)
{
    zmq::pollitem_t item{static_cast<void*>(socket), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) <= 0)
        return false;
    zmq::message_t frame;
    if (!socket.recv(frame, zmq::recv_flags::dontwait))
        return false;
    return message.ParseFromArray(frame.data(), static_cast<int>(frame.size()));
}

bool Subscriber::receiveMatching(ZarvProtocolMessage::ServerPublishMessage& message, int timeoutMs,
                                 const std::function<bool(const ZarvProtocolMessage::ServerPublishMessage&)>& match)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (!receive(message, static_cast<int>(left.count())))
            return false;
        if (match(message))
            return true;
    }
}

bool Subscriber::waitForPing(int timeoutMs)
{
    ZarvProtocolMessage::ServerPublishMessage message;
    return receiveMatching(message, timeoutMs, [](const ZarvProtocolMessage::ServerPublishMessage& m) {
        return m.has_server_ping();
    });
}

} // namespace InstrumentTest
