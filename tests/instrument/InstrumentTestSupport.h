#pragma once

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "API/Message/UndoMessages.rpcz.h"
#include "../support/TempFolder.h"
#include "ClientConnection.h"
#include "ConnectionAccess.h"
#include "rpcz/rpcz.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <zmq.hpp>

namespace InstrumentTest
{

/** A fresh folder under the system's temporary folder, removed with its
    contents; write() creates the folders a file's name passes through. */
class TempFolder : public TestSupport::TempFolder
{
public:
    TempFolder() : TestSupport::TempFolder("zarv-instrument", true) {}
};

using TestSupport::readWholeFile;

/** The client side of one connection made from the generated stubs: an RPC
    application, the client, file-system, object, undo and sound-library stubs to port P on
    127.0.0.1, and the connection (with its own file-system stub) a
    RemoteFileSystem needs. */
class StubConnection : public Calypter::ConnectionAccess
{
public:
    explicit StubConnection(int port, int requestTimeoutMs = 2000, int dataTimeoutMs = 4000);

    ZarvProtocolMessage::ClientService_Stub& client() { return *clientStub; }
    ZarvProtocolMessage::FileSystemService_Stub& files() { return *fileStub; }
    ZarvProtocolMessage::ObjectService_Stub& objects() { return *objectStub; }
    ZarvProtocolMessage::UndoService_Stub& undo() { return *undoStub; }
    ZarvProtocolMessage::SoundLibraryService_Stub& sounds() { return *soundStub; }

    std::shared_ptr<Calypter::ClientConnection> getConnection() const override { return connection; }
    std::int32_t getRequestTimeoutMs() const override { return requestTimeoutMs; }
    std::int32_t getDataTimeoutMs() const override { return dataTimeoutMs; }

private:
    const int requestTimeoutMs;
    const int dataTimeoutMs;
    rpcz::application application;
    std::unique_ptr<ZarvProtocolMessage::ClientService_Stub> clientStub;
    std::unique_ptr<ZarvProtocolMessage::FileSystemService_Stub> fileStub;
    std::unique_ptr<ZarvProtocolMessage::ObjectService_Stub> objectStub;
    std::unique_ptr<ZarvProtocolMessage::UndoService_Stub> undoStub;
    std::unique_ptr<ZarvProtocolMessage::SoundLibraryService_Stub> soundStub;
    std::shared_ptr<Calypter::ClientConnection> connection;
};

/** Object addresses by path and by id. */
ZarvProtocolMessage::ObjectPath byPath(const std::string& path);
ZarvProtocolMessage::ObjectPath byId(std::int64_t id);

/** Short forms of the object- and undo-service calls that tests make over a
    connection, 2000 ms each; a failed call throws rpcz::rpc_error. */
class TreeCalls
{
public:
    explicit TreeCalls(StubConnection& connection) : connection(connection) {}

    ZarvProtocolMessage::GetDigestResponse digest(const ZarvProtocolMessage::ObjectPath& address);
    ZarvProtocolMessage::GetDigestResponse digest(const std::string& path) { return digest(byPath(path)); }
    /** SetValue of an int value. */
    ZarvProtocolMessage::QueryResult setValue(const std::string& path, int value);
    /** The int of GetValue (checks that it answered RESULT_OK). */
    int getValue(const std::string& path);
    ZarvProtocolMessage::QueryResult undo(std::int64_t managerId, bool currentTransactionOnly = false);
    ZarvProtocolMessage::QueryResult redo(std::int64_t managerId);
    ZarvProtocolMessage::QueryResult beginTransaction(std::int64_t managerId, const std::string& name);
    ZarvProtocolMessage::GetStatusResponse undoStatus(std::int64_t managerId);

private:
    StubConnection& connection;
};

/** A subscriber to a server's notifications on 127.0.0.1:port + 1. */
class Subscriber
{
public:
    explicit Subscriber(int rpcPort);
    ~Subscriber();

    /** The next notification, or false when none came within timeoutMs. */
    bool receive(ZarvProtocolMessage::ServerPublishMessage& message, int timeoutMs);
    /** The next notification that matches, skipping others. */
    bool receiveMatching(ZarvProtocolMessage::ServerPublishMessage& message, int timeoutMs,
                         const std::function<bool(const ZarvProtocolMessage::ServerPublishMessage&)>& match);
    /** Waits for a ping: the subscription is then in place. */
    bool waitForPing(int timeoutMs);

private:
    zmq::context_t context;
    zmq::socket_t socket;
};

} // namespace InstrumentTest
