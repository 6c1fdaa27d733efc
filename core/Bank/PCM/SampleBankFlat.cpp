/*
 * Presents a bank metadata buffer as multisample and sample objects that read its tables in place.
 * The constructor verifies the buffer, binds the objects and offers the bank to the preload
 * callback; a buffer that fails leaves an empty bank that isValidBank rejects. loadPrecache can
 * then bring the start data of the samples into one memory block and build start caches over it.
 * The buffer and the block belong to the bank and must outlive the objects that point into them.
 */
#include "Bank/PCM/SampleBankFlat.h"

#include "Bank/PCM/SampleBankMetadata.h"
#include "Bank/PCM/SampleBankMetadata_generated.h"
#include "Bank/PCM/SampleMemoryPool.h"
#include "Bank/PCM/SampleResources.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Context/Context.h"
#include "Parameter/ProgressItem.h"
#include "Utility/BinaryFileRead.h"
#include "Utility/ObjectUuid.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace Calypter
{

namespace
{

// The reverse of the base's getVendorName. The match is exact, including case, and a missing or
// unknown vendor gives 255, which the base names "Unknown".
uint8_t bankIdOf(const flatbuffers::String* vendor)
{
    if (vendor == nullptr)
        return 255;
    const std::string text = vendor->str();
    if (text == std::string(std::begin(BuiltInUuid::makerWord), std::end(BuiltInUuid::makerWord)))
        return 0;
    if (text == "Dunmo")
        return 1;
    if (text == "User")
        return 2;
    return 255;
}

bool isRegularFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file passes while a folder does not.
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

SampleBankFlat::SampleBankFlat(Context* owner, std::vector<uint8_t> buffer, const std::string& path,
                               bool singleFileMode, const PreloadDecision& preload)
    : SampleBankBase(owner), metadata(std::move(buffer)), singleFile(singleFileMode)
{
    folderPath = path;
    // Verification comes before any table access because the generated accessors do not check
    // bounds. On failure root stays null and both lists stay empty.
    if (!SampleBankMetadata::verify(metadata.data(), metadata.size()))
        return;
    // root points into metadata, so that buffer must not be changed or resized while the bank
    // lives.
    root = Flat::GetSampleBankMetadata(metadata.data());
    // Only the low 16 bits of the index are kept: 0x12345 becomes 0x2345.
    setCollection(bankIdOf(root->vendorName()), static_cast<uint16_t>(root->collectionIndex() & 0xFFFF));
    if (root->vendorName() != nullptr)
        vendorText = root->vendorName()->str();

    const auto* multiSamples = root->multiSamples();
    const auto* samples = root->samples();
    // Both lists get their final size before binding starts, because addresses of their elements
    // are handed out below and a later resize would break them.
    multiSampleObjects = std::vector<MultiSampleFlat>(multiSamples != nullptr ? multiSamples->size() : 0);
    sampleObjects = std::vector<SampleFlat>(samples != nullptr ? samples->size() : 0);

    // Samples first: the zones point at them.
    for (size_t i = 0; i < sampleObjects.size(); ++i)
    {
        // shared stays null for a sample with its own data, and also for a reference whose index
        // is out of range or leads to another reference.
        const Flat::Sample* table = samples->Get(static_cast<uint32_t>(i));
        SampleFlat* shared = nullptr;
        if (table->data_type() == Flat::SampleDataKind_SampleRef && table->data_as_SampleRef() != nullptr)
        {
            // Only a sample with its own data may be shared: no chains, no cycles.
            const uint16_t index = table->data_as_SampleRef()->sampleIndex();
            if (index < sampleObjects.size() && samples->Get(index)->data_type() == Flat::SampleDataKind_SampleData
                && samples->Get(index)->data_as_SampleData() != nullptr)
                shared = &sampleObjects[index];
        }
        sampleObjects[i].bind(table, shared);
        // A sample without its own data still gets its data object bound to the bank, but with a
        // null table.
        sampleObjects[i].getOwnData().bind(*this, sampleObjects[i].hasOwnData() ? table->data_as_SampleData() : nullptr);
    }
    for (size_t i = 0; i < multiSampleObjects.size(); ++i)
    {
        multiSampleObjects[i].bind(*this, static_cast<int32_t>(i), multiSamples->Get(static_cast<uint32_t>(i)));
        // The UUID is read after bind, which supplies the table. One multisample outside the
        // built-in form is enough to clear the flag for the bank.
        if (!isBuiltInObjectUuid(multiSampleObjects[i].getUuid()))
            allBuiltIn = false;
    }
    // The callback sees the samples and multisamples bound but the descriptor table not yet sized.
    // An empty callback counts as not preloaded.
    const bool preloaded = preload && preload(*this);
    lazyStartCaches = !preloaded;
    // Without a preload the cache ranges are still registered, with no memory behind them.
    if (!preloaded)
        for (SampleFlat& sample : sampleObjects)
            if (sample.hasOwnData())
                makeStartCaches(sample, nullptr, 0);

    // The table must reach the highest file index in use: files 0 and 2 give three entries.
    // Starting at 0 means that even a bank without samples gets one.
    int32_t largest = 0;
    for (const SampleFlat& sample : sampleObjects)
        largest = std::max(largest, sample.getDataSource()->getFileIndex());
    setPcmFileCount(largest + 1);
}

SampleBankFlat::~SampleBankFlat()
{
    // The caches over the block go before the block.
    sampleObjects.clear();
    multiSampleObjects.clear();
    releaseBlock();
}

void SampleBankFlat::releaseBlock()
{
    if (precacheBlock == nullptr)
        return;
    // The block goes back to where loadPrecache got it: the pool if there is one, otherwise the C
    // heap. The two must not be mixed.
    if (SampleMemoryPool* memory = getSampleResources().sampleMemoryPool)
        memory->release(precacheBlock);
    else
        std::free(precacheBlock);
    // Clearing the pointer makes a second call harmless, such as the destructor's after a failed
    // load.
    precacheBlock = nullptr;
    precacheSize = 0;
}

void SampleBankFlat::setSections(uint64_t precacheOffset, uint64_t precacheBytes, std::vector<uint64_t> chunkOffsets)
{
    // isValidBank and loadPrecache read these values, so a single-file bank needs them set before
    // either is called.
    precacheSectionOffset = precacheOffset;
    precacheSectionSize = precacheBytes;
    pcmChunkOffsets = std::move(chunkOffsets);
}

bool SampleBankFlat::isValidBank() const
{
    if (root == nullptr || multiSampleObjects.empty() || sampleObjects.empty())
        return false;
    for (const SampleFlat& sample : sampleObjects)
    {
        // A sample that refers to another has no format of its own to check.
        if (!sample.hasOwnData())
            continue;
        const SampleDataSourceBase* source = sample.getDataSource();
        if ((source->getChannels() != 1 && source->getChannels() != 2) || source->getBytesPerSample() == 0)
            return false;
    }
    // An offset of 0 counts as missing here, in line with getPcmChunkOffset, which returns 0 for
    // an index it does not know.
    if (singleFile)
        return precacheSectionOffset != 0 && precacheSectionSize != 0 && !pcmChunkOffsets.empty()
               && std::find(pcmChunkOffsets.begin(), pcmChunkOffsets.end(), 0) == pcmChunkOffsets.end();
    // With separate files, each index up to the highest one used must exist on disk, including
    // indices that no sample names.
    for (int32_t i = 0; i < getPcmFileCount(); ++i)
        if (!isRegularFile(dataFilePath(static_cast<uint32_t>(i))))
            return false;
    return true;
}

std::string SampleBankFlat::getName() const
{
    return root != nullptr && root->bankName() != nullptr ? root->bankName()->str() : std::string();
}

MultiSampleBase* SampleBankFlat::getMultiSample(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= multiSampleObjects.size())
        return nullptr;
    // The pointer leads into the bank's own list: the caller does not own it, and it ends with the
    // bank.
    return const_cast<MultiSampleFlat*>(&multiSampleObjects[static_cast<size_t>(index)]);
}

SampleBase* SampleBankFlat::getSample(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= sampleObjects.size())
        return nullptr;
    return const_cast<SampleFlat*>(&sampleObjects[static_cast<size_t>(index)]);
}

