/*
 * Runs a real client against a simulator in the same process and records both what reaches the
 * server and what the client's proxies report. The services note each call in a shared CallLog,
 * then pass it to the framework's implementation or answer it themselves, as the test has set. The
 * fixture creates the services through the simulator's callback, starts the server in SetUp and
 * only then connects the client. A test steers the services through their atomics and setters,
 * calls sync() to let published messages arrive, and then reads the records. Handlers and test
 * code may run on different threads, so the records are guarded by mutexes.
 */
#pragma once

// The framework's server on tcp loopback with the simulator's test tree,
// recording object, descriptor and undo services, and a connected client:
// the ground on which the client's object proxies are tested.
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "RemoteObject.h"
#include "VKMClient.h"

#include "../support/WaitFor.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "Context/Context.h"
#include "Services/ObjectServiceImpl.h"
#include "Services/UndoServiceImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace RemoteObjectTest
{

namespace pb = ZarvProtocolMessage;

/** Counts the calls that reach the services, by method name. */
class CallLog
{
public:
    // The first note of a name creates its entry at 0 before the increment, so no method has to be
    // registered beforehand.
    void note(const std::string& method)
    {
        std::lock_guard<std::mutex> guard(lock);
        ++counts[method];
    }
    // Looks the name up instead of using the index operator, so asking for a method that was never
    // called returns 0 and adds no entry.
    int count(const std::string& method) const
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = counts.find(method);
        return found != counts.end() ? found->second : 0;
    }
    // Sums every entry, so a GetDigest by id raises it by two: once for the plain name and once
    // for the name with the id.
    int total() const
    {
        std::lock_guard<std::mutex> guard(lock);
        int sum = 0;
        for (const auto& entry : counts)
            sum += entry.second;
        return sum;
    }

private:
    // It is mutable so that the const readers can lock it too.
    mutable std::mutex lock;
    std::map<std::string, int> counts;
};

/** The framework's object service, counted; it keeps the SetValue and
    CreateChildObject requests and, unless applyValues is set, answers
    SetValue without applying it (so no value notification follows). */
class RecordingObjectService : public Calypter::ObjectServiceImpl
{
public:
    RecordingObjectService(Calypter::Server& server, CallLog& log) : ObjectServiceImpl(server), log(log) {}

    void GetDigest(const pb::GetDigestRequest& request, rpcz::reply<pb::GetDigestResponse> reply) override
    {
        log.note("GetDigest");
        // Only requests that address the object by id get this second entry; for id 5 it is
        // "GetDigest 5", which lets a test count the fetches of one object.
        if (request.object_path().object_path_type_case() == pb::ObjectPath::kId)
            log.note("GetDigest " + std::to_string(request.object_path().id()));
        ObjectServiceImpl::GetDigest(request, std::move(reply));
    }
    void SetValue(const pb::SetValueRequest& request, rpcz::reply<pb::SetValueResponse> reply) override
    {
        {
            // The request is kept before any answer is sent, so a test that has seen the reply
            // also finds the request. The lock is released before the base class runs.
            std::lock_guard<std::mutex> guard(lock);
            setValues.push_back(request);
        }
        log.note("SetValue");
        if (applyValues)
        {
            // The reply handle moves to the base class, which then answers; the return keeps this
            // method from answering a second time.
            ObjectServiceImpl::SetValue(request, std::move(reply));
            return;
        }
        pb::SetValueResponse response;
        reply.send(response);
    }
    void CreateChildObject(const pb::CreateChildRequest& request, rpcz::reply<pb::CreateChildResponse> reply) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            creates.push_back(request);
        }
        log.note("CreateChildObject");
        ObjectServiceImpl::CreateChildObject(request, std::move(reply));
    }
    void DebugString(const pb::DebugStringRequest& request, rpcz::reply<pb::DebugStringResponse> reply) override
    {
        log.note("DebugString");
        ObjectServiceImpl::DebugString(request, std::move(reply));
    }

    // Returns a copy and keeps the record, so a later call returns the earlier requests again,
    // followed by the new ones.
    std::vector<pb::SetValueRequest> takeSetValues()
    {
        std::lock_guard<std::mutex> guard(lock);
        return setValues;
    }
    std::vector<pb::CreateChildRequest> takeCreates()
    {
        std::lock_guard<std::mutex> guard(lock);
        return creates;
    }

    std::atomic<bool> applyValues { false };

