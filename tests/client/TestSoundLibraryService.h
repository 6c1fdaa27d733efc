/*
 * Provides a scriptable sound-library RPC service for client tests. A macro generates one override
 * per RPC, and each passes its name, request and reply to handle(), which logs the call, wakes
 * waiters, picks the outcome from the script stored under that name and then sends or keeps the
 * reply. The log, the scripts and the held replies share one mutex, while the code that makes
 * everything fail is a separate atomic that overrides the scripts. Scripting, counting and waiting
 * find a call by its name string, which must match the RPC's spelling exactly.
 */
#pragma once

#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "rpcz/rpcz.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace client_test
{

/** A sound-library service whose every method records its request and then,
    as the test scripted it per method name, answers (scripted responses in
    order, the last one repeating; a default RESULT_OK response when none is
    scripted), fails with an application error, or stays silent (the reply is
    held until the service goes or releaseHeld()). Methods run on the
    instrument's RPC workers; every member may be used from any thread. */
class TestSoundLibraryService : public ZarvProtocolMessage::SoundLibraryService
{
public:
    // Looked up anew for each call, so a change of mode affects later calls only; replies already
    // held stay held until releaseHeld().
    enum class Mode
    {
        answer,
        fail,
        silent
    };

    ~TestSoundLibraryService() override { releaseHeld(); }

    /** Queues a response of the method (and makes it answer). */
    template <class Response>
    void answer(const std::string& method, const Response& response)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Creates the script on first use. Response must be the method's own response type,
        // because handle() parses the stored bytes as that type.
        Script& script = scripts[method];
        script.mode = Mode::answer;
        script.responses.push_back(response.SerializeAsString());
    }

    // Queued responses and the position among them survive a change of mode, so switching to fail
    // and back to answer goes on where the sequence stopped. The code is used only by fail, and
    // leaving it out sets it back to -5.
    void setMode(const std::string& method, Mode mode, int errorCode = -5)
    {
        std::lock_guard<std::mutex> guard(lock);
        scripts[method].mode = mode;
        scripts[method].errorCode = errorCode;
    }

    /** Every method fails with the code (the instrument simulator's -5). */
    void failEverything(int errorCode) { failAll = errorCode; }

    /** The requests of the method so far, in order. */
    template <class Request>
    std::vector<Request> requests(const std::string& method) const
    {
        // Request must be the type that belongs to the method, since the log holds only serialised
        // bytes. The result is a copy, so it does not change as further calls arrive.
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Request> out;
        for (const auto& call : calls)
            if (call.first == method)
            {
                out.emplace_back();
                out.back().ParseFromString(call.second);
            }
        return out;
    }

    // Includes calls that failed or are still held, because a call is logged before its outcome is
    // chosen.
    int count(const std::string& method) const
    {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (const auto& call : calls)
            n += call.first == method ? 1 : 0;
        return n;
    }

    /** Methods called, in order. */
    std::vector<std::string> methods() const
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        for (const auto& call : calls)
            out.push_back(call.first);
        return out;
    }

    void clearCalls()
    {
        // Empties the log only: scripts, their positions and held replies remain, while count()
        // and waitForCount() start again from zero.
        std::lock_guard<std::mutex> guard(lock);
        calls.clear();
    }

    // Waits for a total of at least n calls since the last clearCalls(), including those made
    // before the wait began; returns false on timeout.
    bool waitForCount(const std::string& method, int n, int timeoutMs) const
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            int seen = 0;
            for (const auto& call : calls)
                seen += call.first == method ? 1 : 0;
            return seen >= n;
        });
    }

    /** Drops the held replies (the runtime answers them with an error). */
    void releaseHeld()
    {
        // Declared outside the locked block so that the replies are destroyed after the mutex is
        // released; dropping a reply can trigger its error answer.
        std::vector<std::shared_ptr<void>> gone;
        {
            std::lock_guard<std::mutex> guard(lock);
            gone.swap(held);
        }
    }

