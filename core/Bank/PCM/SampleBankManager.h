#pragma once

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
struct EditResources;
struct ProductResources;
class MultiSampleBase;
class ProgressItem;
class SampleBankBase;
class SampleBankFlat;
class SoundDatabase;
struct SampleResources;

/** The sample banks of one engine context: the collections installed under
    Collections/Sample opened as flat banks, in a table keyed by collection
    ((bank id << 16) | collection index), the PCM data files and precache
    blocks they load, and the sizes that the sound library and the product
    plan sample memory with.

    Metadata and PCM files on storage are untrusted: every metadata buffer is
    verified, a file above 2^31 - 1 bytes is refused before it is read, and a
    bad collection is skipped; nothing is deleted.

    Threads and locks: the table changes under the bank lock (recursive);
    listeners are told after it is let go, on the closing thread, so they
    may take the context's write lock. findBank takes no lock: it reads the
    table published copy-on-write. The bank lock is never held while waiting
    for the context's write lock: preloadBanks and openAllPcmFiles keep a
    bank alive by reference and take the write lock only between banks or
    inside the bank's own precache load. A bank taken out of the table goes
    when its last holder lets it go, and not before the edit jobs queued when
    it closed (a stopped voice's give-back of a start cache) have run. */
class SampleBankManager
{
public:
    /** Told about banks that leave the table (on the thread that removes
        them, with the bank lock let go: the bank is out of the table). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The bank has left the table (findBank no longer gives it) and is
            about to be let go; its memory is still there. */
        virtual void sampleBankWillClose(SampleBankManager& /*manager*/, Poco::UUID /*collection*/) {}
        /** After the bank was deleted (or let go). */
        virtual void sampleBankRemoved(SampleBankManager& /*manager*/, Poco::UUID /*collection*/) {}
    };

    /** Bytes per PCM data file in the progress and memory plans. */
    static constexpr int32_t bytesPerPcmFile = 0x500000;
    /** Offset of the precache size word in a precache file. */
    static constexpr int64_t precacheSizeOffset = 60;
    /** How long a close waits for the edit thread to let the bank go. */
    static constexpr int closeWaitMs = 10000;
    /** The largest metadata file read. */
    static constexpr int64_t maxMetadataBytes = 0x7FFFFFFF;

    /** context: the owning engine context (not owned; may be null in tests). */
    explicit SampleBankManager(Context* context);
    /** Deletes the banks still open, telling nobody. */
    virtual ~SampleBankManager();

    SampleBankManager(const SampleBankManager&) = delete;
    SampleBankManager& operator=(const SampleBankManager&) = delete;

    Context* getContext() const { return context; }

    // --- Start-up ------------------------------------------------------------------
    /** Opens every collection installed under <Collections>/Sample. */
    void initialize();
    /** Walks the folder and its sub-folders (links to folders are not
        followed) and opens every file named as a collection's metadata (36
        characters, "0001-" at 19-23, "ffffffff" at 28-35); false when the
        walk failed. */
    bool scanCollectionFolder(const Poco::Path& folder);
    /** Opens the metadata file as a flat bank of its folder and registers it
        when valid; false when the file is unreadable, unverified or the bank
        not valid. */
    bool openCollectionMetadataFile(const Poco::Path& path);
    /** Opens the metadata file as a flat bank of its folder without
        registering it (the caller registers or drops it); null when the file
        is unreadable or unverified. */
    std::unique_ptr<SampleBankFlat> openBankFile(const Poco::Path& path);
    /** Opens the collection (bank id, collection index) from its place in the
        library's collections folder; false as openCollectionMetadataFile. */
    bool openCollection(uint16_t collectionIndex, uint8_t bankId);
    /** Where the sections of a framed single-file bank lie: file offsets
        and byte counts. */
    struct BankFileLayout
    {
        uint64_t metadataOffset = 0;
        uint64_t metadataSize = 0;
        uint64_t precacheOffset = 0;
        uint64_t precacheSize = 0;
        std::vector<uint64_t> pcmOffsets;
        std::vector<uint64_t> pcmSizes;
    };
    /** Reads the layout of a single-file bank: the stored-file magic and
        FileInfo (version 1; "Metadata" and "Precache" with one item each,
        "PCM" and "ObjectInfo" with one or two, in that order, a fifth entry
        allowed), then the length-prefixed Metadata, Precache and PCM chunks.
        Every length is checked against the file's size; false (layout
        cleared) on any failure. */
    static bool readBankFileLayout(const std::string& path, BankFileLayout& layout);
    /** Whether the file is a single-file bank (readBankFileLayout). */
    static bool isValidBankFile(const std::string& path) { BankFileLayout layout; return readBankFileLayout(path, layout); }
    /** Opens a single-file bank: its verified metadata, its sections, the
        collection UUID of (bank id, collection index); registered when valid.
        Null when the file or the bank is not. */
    SampleBankBase* openSingleFileBank(const std::string& path, uint16_t collectionIndex, uint8_t bankId);
    /** The file's bytes when it is a verified bank metadata buffer of at most
        maxMetadataBytes; empty otherwise. */
    static std::vector<uint8_t> loadBankMetadata(const std::string& path);

    // --- Table ---------------------------------------------------------------------
    /** Stores the bank under the key; a bank of that key first closes (its
        listeners told). The manager owns the bank. */
    void registerBank(int32_t key, std::unique_ptr<SampleBankBase> bank);
    /** Takes the key's bank out: sampleBankWillClose, deletion,
        sampleBankRemoved. Nothing for an absent key. */
    void closeBank(int32_t key);
    /** The open bank of the collection of an object or collection UUID
        (collectionUuidOf); null when none. No lock; any thread. */
    SampleBankBase* findBank(const Poco::UUID& uuid) const;
    /** The multisample of a built-in or user multisample UUID: the UUID
        resolved (collectionUuidOf), the open bank of it, the bank's
        multisample at the resolved UUID's object index (bytes 12-15); null
        when any of them is missing. No lock; any thread. */
    MultiSampleBase* findMultiSample(const Poco::UUID& uuid) const;
    /** A built-in UUID unchanged; otherwise the one 16-byte reference UUID of
        the object's sound-database record, or the maker word and zeros. */
    static Poco::UUID collectionUuidOf(const Poco::UUID& uuid);
    /** The same over the given sound database (null: none). */
    static Poco::UUID collectionUuidOf(const Poco::UUID& uuid, SoundDatabase* database);
    /** (bank id << 16) | collection index of a collection UUID. */
    static int32_t keyOf(const Poco::UUID& collection);
    /** The collection UUID of a key. */
    static Poco::UUID collectionUuidOfKey(int32_t key);
    // --- Deferred start-cache give-backs ------------------------------------------------
    /** A voice deferred a start-cache give-back (SampleStartCache::deferRelease).
        Lock-free and allocation-free; any thread, the audio side too. */
    void noteDeferredRelease() { releasesDeferred.store(true, std::memory_order_release); }
    /** Whether a give-back was deferred since the last call; clears the note. */
    bool takeDeferredReleaseNote() { return releasesDeferred.exchange(false, std::memory_order_acq_rel); }
    /** Gives back the deferred start-cache references of every open bank; the
        number. Under the context's write lock, once the edit jobs queued
        before the deferrals have run. */
    int32_t applyDeferredReleases();

    /** The open banks' keys, ascending. */
    std::vector<int32_t> getKeys() const;
    /** The number of samples of all open banks. */
    int32_t countSamples() const;

    void addListener(Listener* listener);
    /** Any time, also from a listener during a notification. */
    void removeListener(Listener* listener);

    // --- PCM files and memory ------------------------------------------------------
    /** Opens every PCM data file of every bank, in key order, adding
        bytesPerFile to the progress item (may be null) for each under the
        context's write lock after each bank; stops when cancel is set. */
    void openAllPcmFiles(ProgressItem* progress, int32_t bytesPerFile, const std::atomic<bool>& cancel);
    /** The PCM data files of all banks. */
    uint32_t countPcmFiles() const;
    /** Loads the precache of every bank whose collection is marked for
        preloading and not loaded yet, in key order; nothing unless the
        product preloads sample collections. Stops when cancel is set. */
    void preloadBanks(ProgressItem* progress, const std::atomic<bool>& cancel);
    /** Loads the precache of the collection's open bank when the collection
        is marked for preloading and the precache is not loaded yet (nothing
        unless the product preloads sample collections), reporting into
        progress (may be null); false when cancel is set. A folder bank
        opened before its collection was marked (its start caches load
        lazily) has those caches loaded instead, as idle pool objects. */
    bool loadCollection(const Poco::UUID& collection, ProgressItem* progress, const std::atomic<bool>& cancel);
    /** The precache bytes that preloadBanks would load; 0 unless the product
        preloads sample collections. */
    uint32_t getPreloadSize() const;

    // The product's preload (ProductSoundData::preloadSampleBanks) under its own names.
    /** The progress units of loadBanksWithProgress for the context's banks:
        getPreloadSize, at most 2^31 - 1; 0 while the context has no
        sample-bank manager or the product preloads no sample collections. */
    static int32_t loadBanksForProduct(Context& context);
    /** Loads the banks' data with progress: preloadBanks. */
    void loadBanksWithProgress(ProgressItem* progress, const std::atomic<bool>& cancel)
    {
        preloadBanks(progress, cancel);
    }
    /** The precache bytes of the collection's open bank (0 without one, or
        unless the product preloads sample collections). */
    int32_t getCollectionPreloadSize(const Poco::UUID& collection);
    /** The sample memory left after the marked precaches of non-user banks
        (counted only when the product does not preload) and 2,000,000
        bytes; never negative. */
    int32_t getFreePcmMemory() const;
    /** The precache bytes of a bank: its precache section in single-file
        mode, else the size word of its precache file (0 when unreadable or
        negative). */
    static int32_t precacheSizeOf(const SampleBankBase& bank);

    /** The bytes of every regular file in the collection's folder on storage
        (<Collections>/<storage-type folder>/<BB>-<CCCC>) and its sub-folders;
        links are not followed. A file named as the collection's precache file
        (storage type 4, object index 0xFFFFFFFE) gives preloadSize the signed
        32-bit little-endian value at its offset 60, or 0 when that cannot be
        read; when several match, the last one listed wins. Without such a
        file preloadSize keeps its value. A missing or unreadable folder, or
        no storage root, gives 0. Never throws. */
    static int64_t getCollectionFolderSize(const Poco::UUID& collection, int32_t& preloadSize);