private:
    // The log belongs to the fixture, which declares it before the simulator, so it is still there
    // while the server and its services are torn down.
    CallLog& log;
    std::mutex lock;
    std::vector<pb::SetValueRequest> setValues;
    std::vector<pb::CreateChildRequest> creates;
};

/** Descriptor digests chosen by the test per id (an integer 0..127 for the
    others); ids in failing answer RESULT_NO_OBJECT. Texts it is asked to
    convert come back as "text <value>". */
class RecordingDescriptorService : public pb::ParameterDescriptorService
{
public:
    explicit RecordingDescriptorService(CallLog& log) : log(log) {}

    // Replaces an earlier digest for the same id. An id that is also in failing still answers the
    // error, because digestOf checks that set first.
    void setDigest(std::int64_t id, const pb::GetParameterDescriptorDigestResponse& digest)
    {
        std::lock_guard<std::mutex> guard(lock);
        digests[id] = digest;
    }
    void setFailing(std::int64_t id)
    {
        std::lock_guard<std::mutex> guard(lock);
        failing.insert(id);
    }
    // The range covers the indices of the texts: three texts give 0 to 2. An empty list gives a
    // maximum of -1.
    static pb::GetParameterDescriptorDigestResponse stringList(const std::vector<std::string>& texts)
    {
        pb::GetParameterDescriptorDigestResponse digest;
        digest.mutable_value_descriptor()->set_type(pb::ParameterDescriptor::STRING_LIST);
        digest.mutable_value_descriptor()->mutable_min_value()->set_int_value(0);
        digest.mutable_value_descriptor()->mutable_max_value()->set_int_value(static_cast<int>(texts.size()) - 1);
        for (const std::string& text : texts)
            digest.add_string_list_value(text);
        return digest;
    }

    void GetDigest(const pb::GetParameterDescriptorDigestRequest& request,
                   rpcz::reply<pb::GetParameterDescriptorDigestResponse> reply) override
    {
        log.note("DescriptorGetDigest");
        reply.send(digestOf(request.value_descriptor_id()));
    }
    void GetMultipleDigests(const pb::GetParameterDescriptorMultipleDigestsRequest& request,
                            rpcz::reply<pb::GetParameterDescriptorMultipleDigestsResponse> reply) override
    {
        log.note("DescriptorGetMultipleDigests");
        pb::GetParameterDescriptorMultipleDigestsResponse response;
        // One digest is added per requested id, in request order; a failing id keeps its place
        // with an error result, so the others do not shift.
        for (const std::int64_t id : request.value_descriptor_id())
            *response.add_digest() = digestOf(id);
        reply.send(response);
    }
    void ConvertValueToText(const pb::ConvertValueToTextRequest& request,
                            rpcz::reply<pb::ConvertValueToTextResponse> reply) override
    {
        log.note("ConvertValueToText");
        pb::ConvertValueToTextResponse response;
        // Only the integer field is read, so a value of 64 comes back as "text 64".
        response.set_text("text " + std::to_string(request.value().int_value()));
        reply.send(response);
    }

private:
    // An id is looked up in a fixed order: failing first, then the digests a test has set, then
    // the default. For id 12 the default is named "Descriptor 12" with a maximum of 127. The
    // result is a copy, so it can be sent after the lock is released.
    pb::GetParameterDescriptorDigestResponse digestOf(std::int64_t id)
    {
        std::lock_guard<std::mutex> guard(lock);
        pb::GetParameterDescriptorDigestResponse digest;
        if (failing.count(id) != 0)
        {
            digest.set_result(pb::RESULT_NO_OBJECT);
            return digest;
        }
        const auto found = digests.find(id);
        if (found != digests.end())
            return found->second;
        digest.mutable_value_descriptor()->set_name("Descriptor " + std::to_string(id));
        digest.mutable_value_descriptor()->set_type(pb::ParameterDescriptor::NUMERIC_INT);
        digest.mutable_value_descriptor()->mutable_max_value()->set_int_value(127);
        return digest;
    }

