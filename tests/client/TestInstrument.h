#pragma once

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/EventMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "rpcz/rpcz.h"

#include <zmq.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace client_test
{

class TestInstrument;

/** The client service of the test instrument: identifies itself with the
    instrument's settings, registers clients (or refuses them), records
    Remove and SetDateTime, and runs the checkpoint handshake. */
class TestClientService : public ZarvProtocolMessage::ClientService
{
public:
    explicit TestClientService(TestInstrument& owner) : instrument(owner) {}

    void IdentifyServer(const ZarvProtocolMessage::ClientIdentifyServerRequest& request,
                        rpcz::reply<ZarvProtocolMessage::ClientIdentifyServerResponse> response) override;
    void Add(const ZarvProtocolMessage::ClientAddRequest& request,
             rpcz::reply<ZarvProtocolMessage::ClientAddResponse> response) override;
    void Remove(const ZarvProtocolMessage::ClientRemoveRequest& request,
                rpcz::reply<ZarvProtocolMessage::ClientRemoveResponse> response) override;
    void SetDateTime(const ZarvProtocolMessage::SetDateTimeRequest& request,
                     rpcz::reply<ZarvProtocolMessage::SetDateTimeResponse> response) override;
    void Quit(const ZarvProtocolMessage::ServerQuitRequest& request,
              rpcz::reply<ZarvProtocolMessage::ServerQuitResponse> response) override;
    void Checkpoint(const ZarvProtocolMessage::CheckpointRequest& request,
                    rpcz::reply<ZarvProtocolMessage::CheckpointResponse> response) override;

private:
    TestInstrument& instrument;
};

/** Records the event service's calls; answers after eventDelayMs. */
class TestEventService : public ZarvProtocolMessage::EventService
{
public:
    explicit TestEventService(TestInstrument& owner) : instrument(owner) {}

    void NoteOn(const ZarvProtocolMessage::NoteOnRequest& request,
                rpcz::reply<ZarvProtocolMessage::NoteOnResponse> response) override;
    void NoteOff(const ZarvProtocolMessage::NoteOffRequest& request,
                 rpcz::reply<ZarvProtocolMessage::NoteOffResponse> response) override;
    void RawMidiMessage(const ZarvProtocolMessage::RawMidiMessageRequest& request,
                        rpcz::reply<ZarvProtocolMessage::RawMidiMessageResponse> response) override;

private:
    TestInstrument& instrument;
};

/** Answers WriteGlobalSettings and counts the calls; answers WriteFile at
    once, or holds its replies while holdWrites is set until releaseWrites. */
class TestFileSystemService : public ZarvProtocolMessage::FileSystemService
{
public:
    void WriteGlobalSettings(const ZarvProtocolMessage::WriteGlobalSettingsRequest& request,
                             rpcz::reply<ZarvProtocolMessage::WriteGlobalSettingsResponse> response) override;
    void WriteFile(const ZarvProtocolMessage::WriteFileRequest& request,
                   rpcz::reply<ZarvProtocolMessage::WriteFileResponse> response) override;

    /** Waits until count writes are held. */
    bool waitForHeldWrites(std::size_t count, int timeoutMs);
    /** Answers the held writes with RESULT_OK and stops holding. */
    void releaseWrites();

    std::atomic<int> calls { 0 };
    std::atomic<int> writes { 0 };
    std::atomic<bool> holdWrites { false };

private:
    std::mutex heldLock;
    std::condition_variable heldChanged;
    std::vector<rpcz::reply<ZarvProtocolMessage::WriteFileResponse>> held;
};

/** A small instrument on loopback: an RPC server with the client and event
    services on a port P, and a publisher of notifications on P+1 that pings
    every pingIntervalMs. Over TCP it binds 127.0.0.1 with two free ports; in
    process it binds "inproc://P" and "inproc://P+1" on the process-wide
    ZeroMQ context. */
class TestInstrument
{
public:
    enum class Transport { tcp, inproc };

    /** extraServices (not owned, outliving the instrument) are served beside
        the instrument's own. */
    explicit TestInstrument(Transport transport = Transport::inproc, int pingIntervalMs = 1000,
                            const std::vector<rpcz::service*>& extraServices = {});
    ~TestInstrument();

    /** The host and port to pass to Client::connect. */
    std::string host() const { return transport == Transport::tcp ? "127.0.0.1" : "inproc"; }
    int port() const { return rpcPort; }

    /** Publishes one notification (from any thread). */
    void publish(const ZarvProtocolMessage::ServerPublishMessage& message);
    /** Publishes a notification of a given case for objectId (no payload fields). */
    void publishValueChanged(int64_t objectId, int32_t value);
    void publishQuitting();
    void publishSynthRunning(bool running);

    void setPingsEnabled(bool enabled);

    // Settings read by the services (set before connecting).
    std::mutex settingsLock;
    std::string apiName = "Calypter Development";
    int apiVersion = 1;
    std::string productName = "Zarv quadrix";
    std::string productVersion = "2.4.1";
    std::string refusalReason; // not empty: Add answers client id 0 with it
    std::atomic<int> nextClientId { 7 };
    std::atomic<int> removeReplyDelayMs { 0 };
    std::atomic<int> checkpointReplyDelayMs { 0 };
    std::atomic<bool> dropCheckpointNotifications { false };
    std::atomic<int> eventReplyDelayMs { 0 };

    // What the services saw.
    std::mutex recordLock;
    std::condition_variable recordChanged;
    std::vector<int32_t> removedClientIds;
    std::vector<ZarvProtocolMessage::SetDateTimeRequest> dateTimes;
    std::vector<ZarvProtocolMessage::NoteOnRequest> notesOn;
    std::vector<ZarvProtocolMessage::RawMidiMessageRequest> rawMidiMessages;
    std::atomic<int> addCalls { 0 };
    std::atomic<uint32_t> checkpointCounter { 0 };
    /** steady_clock milliseconds of the last ping sent. */
    std::atomic<int64_t> lastPingSentMs { 0 };

    /** Waits until removedClientIds has at least count entries. */
    bool waitForRemoves(std::size_t count, int timeoutMs);

private:
    void pingLoop();

    const Transport transport;
    const int pingIntervalMs;
    int rpcPort = 0;

    rpcz::application application;
    TestClientService clientService { *this };
    TestEventService eventService { *this };

public:
    TestFileSystemService fileSystemService;

private:
    std::unique_ptr<rpcz::server> server;

    std::mutex publishLock;
    std::unique_ptr<zmq::socket_t> publisher;

    std::mutex pingLock;
    std::condition_variable pingWake;
    bool stopping = false;
    bool pingsEnabled = true;
    std::thread pingThread;
};

/** A TCP port on 127.0.0.1 where nothing listens (and the next one free too). */
int freePortPair();

/** steady_clock time in milliseconds. */
int64_t steadyNowMs();

/** Waits until predicate is true or timeoutMs passed; returns the predicate. */
template <typename Predicate>
bool waitUntil(Predicate predicate, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() >= end)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace client_test