uint64_t SampleBankFlat::getPcmChunkOffset(int32_t fileIndex) const
{
    if (!singleFile || fileIndex < 0 || static_cast<size_t>(fileIndex) >= pcmChunkOffsets.size())
        return 0;
    return pcmChunkOffsets[static_cast<size_t>(fileIndex)];
}

void SampleBankFlat::makeStartCaches(SampleFlat& sample, uint8_t* block, int64_t blockSize)
{
    const Flat::SampleData* data = sample.getTable()->data_as_SampleData();
    const auto* entries = data != nullptr ? data->startCaches() : nullptr;
    if (entries == nullptr)
        return;
    // Each entry covers firstByte to lastByte inclusive, plus a margin that may be read past the
    // end. For bytes 0 to 99 the block must hold 100 + readPastBytes from the entry's offset. The
    // sums are 64-bit, so large stored values cannot wrap around and pass the test.
    for (const Flat::StartCacheEntry* entry : *entries)
    {
        const int32_t first = entry->firstByte();
        const int32_t last = entry->lastByte();
        const int64_t length = static_cast<int64_t>(last) - first + 1 + SampleStartCache::readPastBytes;
        const bool inBlock = block != nullptr && first >= 0 && first <= last
                             && static_cast<int64_t>(entry->precacheOffset()) + length <= blockSize;
        // An entry that does not fit wholly in the block is still registered, but with a null
        // pointer.
        sample.getOwnData().addStartCache(first, last, inBlock ? block + entry->precacheOffset() : nullptr);
    }
}