    CallLog& log;
    std::mutex lock;
    std::map<std::int64_t, pb::GetParameterDescriptorDigestResponse> digests;
    std::set<std::int64_t> failing;
};

/** The framework's undo service, counted; GetStatus and Undo can be held
    back, and a held Undo then answers RESULT_OK itself. */
class RecordingUndoService : public Calypter::UndoServiceImpl
{
public:
    RecordingUndoService(Calypter::Server& server, CallLog& log) : UndoServiceImpl(server), log(log) {}

    void GetStatus(const pb::GetStatusRequest& request, rpcz::reply<pb::GetStatusResponse> reply) override
    {
        log.note("GetStatus");
        // The delay is loaded once, so the check and the sleep use the same value even if the test
        // changes it meanwhile. The held answer is made up here and does not come from the undo
        // history.
        if (const int delay = statusDelayMs.load())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            pb::GetStatusResponse response;
            response.mutable_status()->set_can_undo(true);
            response.mutable_status()->set_undo_description("Held");
            reply.send(response);
            return;
        }
        UndoServiceImpl::GetStatus(request, std::move(reply));
    }
    void Undo(const pb::UndoRequest& request, rpcz::reply<pb::UndoResponse> reply) override
    {
        log.note("Undo");
        // With a delay set, nothing is undone: the base class is not called, and the caller just
        // gets a late default response.
        if (const int delay = undoDelayMs.load())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            pb::UndoResponse response;
            reply.send(response);
            return;
        }
        UndoServiceImpl::Undo(request, std::move(reply));
    }
    void Redo(const pb::RedoRequest& request, rpcz::reply<pb::RedoResponse> reply) override
    {
        log.note("Redo");
        UndoServiceImpl::Redo(request, std::move(reply));
    }
    void BeginNewTransaction(const pb::BeginNewTransactionRequest& request,
                             rpcz::reply<pb::BeginNewTransactionResponse> reply) override
    {
        log.note("BeginNewTransaction");
        {
            // The name is stored before the framework handles the call, so it is recorded whatever
            // the outcome there.
            std::lock_guard<std::mutex> guard(lock);
            transactionNames.push_back(request.action_name());
        }
        UndoServiceImpl::BeginNewTransaction(request, std::move(reply));
    }

    // Returns a copy; the names add up over the life of the service.
    std::vector<std::string> takeTransactionNames()
    {
        std::lock_guard<std::mutex> guard(lock);
        return transactionNames;
    }

    // In both of these, 0 means no holding back, and the framework's own service answers.
    std::atomic<int> statusDelayMs { 0 };
    std::atomic<int> undoDelayMs { 0 };

private:
    CallLog& log;
    std::mutex lock;
    std::vector<std::string> transactionNames;
};

// The ping time-out spans 50 of the fixture's 100 ms ping intervals, so a few late pings do not
// reach it.
inline Calypter::ClientTiming fastTiming()
{
    Calypter::ClientTiming timing;
    timing.pollTimeoutMs = 200;
    timing.pingTimeoutMs = 5000;
    return timing;
}

/** The simulator (with its test tree and any objects a test adds before
    SetUp) serving the recording services, and a connected client with the
    updater's time-outs (1000 ms requests, 4000 ms data). */
class RemoteTreeFixture : public ::testing::Test
{
protected:
    // The simulator is built here but not started, so a derived fixture can still add objects to
    // the tree in its own constructor.
    RemoteTreeFixture()
    {
        Calypter::Testing::InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        options.pingIntervalMs = 100;
        // The server takes the services over; the plain pointers kept here let tests steer and
        // read them, and are null until this function has run.
        options.extraServices = [this](Calypter::Server& server) {
            objects = new RecordingObjectService(server, log);
            descriptors = new RecordingDescriptorService(log);
            undo = new RecordingUndoService(server, log);
            return std::vector<rpcz::service*> { objects, descriptors, undo };
        };
        simulator.reset(new Calypter::Testing::InstrumentSimulator(options));
    }