// The name is pasted into the message types and also turned into the script key: CountResults
// gives CountResultsRequest, CountResultsResponse and the key "CountResults".
#define ZARV_TEST_SOUND_LIBRARY_METHOD(Name)                                                              \
    void Name(const ZarvProtocolMessage::Name##Request& request,                                         \
              rpcz::reply<ZarvProtocolMessage::Name##Response> reply) override                           \
    {                                                                                                      \
        handle(#Name, request, std::move(reply));                                                          \
    }
    // An RPC needs its line here to be logged and scripted.
    ZARV_TEST_SOUND_LIBRARY_METHOD(CreateView)
    ZARV_TEST_SOUND_LIBRARY_METHOD(DeleteView)
    ZARV_TEST_SOUND_LIBRARY_METHOD(SetReadColumns)
    ZARV_TEST_SOUND_LIBRARY_METHOD(SetSortCondition)
    ZARV_TEST_SOUND_LIBRARY_METHOD(SetSearchCondition)
    ZARV_TEST_SOUND_LIBRARY_METHOD(CountResults)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ReadRecords)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetIndexOfRowID)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetRowIDOfIndex)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetRowIDVectorOfIndex)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetCollectionMultiSampleList)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetRowIdsForUuids)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetStorageSize)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetMultiSampleRemapTable)
    ZARV_TEST_SOUND_LIBRARY_METHOD(RemapMultiSampleReferences)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ImportFile)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ImportFolder)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ImportFromBuffer)
    ZARV_TEST_SOUND_LIBRARY_METHOD(UpdateObjectInfo)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ExportAll)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ExportLibrary)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ExportSoundList)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ExportSoundListBundle)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ExportToBuffer)
    ZARV_TEST_SOUND_LIBRARY_METHOD(RebuildDatabase)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ReadRecord)
    ZARV_TEST_SOUND_LIBRARY_METHOD(ReadMultipleRecords)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetExampleRecord)
    ZARV_TEST_SOUND_LIBRARY_METHOD(UpdateMetadata)
    ZARV_TEST_SOUND_LIBRARY_METHOD(AddTag)
    ZARV_TEST_SOUND_LIBRARY_METHOD(RemoveTag)
    ZARV_TEST_SOUND_LIBRARY_METHOD(DeleteSound)
    ZARV_TEST_SOUND_LIBRARY_METHOD(DeleteAllSoundsForType)
    ZARV_TEST_SOUND_LIBRARY_METHOD(DuplicateSound)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetUniqueStringValues)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetIdsMatchingDataTypes)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetSampleCollectionUuid)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetCollectionNames)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetAllSampleCollectionInfo)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetInstruments)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GetTotalWaveMotionDataSize)
    ZARV_TEST_SOUND_LIBRARY_METHOD(SetSampleCollectionPreload)
    ZARV_TEST_SOUND_LIBRARY_METHOD(UpdateProgramInPerformance)
    ZARV_TEST_SOUND_LIBRARY_METHOD(PerformSoundConversionTasks)
    ZARV_TEST_SOUND_LIBRARY_METHOD(GenerateReport)
#undef ZARV_TEST_SOUND_LIBRARY_METHOD

private:
    // The plan for one method. A default-constructed one, as the map creates for a method no test
    // has scripted, answers with an empty response.
    struct Script
    {
        Mode mode = Mode::answer;
        int errorCode = -5;
        std::vector<std::string> responses;
        std::size_t next = 0;
    };

    // Logs the call and chooses its outcome in one locked step, then replies outside the lock, so
    // a slow send does not block the other methods or the test.
    template <class Request, class Response>
    void handle(const char* method, const Request& request, rpcz::reply<Response> reply)
    {
        Mode mode = Mode::answer;
        // Zero means that no global failure is set, so failEverything(0) returns control to the
        // scripts.
        int errorCode = failAll;
        Response response;
        {
            std::lock_guard<std::mutex> guard(lock);
            calls.emplace_back(method, request.SerializeAsString());
            // A woken waiter still needs the mutex, which is released only after the outcome is
            // settled. Once waitForCount() returns, a silent call's reply is therefore already in
            // held, though an answered one may not have been sent yet.
            changed.notify_all();
            Script& script = scripts[method];
            if (errorCode == 0)
            {
                mode = script.mode;
                errorCode = script.errorCode;
            }
            else
            {
                mode = Mode::fail;
            }
            if (mode == Mode::answer && !script.responses.empty())
            {
                // With two queued responses, the first three calls use indexes 0, 1 and 1: next
                // keeps counting, and the minimum pins it to the last response.
                const std::size_t at = std::min(script.next, script.responses.size() - 1);
                response.ParseFromString(script.responses[at]);
                ++script.next;
            }
            if (mode == Mode::silent)
            {
                // Replies have a different type for each method; a shared_ptr<void> stores them
                // together and still runs the right destructor.
                held.push_back(std::make_shared<rpcz::reply<Response>>(std::move(reply)));
                return;
            }
        }
        if (mode == Mode::fail)
            reply.send_error(errorCode, "scripted failure");
        else
            reply.send(response);
    }

    // Mutable, like the condition variable, because the const queries lock and wait too.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<std::string, Script> scripts;
    std::vector<std::pair<std::string, std::string>> calls;
    std::vector<std::shared_ptr<void>> held;
    std::atomic<int> failAll { 0 };
};

} // namespace client_test
