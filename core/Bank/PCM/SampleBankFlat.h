#pragma once

#include "Bank/PCM/MultiSampleFlat.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleFlat.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

namespace Flat
{
struct SampleBankMetadata;
}

/** A bank read from storage: it keeps its metadata buffer (verified at
    construction; an unverified buffer is never read) and serves the bank
    interface from it in place, with one object per multisample, key zone
    and sample. Its precache block, loaded into the context's sample memory,
    holds the start caches' bytes; without it the caches load lazily.

    Folder mode: the folder holds the PCM data files and the precache file.
    Single-file mode: one bank file holds the precache and PCM sections at
    the offsets set with setSections.

    Construction, validation, loadPrecache and destruction run under the
    manager's bank lock; loadPrecache takes the context's write lock for the
    allocation, each progress step and the caches. The accessors take no
    lock. */
class SampleBankFlat : public SampleBankBase
{
public:
    /** Whether the bank's precache will be loaded (asked once its
        collection is known); empty: never. */
    using PreloadDecision = std::function<bool(const SampleBankFlat&)>;

    /** Takes the buffer. Unless the decision says the precache will be
        loaded, each sample's start caches are made now, loading lazily. A
        buffer that fails verification gives a bank without objects that is
        not valid. */
    SampleBankFlat(Context* context, std::vector<uint8_t> metadata, const std::string& path, bool singleFile,
                   const PreloadDecision& preload);
    /** Gives the precache block back to the sample memory. */
    ~SampleBankFlat() override;

    /** The collection a single-file bank stands for, given by its opener. */
    void assignCollection(uint8_t bankId, uint16_t collectionIndex) { setCollection(bankId, collectionIndex); }
    /** Single-file mode: where the precache section and each PCM chunk lie. */
    void setSections(uint64_t precacheOffset, uint64_t precacheSize, std::vector<uint64_t> chunkOffsets);

    /** Whether the bank can serve voices: a verified buffer with at least
        one multisample and one sample, every sample's data with 1 or 2
        channels and bytes per sample above 0, and in folder mode every PCM
        data file a regular file (single-file mode: every section offset set). */
    bool isValidBank() const;

    std::string getName() const override;
    int32_t getNumMultiSamples() const override { return static_cast<int32_t>(multiSampleObjects.size()); }
    int32_t getNumSamples() const override { return static_cast<int32_t>(sampleObjects.size()); }
    bool isAvailable() const override { return true; }
    MultiSampleBase* getMultiSample(int32_t index) const override;
    SampleBase* getSample(int32_t index) const override;
    bool isPrecacheLoaded() const override { return precacheLoaded; }
    /** Reads the precache block (its size word N must satisfy 0 ≤ N ≤ file
        size − 64, otherwise nothing is loaded) into sample memory and makes
        each sample's caches over it; a cache entry whose range does not lie
        inside the block keeps loading lazily. A failed load gives its block
        back at once. Throws std::bad_alloc when N exceeds the free sample
        memory. */
    bool loadPrecache(ProgressItem* progress, const std::atomic<bool>& cancel) override;
    /** The metadata's vendor text. */
    std::string getVendorName() const override { return vendorText; }
    bool hasOnlyBuiltInMultiSamples() const override { return allBuiltIn; }
    bool isSingleFile() const override { return singleFile; }
    uint64_t getPcmChunkOffset(int32_t fileIndex) const override;

    bool isVerified() const { return root != nullptr; }
    /** Whether the start caches were made at construction to load lazily
        (the precache was not going to be loaded): a precache loaded later
        would only add a second set of caches beside them. */
    bool hasLazyStartCaches() const { return lazyStartCaches; }
    const std::vector<uint8_t>& getMetadata() const { return metadata; }
    /** Single-file mode: the byte count of the precache section; else 0. */
    uint64_t getPrecacheSectionSize() const { return precacheSectionSize; }
    /** Bytes of the loaded precache block. */
    int32_t getPrecacheSize() const { return precacheSize; }

private:
    /** The sample's caches from its entries: over the block when given and
        the entry lies inside it, else lazily loading. */
    void makeStartCaches(SampleFlat& sample, uint8_t* block, int64_t blockSize);
    void releaseBlock();

    std::vector<MultiSampleFlat> multiSampleObjects;
    std::vector<SampleFlat> sampleObjects;
    std::string vendorText;
    std::vector<uint8_t> metadata;
    const Flat::SampleBankMetadata* root = nullptr;
    uint8_t* precacheBlock = nullptr;
    int32_t precacheSize = 0;
    std::atomic<bool> precacheLoaded{false};
    bool lazyStartCaches = false;
    std::mutex precacheLock;
    bool allBuiltIn = true;
    const bool singleFile;
    uint64_t precacheSectionOffset = 0;
    uint64_t precacheSectionSize = 0;
    std::vector<uint64_t> pcmChunkOffsets;
};

} // namespace Calypter