    // The connection ends while the simulator, the log and the services still exist, before any
    // member is destroyed.
    ~RemoteTreeFixture() override { client.disconnect(); }

    void SetUp() override
    {
        ASSERT_TRUE(simulator->start());
        // The time-outs are set before connecting, so that they are already in place for the
        // requests made while connecting.
        client.requestTimeoutMs = 1000;
        client.dataTimeoutMs = 4000;
        ASSERT_EQ(0, client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", simulator->getPort(), ""));
    }

    /** Waits until the client has handled everything the server published. */
    void sync() { ASSERT_TRUE(client.checkpoint(3000)); }

    void publish(const pb::ServerPublishMessage& message) { simulator->getServer().publish(message); }

    /** A proxy of the path that must exist. */
    Calypter::RemoteObjectReference proxyOf(const std::string& path)
    {
        // A function that returns a value cannot use an ASSERT macro, so a missing path is
        // reported and the empty proxy is still returned; the caller has to expect that.
        Calypter::RemoteObjectReference proxy = client.getRemoteObject(path);
        EXPECT_TRUE(proxy) << path;
        return proxy;
    }

    Calypter::Testing::TestPerformance& performance() { return simulator->getTestPerformance(); }

    InstrumentTest::TempFolder storage;
    CallLog log;
    RecordingObjectService* objects = nullptr;         // owned by the server
    RecordingDescriptorService* descriptors = nullptr; // owned by the server
    RecordingUndoService* undo = nullptr;              // owned by the server
    std::unique_ptr<Calypter::Testing::InstrumentSimulator> simulator;
    // Declared last and so destroyed first, before the simulator it talks to.
    Calypter::VKMClient client { fastTiming() };
};

/** Records the object notifications of the proxies it listens to, as texts
    ("added 1 2", "changed 0", "deleted", ...), on the "Client" thread. */
class RecordingObjectListener : public Calypter::Object::Listener
{
public:
    void objectDeleted(Calypter::Object*) override { note("deleted"); }
    void objectRenamed(Calypter::Object*) override { note("renamed"); }
    void objectValueChanged(Calypter::Object*, int type) override { note("value " + std::to_string(type)); }
    void objectValueDescriptorReassigned(Calypter::Object*) override { note("descriptor"); }
    void objectChildAdded(Calypter::Object*, int start, int count) override
    {
        note("added " + std::to_string(start) + " " + std::to_string(count));
    }
    void objectChildRemoved(Calypter::Object*, int start, int count) override
    {
        note("removed " + std::to_string(start) + " " + std::to_string(count));
    }
    void objectChildChanged(Calypter::Object*, int index, Calypter::Object* oldChild) override
    {
        // Event and old child are added under one lock, so a reader never sees one list without
        // its match in the other. Calling note() here would lock the same mutex twice on one
        // thread, which std::mutex does not allow.
        std::lock_guard<std::mutex> guard(lock);
        events.push_back("changed " + std::to_string(index));
        // Only the pointer is kept, which does not keep the object alive; it serves for comparing
        // identity.
        oldChildren.push_back(oldChild);
    }
    void objectChildRearranged(Calypter::Object*, const std::vector<int>& order) override
    {
        // The order {2, 0, 1} becomes "rearranged 2 0 1"; an empty order gives just the word.
        std::string text = "rearranged";
        for (const int position : order)
            text += " " + std::to_string(position);
        note(text);
    }

    // Empties the events but leaves oldChildren alone, so each list has to be taken separately
    // before a test starts counting afresh.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }
    std::vector<Calypter::Object*> takeOldChildren()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Calypter::Object*> taken;
        taken.swap(oldChildren);
        return taken;
    }

private:
    void note(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }

    std::mutex lock;
    std::vector<std::string> events;
    std::vector<Calypter::Object*> oldChildren;
};

} // namespace RemoteObjectTest
