#pragma once

#include "Utility/ObjectUuid.h"

#include <Poco/UUID.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
struct ProductResources;
struct SampleResources;
class MultiSampleBase;
class ProgressItem;
class SampleBase;

/** A sample bank as voices and the library see it: its multisamples and
    samples, the collection it belongs to, and the descriptors of its PCM
    data files (one per file index, -1 while not open).

    The bank's objects are read-only once built, except the descriptors and
    the start caches. Opening descriptors has no lock of its own: the
    manager's bank lock or the context's write lock serialises its callers.
    getFileLock is the lock that readers of one descriptor hold around each
    seek and read. The destructor closes every open descriptor. */
class SampleBankBase
{
public:
    /** The file index that names the bank's precache file. */
    static constexpr uint32_t precacheFileIndex = 0xFFFFFFFEu;

    /** context: the owning engine context (not owned; may be null). The UUID
        holds the maker word and zeros; the subclass fills in the rest. */
    explicit SampleBankBase(Context* context);
    virtual ~SampleBankBase();

    SampleBankBase(const SampleBankBase&) = delete;
    SampleBankBase& operator=(const SampleBankBase&) = delete;

    virtual std::string getName() const = 0;
    virtual int32_t getNumMultiSamples() const = 0;
    virtual int32_t getNumSamples() const = 0;
    virtual bool isAvailable() const = 0;
    /** Null for an index outside 0 .. count - 1. */
    virtual MultiSampleBase* getMultiSample(int32_t index) const = 0;
    virtual SampleBase* getSample(int32_t index) const = 0;
    virtual bool isPrecacheLoaded() const { return false; }
    /** Loads the bank's precache into sample memory; the base loads nothing. */
    virtual bool loadPrecache(ProgressItem* progress, const std::atomic<bool>& cancel);
    /** The vendor of the bank id: 0 the maker word, 1 "Dunmo", 2 "User", else "Unknown". */
    virtual std::string getVendorName() const;
    virtual bool hasOnlyBuiltInMultiSamples() const { return true; }
    /** A single-file bank keeps every PCM data file inside the bank file. */
    virtual bool isSingleFile() const { return false; }
    /** Where a file's data begins inside a single-file bank; 0. */
    virtual uint64_t getPcmChunkOffset(int32_t /*fileIndex*/) const { return 0; }

    /** The collection's UUID: maker word, bank id, storage type 1, collection
        index, object index 0xFFFFFFFF. */
    Poco::UUID getCollectionUuid() const;
    /** Whether the product counts the bank as factory content (the base
        product: unless the bank id is 2). */
    bool isFactoryBank() const;
    /** The bank file itself for a single-file bank; otherwise the folder, "/"
        and the text of the bank's UUID with storage type 4 and the file index
        as object index (precacheFileIndex names the precache file). */
    std::string dataFilePath(uint32_t fileIndex) const;
    /** Grows the descriptor table to fileIndex + 1 entries (new entries -1),
        opens dataFilePath read-only (O_CLOEXEC) and stores the descriptor
        (-1 on failure). An open descriptor of that index is closed first.
        -1 for a negative index. */
    int openDataFile(int32_t fileIndex);
    /** The open descriptor of the index, or openDataFile. */
    int getFileDescriptor(int32_t fileIndex);
    /** Closes the index's descriptor, if any. */
    void closeDataFile(int32_t fileIndex);
    /** Opens every file of the table, adding bytesPerFile units to the
        progress item (may be null) under the context's write lock after
        each; stops when cancel is set. */
    void openAllDataFiles(ProgressItem* progress, int32_t bytesPerFile, const std::atomic<bool>& cancel);
    /** Entries of the descriptor table. */
    int32_t getPcmFileCount() const { return static_cast<int32_t>(fileDescriptors.size()); }

    Context* getContext() const { return context; }
    /** The context's sample role, taken when the bank was made (the empty
        one without a context). */
    const SampleResources& getSampleResources() const { return sampleRole; }
    uint8_t getBankId() const { return bankUuid[BuiltInUuid::vendorByte]; }
    uint16_t getCollectionIndex() const;
    const std::string& getFolderPath() const { return folderPath; }
    std::mutex& getFileLock() { return fileLock; }

protected:
    /** Sets the bank id and the collection index in the bank's UUID. */
    void setCollection(uint8_t bankId, uint16_t collectionIndex);
    /** Sets the table's size (new entries -1; dropped entries closed). */
    void setPcmFileCount(int32_t count);

    Context* const context;
    const SampleResources& sampleRole;
    /** The product's parts, taken from the context. */
    const ProductResources& productParts;
    UuidBytes bankUuid{};
    std::string folderPath;
    std::vector<int> fileDescriptors;
    std::mutex fileLock;
};

} // namespace Calypter