bool SampleBankFlat::loadPrecache(ProgressItem* progress, const std::atomic<bool>& cancel)
{
    // The start-up preload and a load the library asked for may meet here.
    std::lock_guard<std::mutex> guard(precacheLock);
    // A caller that waited for another's load returns true here without reading again. A bank
    // without valid metadata returns false.
    if (root == nullptr || precacheLoaded)
        return precacheLoaded;
    BinaryFileRead file;
    if (!file.open(dataFilePath(precacheFileIndex)))
        return false;
    // Positions count from the start of the precache section. The size is the 4-byte word at 60,
    // and the data follows at 64.
    const int64_t base = static_cast<int64_t>(precacheSectionOffset);
    unsigned char word[4] = {};
    if (!file.seek(base + 60, 0) || !file.read(word, 4))
        return false;
    int32_t size = 0;
    // memcpy avoids an unaligned access; the word is taken in the host's byte order.
    std::memcpy(&size, word, 4);
    // The size word comes from storage: beyond what the file holds it counts as 0.
    const int64_t available = (singleFile ? static_cast<int64_t>(precacheSectionSize) : file.getSize() - base) - 64;
    // A section of 1064 bytes leaves 1000 for data: a size of 1000 is accepted and 1001 becomes 0.
    // With 0 the load still succeeds, and the caches are made without a block.
    if (size < 0 || size > available)
        size = 0;

    SampleMemoryPool* memory = getSampleResources().sampleMemoryPool;
    {
        // precacheLock is already held when the context's write lock is taken, and this order must
        // be kept. The write lock covers only the allocation, so the long file read below does not
        // hold it throughout.
        Context::WriteLock lock(context);
        if (size > 0)
            precacheBlock = static_cast<uint8_t*>(memory != nullptr ? memory->allocate(static_cast<size_t>(size), 4)
                                                                     : std::malloc(static_cast<size_t>(size)));
        if (size > 0 && precacheBlock == nullptr)
            return false;
        precacheSize = size;
    }
    if (size > 0)
    {
        const bool read = file.seek(base + 64, 0)
                          && file.readInChunks(precacheBlock, size,
                                               [this, progress](int32_t bytes) {
                                                   if (progress == nullptr)
                                                       return;
                                                   // The write lock is taken anew for each progress
                                                   // step, leaving room for others between chunks.
                                                   Context::WriteLock lock(context);
                                                   progress->addDone(bytes);
                                               },
                                               &cancel);
        if (!read)
        {
            // The block is dropped and precacheLoaded stays false, so a later call starts from the
            // beginning.
            Context::WriteLock lock(context);
            releaseBlock();
            return false;
        }
    }
    // The caches are attached only once the block is completely read, and under the write lock.
    // The flag is set last, after every sample with its own data has been handled.
    Context::WriteLock lock(context);
    for (SampleFlat& sample : sampleObjects)
        if (sample.hasOwnData())
            makeStartCaches(sample, precacheBlock, precacheSize);
    precacheLoaded = true;
    return true;
}

} // namespace Calypter
