/*
 * Simulates an instrument inside the test process: RPC services answer on one port, and a ZeroMQ
 * publisher on the next port sends notifications and periodic pings. Requests run on rpcz worker
 * threads, where handlers read settings, note what they saw and reply, while the test thread
 * adjusts those settings and waits on the records. Settings, records, publisher and ping state
 * each have their own mutex, and notifications from handlers, tests and the ping thread meet in
 * publish(). The constructor binds both endpoints before starting the ping thread; the destructor
 * joins that thread before it closes the server and then the publisher.
 */
#include "TestInstrument.h"

#include "API/ZmqContext.h"

#include "../support/FreePorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace client_test
{

namespace
{

rpcz::application_options instrumentOptions()
{
    rpcz::application_options options;
    // Handlers may sleep on a worker to delay their reply, so with three workers one slow call
    // leaves two free for other requests.
    options.worker_threads = 3;
    // An inproc endpoint can be reached only through the ZeroMQ context it was bound on, so the
    // server must share the process-wide one with the publisher and with in-process clients.
    options.zmq_context = Calypter::API::ZmqContext::getInstance();
    return options;
}

void sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

int64_t steadyNowMs()
{
    // The steady clock does not jump with wall-clock changes, but its epoch is arbitrary, so these
    // values are good only for differences.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int freePortPair()
{
    return TestSupport::freeTcpPorts(2);
}

// --- Services -------------------------------------------------------------

void TestClientService::IdentifyServer(const ZarvProtocolMessage::ClientIdentifyServerRequest&,
                                       rpcz::reply<ZarvProtocolMessage::ClientIdentifyServerResponse> reply)
{
    ZarvProtocolMessage::ClientIdentifyServerResponse response;
    {
        // The lock covers filling the response but not sending it, so a test that changes a
        // setting never waits for the send.
        std::lock_guard<std::mutex> guard(instrument.settingsLock);
        response.set_api_name(instrument.apiName);
        response.set_api_version(instrument.apiVersion);
        response.set_product_name(instrument.productName);
        response.set_product_name_code(instrument.productName);
        response.set_product_version(instrument.productVersion);
        response.set_unique_system_id("0123456789abcdef");
        response.set_system_architecture("aarch64");
        response.set_product_model_name("QX-1");
    }
    reply.send(response);
}

void TestClientService::Add(const ZarvProtocolMessage::ClientAddRequest&,
                            rpcz::reply<ZarvProtocolMessage::ClientAddResponse> reply)
{
    // Counted before the refusal check, so addCalls includes refused attempts.
    ++instrument.addCalls;
    ZarvProtocolMessage::ClientAddResponse response;
    std::string reason;
    {
        std::lock_guard<std::mutex> guard(instrument.settingsLock);
        reason = instrument.refusalReason;
    }
    // Accepted clients get 7, 8, 9 and so on from the default counter. A refusal answers id 0 and
    // does not use up a number.
    if (reason.empty())
        response.set_client_id(instrument.nextClientId++);
    else
    {
        response.set_client_id(0);
        response.set_rejection_reason(reason);
    }
    reply.send(response);
}

void TestClientService::Remove(const ZarvProtocolMessage::ClientRemoveRequest& request,
                               rpcz::reply<ZarvProtocolMessage::ClientRemoveResponse> reply)
{
    {
        // The id is recorded and waiters are woken before the delay, so waitForRemoves() can
        // return while the client is still waiting for its reply.
        std::lock_guard<std::mutex> guard(instrument.recordLock);
        instrument.removedClientIds.push_back(request.client_id());
    }
    instrument.recordChanged.notify_all();
    sleepMs(instrument.removeReplyDelayMs.load());
    reply.send(ZarvProtocolMessage::ClientRemoveResponse());
}

void TestClientService::SetDateTime(const ZarvProtocolMessage::SetDateTimeRequest& request,
                                    rpcz::reply<ZarvProtocolMessage::SetDateTimeResponse> reply)
{
    {
        std::lock_guard<std::mutex> guard(instrument.recordLock);
        instrument.dateTimes.push_back(request);
    }
    reply.send(ZarvProtocolMessage::SetDateTimeResponse());
}

void TestClientService::Quit(const ZarvProtocolMessage::ServerQuitRequest&,
                             rpcz::reply<ZarvProtocolMessage::ServerQuitResponse> reply)
{
    // Only announces the end: the notification goes out ahead of the reply, and the server and the
    // pings keep running until the destructor.
    instrument.publishQuitting();
    reply.send(ZarvProtocolMessage::ServerQuitResponse());
}

void TestClientService::Checkpoint(const ZarvProtocolMessage::CheckpointRequest&,
                                   rpcz::reply<ZarvProtocolMessage::CheckpointResponse> reply)
{
    // The counter rises even when the notification is dropped, so each request has its own id,
    // starting at 0.
    const uint32_t id = instrument.checkpointCounter++;
    if (!instrument.dropCheckpointNotifications)
    {
        ZarvProtocolMessage::ServerPublishMessage message;
        message.set_object_id(1);
        message.mutable_checkpoint()->set_checkpoint_id(id);
        // Published before the delay and the reply, so a client can receive the notification while
        // its Checkpoint call is still open.
        instrument.publish(message);
    }
    sleepMs(instrument.checkpointReplyDelayMs.load());
    ZarvProtocolMessage::CheckpointResponse response;
    response.set_checkpoint_id(id);
    reply.send(response);
}

void TestEventService::NoteOn(const ZarvProtocolMessage::NoteOnRequest& request,
                              rpcz::reply<ZarvProtocolMessage::NoteOnResponse> reply)
{
    // The delay comes before the recording here, unlike in Remove, so a note appears in notesOn
    // only after the delay has passed.
    sleepMs(instrument.eventReplyDelayMs.load());
    {
        std::lock_guard<std::mutex> guard(instrument.recordLock);
        instrument.notesOn.push_back(request);
    }
    reply.send(ZarvProtocolMessage::NoteOnResponse());
}

void TestEventService::NoteOff(const ZarvProtocolMessage::NoteOffRequest&,
                               rpcz::reply<ZarvProtocolMessage::NoteOffResponse> reply)
{
    reply.send(ZarvProtocolMessage::NoteOffResponse());
}

void TestEventService::RawMidiMessage(const ZarvProtocolMessage::RawMidiMessageRequest& request,
                                      rpcz::reply<ZarvProtocolMessage::RawMidiMessageResponse> reply)
{
    {
        std::lock_guard<std::mutex> guard(instrument.recordLock);
        instrument.rawMidiMessages.push_back(request);
    }
    reply.send(ZarvProtocolMessage::RawMidiMessageResponse());
}

void TestFileSystemService::WriteGlobalSettings(const ZarvProtocolMessage::WriteGlobalSettingsRequest&,
                                                rpcz::reply<ZarvProtocolMessage::WriteGlobalSettingsResponse> reply)
{
    ++calls;
    reply.send(ZarvProtocolMessage::WriteGlobalSettingsResponse());
}

void TestFileSystemService::WriteFile(const ZarvProtocolMessage::WriteFileRequest&,
                                      rpcz::reply<ZarvProtocolMessage::WriteFileResponse> reply)
{
    // Counts held writes as well as answered ones.
    ++writes;
    if (holdWrites)
    {
        std::lock_guard<std::mutex> guard(heldLock);
        // Storing the reply unsent keeps the client's request open, while returning frees the
        // worker for other calls.
        held.push_back(std::move(reply));
        heldChanged.notify_all();
        return;
    }
    reply.send(ZarvProtocolMessage::WriteFileResponse());
}

bool TestFileSystemService::waitForHeldWrites(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(heldLock);
    // The predicate is tested before the first wait, so this returns at once if enough writes are
    // already held, and false if the count is not reached in time.
    return heldChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return held.size() >= count; });
}

void TestFileSystemService::releaseWrites()
{
    std::vector<rpcz::reply<ZarvProtocolMessage::WriteFileResponse>> answering;
    {
        std::lock_guard<std::mutex> guard(heldLock);
        holdWrites = false;
        // Swapping the replies out lets them be sent below without holding heldLock.
        answering.swap(held);
    }
    for (auto& reply : answering)
        reply.send(ZarvProtocolMessage::WriteFileResponse());
}

// --- Instrument -------------------------------------------------------------

TestInstrument::TestInstrument(Transport transportIn, int pingInterval,
                               const std::vector<rpcz::service*>& extraServices)
    : transport(transportIn),
      pingIntervalMs(pingInterval),
      application(instrumentOptions())
{
    // Shared by all instances in the process so that their inproc names differ. The addition
    // yields the new value, so the first instance serves on 20002 and publishes on 20003, and the
    // next starts at 20004.
    static std::atomic<int> nextInprocPort { 20000 };
    rpcPort = transport == Transport::tcp ? freePortPair() : (nextInprocPort += 2);
    const std::string base = transport == Transport::tcp ? "tcp://127.0.0.1:" : "inproc://";

    publisher = std::make_unique<zmq::socket_t>(*Calypter::API::ZmqContext::getInstance(), zmq::socket_type::pub);
    // With no linger, closing the socket discards unsent messages instead of keeping the context
    // waiting for them. Both options are set before bind so that they apply to its connections.
    publisher->set(zmq::sockopt::linger, 0);
    // Zero means no limit on queued messages, so notifications are not dropped because a
    // subscriber reads slowly.
    publisher->set(zmq::sockopt::sndhwm, 0);
    publisher->bind(base + std::to_string(rpcPort + 1));

    server = std::make_unique<rpcz::server>(application);
    server->register_service(&clientService);
    server->register_service(&eventService);
    server->register_service(&fileSystemService);
    for (rpcz::service* service : extraServices)
        server->register_service(service);
    // Bound after the services are registered, so the first request already finds them.
    server->bind(base + std::to_string(rpcPort));

    // Started last because the loop uses the publisher at once.
    pingThread = std::thread([this] { pingLoop(); });
}

TestInstrument::~TestInstrument()
{
    {
        std::lock_guard<std::mutex> guard(pingLock);
        // Set under pingLock so that the ping thread cannot test the flag, miss the notification
        // and then sleep for a full interval.
        stopping = true;
    }
    pingWake.notify_all();
    pingThread.join();
    // The Quit and Checkpoint handlers publish, so the server is dropped while the publisher still
    // exists.
    server.reset();
    std::lock_guard<std::mutex> guard(publishLock);
    publisher.reset();
}

void TestInstrument::pingLoop()
{
    ZarvProtocolMessage::ServerPublishMessage ping;
    ping.set_object_id(1);
    // Calling the mutable accessor is enough to mark the ping as present in the message; no field
    // needs a value.
    ping.mutable_server_ping();

    std::unique_lock<std::mutex> lock(pingLock);
    while (!stopping)
    {
        if (pingsEnabled)
        {
            // Under pingLock: once setPingsEnabled(false) returns, no ping is
            // in flight and lastPingSentMs is final.
            publish(ping);
            lastPingSentMs = steadyNowMs();
        }
        // Waiting releases pingLock, which lets setPingsEnabled() in. Only stopping ends the wait
        // early, so pings switched on again resume at the next interval.
        pingWake.wait_for(lock, std::chrono::milliseconds(pingIntervalMs), [this] { return stopping; });
    }
}

void TestInstrument::setPingsEnabled(bool enabled)
{
    std::lock_guard<std::mutex> guard(pingLock);
    pingsEnabled = enabled;
}

void TestInstrument::publish(const ZarvProtocolMessage::ServerPublishMessage& message)
{
    zmq::message_t frame(message.ByteSizeLong());
    message.SerializeToArray(frame.data(), static_cast<int>(frame.size()));
    // A ZeroMQ socket must not be used by two threads at once, so sends take turns here; the
    // serialising above needs no lock.
    std::lock_guard<std::mutex> guard(publishLock);
    if (publisher)
        publisher->send(frame, zmq::send_flags::none);
}

void TestInstrument::publishValueChanged(int64_t objectId, int32_t value)
{
    ZarvProtocolMessage::ServerPublishMessage message;
    message.set_object_id(objectId);
    message.mutable_object_value_changed()->mutable_value()->set_int_value(value);
    publish(message);
}

void TestInstrument::publishQuitting()
{
    ZarvProtocolMessage::ServerPublishMessage message;
    message.set_object_id(1);
    message.mutable_server_quitting();
    publish(message);
}

void TestInstrument::publishSynthRunning(bool running)
{
    ZarvProtocolMessage::ServerPublishMessage message;
    message.set_object_id(1);
    message.mutable_synth_running_changed()->set_running(running);
    publish(message);
}

bool TestInstrument::waitForRemoves(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(recordLock);
    // Removes that arrived before the call count too, because the predicate looks at the whole
    // list rather than at new entries.
    return recordChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return removedClientIds.size() >= count; });
}

} // namespace client_test