private:
    using Table = std::map<int32_t, std::shared_ptr<SampleBankBase>>;
    using Published = std::map<int32_t, SampleBankBase*>;

    /** Publishes the table for findBank; the bank lock is held. */
    void publish();
    /** Erases the entry and publishes; the bank lock is held. */
    std::shared_ptr<SampleBankBase> takeOut(Table::iterator entry);
    /** Tells sampleBankWillClose (the voices stop), lets the bank go once the
        edit jobs queued so far have run (they may name its data sources),
        tells sampleBankRemoved; the bank lock is not held. A caller that
        holds the context's write lock, or the edit thread itself, does not
        wait for that: the edit thread lets the bank go after the jobs. */
    void closeTakenBank(int32_t key, std::shared_ptr<SampleBankBase> bank);
    /** Banks out of the table that wait for the edit jobs queued before they
        closed; a job of the edit thread lets each go. Shared with those jobs,
        so it outlives the manager, whose destructor lets go of the rest. */
    struct RetiredBanks
    {
        std::mutex lock;
        std::condition_variable released;
        std::map<uint64_t, std::shared_ptr<SampleBankBase>> banks;
        uint64_t nextTicket = 0;

        uint64_t keep(std::shared_ptr<SampleBankBase> bank);
        /** Deletes the ticket's bank (outside the lock), then forgets the ticket. */
        void release(uint64_t ticket);
        /** Whether the ticket's bank is gone, waiting at most waitMs. */
        bool waitReleased(uint64_t ticket, int waitMs);
        void releaseAll();
    };
    /** The open banks in key order, held. */
    std::vector<std::pair<int32_t, std::shared_ptr<SampleBankBase>>> holdBanks() const;
    void notify(bool willClose, int32_t key);
    /** Whether the collection is marked for preloading in the library. */
    static bool isMarkedForPreload(const Poco::UUID& collection);
    bool productPreloads() const;
    /** A folder bank whose start caches load lazily: a precache loaded into
        it would only add caches beside them. */
    static bool hasLazyFolderCaches(const SampleBankBase* bank);

    Context* const context;
    // The context's edit queues and sample memory (empty roles without a context).
    const EditResources& edits;
    const SampleResources& samples;
    /** The product's parts, taken from the context. */
    const ProductResources& productParts;
    mutable std::recursive_mutex bankLock;
    Table banks;
    std::shared_ptr<const Published> published;
    const std::shared_ptr<RetiredBanks> retired;
    std::atomic<bool> releasesDeferred{false};

    std::mutex listenerLock;
    std::vector<Listener*> listeners;
    int notifyDepth = 0;
    bool hasNullEntries = false;
};

} // namespace Calypter
