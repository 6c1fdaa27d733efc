#pragma once

#include "Utility/SparseSet.h"

#include <Poco/Net/StreamSocket.h>
#include <Poco/UUID.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
struct EngineResources;
class SampleBankBellflow;
struct SampleResources;
class Server;
class SoundLibrary;

/** The legacy PCM upload session: a line-oriented command protocol with
    which an older transfer program sends an earlier workstation's sample
    bank, which becomes an installed sample collection. One session per
    service, shared by its connections one at a time (sessionLock); the
    bank, its state and its name survive a connection.

    Every byte from the peer is untrusted: sizes, offsets, counts and
    indices are checked before "200 OK" and before anything is allocated;
    payloads are read into one buffer of at most the largest record section
    or one PCM chunk; paths come from bank numbers and pass the storage-root
    resolver. Any exception becomes "500 Error".

    Threads: runSession runs on the TCP server's connection threads;
    close() and finishSession on the owner's. Locks, in this order: the
    context's write lock, then bankLock; the sample-bank manager's lock is
    taken inside the library and manager calls. */
class PcmSampleLegacySession
{
public:
    static constexpr int32_t protocolVersion = 102;
    static constexpr int32_t commandBytes = 512;
    static constexpr int defaultTimeoutMs = 10000;
    /** PCM payloads reach the file in chunks of at most this (even) size. */
    static constexpr int32_t pcmChunkBytes = 1 << 20;
    static constexpr int32_t maxSamples = 65535;
    static constexpr int32_t maxZonesOrMultiSamples = 65536;

    /** server: the RPC server that owns the service (its context, its
        "Current Performance"). */
    explicit PcmSampleLegacySession(Server& server);
    ~PcmSampleLegacySession();

    PcmSampleLegacySession(const PcmSampleLegacySession&) = delete;
    PcmSampleLegacySession& operator=(const PcmSampleLegacySession&) = delete;

    /** Serves one connection until DONE, a failure, the peer's close, a
        command time-out or close(). */
    void runSession(Poco::Net::StreamSocket& socket);
    /** Makes running and waiting sessions end within one poll interval and
        refuses later ones; any thread. */
    void close();
    /** Takes connections again after close(). */
    void open() { closing.store(false); }
    /** Deletes an allocated bank that was never saved from the library. */
    void finishSession();

    /** The send and receive time-outs (10 s by default). */
    void setTimeoutMs(int timeoutMs) { timeout.store(timeoutMs); }
    /** How often DONE had the voices look their samples up again. */
    int getSampleRefreshCount() const { return sampleRefreshes.load(); }

private:
    using RowIds = SparseSet<long long>;
    enum class RecordKind
    {
        sample,
        keyZone,
        multiSample,
        drum
    };

    bool ProcessCommand(const std::string& line);
    bool runCommand(const std::string& word, const std::vector<std::string>& arguments, const std::string& rest);
    bool sendReply(const std::string& text);
    /** Fails the command with the reply. */
    bool fail(const std::string& text);
    bool receivePayload(int32_t byteCount);
    /** Up to max bytes within the time-out; 0 when the peer closed; throws
        Poco::TimeoutException. */
    int receiveSome(char* buffer, int max);
    void dropCollection(uint32_t number, bool fromLibrary);

    bool commandVersion(int64_t version);
    bool commandBank(int64_t number, int64_t storage);
    bool commandName(const std::string& text);
    bool commandAllocate(int64_t sampleBytes, int64_t zoneBytes, int64_t multiSampleBytes, int64_t drumBytes);
    bool commandWritePcm(int64_t length, int64_t offset, int64_t index, int64_t elementSize, int64_t total);
    bool commandWriteRecords(RecordKind kind, int64_t length, int64_t offset);
    bool commandSelectMultiSample(int64_t index);
    bool commandSave();
    bool commandQuit();
    bool commandDone();

    long long writeMultisampleRow(const Poco::UUID& uuid, const std::string& name);
    bool writeMetadataFile(const std::vector<uint8_t>& buffer);
    void buildRemapTable(const std::string& metadataPath);
    /** The session's bank while the manager still holds it; else null. */
    SampleBankBellflow* currentBank();
    /** Runs change on the bank between stopped voices and refreshed samples. */
    void changeBankSafely(const std::function<void()>& change);
    Poco::UUID collectionUuid(uint32_t number) const;
    /** The collection's folder, inside the storage root; false when it leaves it. */
    bool resolveCollectionFolder(uint32_t number, std::string& folder) const;
    Context* getContext() const;

    Server& server;
    // The server context's sample banks and sound transitions (empty roles without a context).
    const SampleResources& samples;
    const EngineResources& engineParts;
    std::vector<char> receiveBuffer;
    std::mutex sessionLock;
    bool running = false;
    Poco::Net::StreamSocket* socket = nullptr;
    bool versionConfirmed = false;
    bool bankSelected = false;
    bool allocated = false;
    std::string collectionName;
    uint32_t bankNumber = 0;
    bool noErrors = false;
    bool saved = false;
    bool samplesWritten = false;
    std::recursive_mutex bankLock;
    SampleBankBellflow* bank = nullptr;
    int32_t drumCount = 0;
    int64_t dataStart = 64;
    RowIds insertedRows;
    RowIds updatedRows;
    RowIds removedRows;

    std::atomic<int> timeout{defaultTimeoutMs};
    std::atomic<bool> closing{false};
    std::atomic<int> sampleRefreshes{0};
};

} // namespace Calypter
