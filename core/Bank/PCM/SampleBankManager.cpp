/*
 * Keeps the table of open sample banks, opens them from metadata files or single bank files, and
 * closes them without pulling data from under work that is still queued. Opening reads and
 * verifies the metadata, builds a SampleBankFlat and ends in registerBank, which stores it in
 * `banks` under bankLock. Each change of `banks` publishes a new read-only table, which findBank
 * and findMultiSample read without that lock. Closing takes the entry out, tells the listeners,
 * hands the reference to `retired` until earlier edit jobs have run, and tells the listeners
 * again. Longer work such as preloading walks the copy made by holdBanks, whose shared references
 * keep the banks alive.
 */
#include "Bank/PCM/SampleBankManager.h"

#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankMetadata.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleMemoryPool.h"
#include "Bank/PCM/SampleResources.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Context/Context.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibraryBase.h"
#include "FileSystem/FileSystem.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/ProgressItem.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/StoredFile.h"
#include "Thread/TimingProbe.h"
#include "Utility/BinaryFileRead.h"
#include "Utility/ObjectUuid.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace Calypter
{
namespace
{

// The name of the collection's precache file from its 14th character on:
// every character that does not depend on the vendor.
std::string precacheNameSuffix(const Poco::UUID& collection)
{
    UuidBytes bytes = uuidByteArray(collection);
    UuidBytes file{};
    for (int i = 0; i < 4; ++i)
        file[static_cast<std::size_t>(i)] = BuiltInUuid::makerWord[i];
    file[BuiltInUuid::storageTypeByte] = BuiltInUuid::storageTypeMonolithicPcm;
    file[BuiltInUuid::collectionIndexByte] = bytes[BuiltInUuid::collectionIndexByte];
    file[BuiltInUuid::collectionIndexByte + 1] = bytes[BuiltInUuid::collectionIndexByte + 1];
    // Written low byte first, so the four bytes in the UUID are FE FF FF FF.
    const uint32_t precacheIndex = 0xFFFFFFFEu;
    for (int i = 0; i < 4; ++i)
        file[static_cast<std::size_t>(BuiltInUuid::objectIndexByte + i)] =
            static_cast<unsigned char>(precacheIndex >> (8 * i));
    // A UUID's text has 36 characters; cutting at 13 leaves 23, starting with the hyphen before
    // the third group. The vendor byte stays zero in `file`, which does no harm because its
    // characters are in the part cut off.
    return uuidFromByteArray(file).toString().substr(13);
}

// The length is tested first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads a 32-bit word stored low byte first: the bytes 00 00 10 00 give 0x100000, or 1048576. A
// file that can't be opened, positioned or read gives 0. A word with its top bit set comes back
// negative, which precacheSizeOf turns into 0.
int32_t readPrecacheSize(const std::string& path)
{
    BinaryFileRead file;
    unsigned char word[4];
    if (!file.open(path) || !file.seek(SampleBankManager::precacheSizeOffset, 0) || !file.read(word, sizeof word))
        return 0;
    const uint32_t value = static_cast<uint32_t>(word[0]) | (static_cast<uint32_t>(word[1]) << 8) |
                           (static_cast<uint32_t>(word[2]) << 16) | (static_cast<uint32_t>(word[3]) << 24);
    return static_cast<int32_t>(value);
}

// Adds to `total`, so the caller must start it at 0. `preloadSize` is written only when a file
// name ends with the suffix and otherwise keeps the caller's value; with several matches the last
// one visited counts. Folders add only the files inside them.
void sumFiles(const std::vector<FileSystemBase::FileNode>& nodes, const std::string& precacheSuffix, int64_t& total,
              int32_t& preloadSize)
{
    for (const FileSystemBase::FileNode& node : nodes)
    {
        if (node.isFolder)
        {
            sumFiles(node.children, precacheSuffix, total, preloadSize);
            continue;
        }
        total += node.sizeBytes;
        if (endsWith(node.name, precacheSuffix))
            preloadSize = readPrecacheSize(node.name);
    }
}

} // namespace

// A null owner is accepted: the resources then come from the empty roles. `published` starts as an
// empty table, not a null pointer, because the lookups dereference it without a check.
SampleBankManager::SampleBankManager(Context* owner)
    : context(owner), edits(owner != nullptr ? owner->get<EditResources>() : Context::emptyRole<EditResources>()),
      samples(owner != nullptr ? owner->get<SampleResources>() : Context::emptyRole<SampleResources>()),
      productParts(ProductResources::of(owner)), published(std::make_shared<const Published>()),
      retired(std::make_shared<RetiredBanks>())
{
}

SampleBankManager::~SampleBankManager()
{
    Table closing;
    {
        std::lock_guard<std::recursive_mutex> guard(bankLock);
        // Lookups don't take the bank lock, so they must be given an empty table before the banks
        // behind the raw pointers go.
        std::atomic_store(&published, std::make_shared<const Published>());
        closing.swap(banks);
    }
    // The banks release their start caches, which takes the load-status lock,
    // after the bank lock is let go.
    closing.clear();
    // Drops banks whose queued release has not run yet. Such a job holds its own reference to
    // `retired`, so it can still run later and then finds no ticket.
    retired->releaseAll();
}

// --- Start-up ----------------------------------------------------------------------

void SampleBankManager::initialize()
{
    const TimingProbe probe("SampleBankManager::Initialize");
    FileSystem& files = FileSystem::getInstance();
    const Poco::Path collections = files.getCollectionsPath();
    if (collections.toString().empty())
        return;
    // The collections path names a file: as a folder first, or "Sample" lands above it.
    Poco::Path folder(collections);
    folder.makeDirectory();
    // The result is not used: start-up goes on after a failed scan, and banks registered before
    // the failure stay open.
    scanCollectionFolder(folder.pushDirectory("Sample"));
}

bool SampleBankManager::scanCollectionFolder(const Poco::Path& folder)
{
    namespace fs = std::filesystem;
    // The lock is recursive because openCollectionMetadataFile takes it again for each file.
    std::lock_guard<std::recursive_mutex> guard(bankLock);
    std::error_code error;
    // Links to folders are not followed (the default of the iterator).
    fs::recursive_directory_iterator entries(folder.toString(), error);
    if (error)
        return false;
    for (; entries != fs::recursive_directory_iterator(); entries.increment(error))
    {
        if (error)
            return false;
        const std::string name = entries->path().filename().string();
        std::error_code statusError;
        // Accepts names of the form xxxxxxxx-xxxx-xxxx-0001-xxxxffffffff: characters 19 to 23 are
        // the fourth group with its hyphen, and 28 to 35 are the last eight digits. The length
        // must be tested first, since compare throws when its start lies beyond the end. The
        // error-code form of is_regular_file makes an unreadable entry count as no match instead
        // of throwing.
        if (name.size() != 36 || name.compare(19, 5, "0001-") != 0 || name.compare(28, 8, "ffffffff") != 0
            || !entries->is_regular_file(statusError))
            continue;
        try
        {
            // The result is ignored on purpose of the loop: a file without verified metadata or a
            // valid bank is passed over and the scan goes on. Only an exception ends it early.
            openCollectionMetadataFile(Poco::Path(entries->path().string()));
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
    // An iterator that reports an error becomes the end iterator, so the loop can also end with
    // `error` set.
    return !error;
}

// Returns an empty buffer on failure, which callers test with empty(). The size limits are checked
// before the allocation, so a huge file can't demand a buffer of its own size, and only bytes that
// passed verification are handed on.
std::vector<uint8_t> SampleBankManager::loadBankMetadata(const std::string& path)
{
    BinaryFileRead file;
    if (!file.open(path) || file.getSize() < 8 || file.getSize() > maxMetadataBytes)
        return {};
    std::vector<uint8_t> buffer(static_cast<size_t>(file.getSize()));
    if (!file.read(buffer.data(), buffer.size()) || !SampleBankMetadata::verify(buffer.data(), buffer.size()))
        return {};
    return buffer;
}

// Returns null only when the metadata can't be loaded. A bank that is returned has not been
// checked with isValidBank; openCollectionMetadataFile does that. The bank is given the file's
// parent folder, where its data files are looked up.
std::unique_ptr<SampleBankFlat> SampleBankManager::openBankFile(const Poco::Path& path)
{
    std::lock_guard<std::recursive_mutex> guard(bankLock);
    std::vector<uint8_t> metadata = loadBankMetadata(path.toString());
    if (metadata.empty())
        return nullptr;
    // All three conditions must hold: the product preloads, the collection is marked, and the
    // precache file exists. Otherwise the start caches are made lazily, and preloadBanks later
    // skips the bank. A failed existence query counts as no file.
    const SampleBankFlat::PreloadDecision preload = [this](const SampleBankFlat& bank) {
        const std::string precache = bank.dataFilePath(SampleBankBase::precacheFileIndex);
        std::error_code error;
        return productPreloads() && isMarkedForPreload(bank.getCollectionUuid())
               && std::filesystem::exists(precache, error);
    };
    return std::make_unique<SampleBankFlat>(context, std::move(metadata), path.parent().toString(), false, preload);
}

// Walks the file in order: a 4-byte magic, then length-prefixed sections for the file info, the
// metadata, the precache and each PCM item. `layout` is reset at the start and filled only if
// everything succeeds, so a failure leaves no partial offsets. The object info payload is checked
// in the file info, but its sections are not located.
bool SampleBankManager::readBankFileLayout(const std::string& path, BankFileLayout& layout)
{
    layout = BankFileLayout();
    BinaryFileRead file;
    if (!file.open(path))
        return false;
    const int64_t size = file.getSize();
    // A length-prefixed section at the file's position: its offset and size.
    const auto section = [&file, size](uint64_t& offset, uint64_t& length) {
        unsigned char word[4];
        if (!file.read(word, 4))
            return false;
        // Read as a signed number, so a length with its top bit set becomes negative and is
        // refused below.
        const int64_t value = static_cast<int32_t>(static_cast<uint32_t>(word[0]) | (uint32_t{word[1]} << 8)
                                                   | (uint32_t{word[2]} << 16) | (uint32_t{word[3]} << 24));
        const int64_t position = file.getPosition();
        // Comparing with the bytes left, rather than adding to the position, avoids overflow. In a
        // 100-byte file at position 24, a length of 76 fits and 77 is refused. The seek leaves the
        // file at the next section's length word.
        if (value < 0 || position < 0 || value > size - position || !file.seek(position + value, 0))
            return false;
        offset = static_cast<uint64_t>(position);
        length = static_cast<uint64_t>(value);
        return true;
    };
    char magic[4];
    uint64_t infoOffset = 0;
    uint64_t infoSize = 0;
    if (!file.read(magic, 4) || std::memcmp(magic, FileInfo::magic, 4) != 0 || !section(infoOffset, infoSize))
        return false;
    std::string infoBytes(static_cast<size_t>(infoSize), '\0');
    ZarvProtocolMessage::FileInfo info;
    // section() has already skipped the info, so go back to read it. Reading exactly its size
    // leaves the position at the metadata's length word, where the next section() call must start.
    if (!file.seek(static_cast<int64_t>(infoOffset), 0) || !file.read(infoBytes.data(), infoBytes.size())
        || !info.ParseFromString(infoBytes) || info.zarv_file_version() != FileInfo::currentVersion
        || (info.payload_info_size() != 4 && info.payload_info_size() != 5)
        || !FileInfo::checkStoredPayload(info, 0, "Metadata", 1, 1)
        || !FileInfo::checkStoredPayload(info, 1, "Precache", 1, 1)
        || !FileInfo::checkStoredPayload(info, 2, "PCM", 1, 2)
        || !FileInfo::checkStoredPayload(info, 3, objectInfoPayloadType, 1, 2))
        return false;
    BankFileLayout read;
    // The sections can only be found in file order, since each call starts where the last one
    // ended; && keeps that order and stops at the first failure.
    bool ok = section(read.metadataOffset, read.metadataSize) && section(read.precacheOffset, read.precacheSize);
    for (int32_t i = 0; ok && i < info.payload_info(2).num_items(); ++i)
    {
        uint64_t offset = 0;
        uint64_t length = 0;
        ok = section(offset, length);
        // A failed section adds zeros here, but `read` is then dropped as a whole.
        read.pcmOffsets.push_back(offset);
        read.pcmSizes.push_back(length);
    }
    if (ok)
        layout = std::move(read);
    return ok;
}

// Returns a pointer that the table owns: it stays usable only until the bank is closed or another
// bank is registered under the same key. Null means that the layout, the metadata or the bank was
// refused, and then nothing is registered.
SampleBankBase* SampleBankManager::openSingleFileBank(const std::string& path, uint16_t collectionIndex,
                                                      uint8_t bankId)
{
    BankFileLayout layout;
    if (!readBankFileLayout(path, layout) || layout.metadataSize < 8
        || layout.metadataSize > static_cast<uint64_t>(maxMetadataBytes))
        return nullptr;
    BinaryFileRead file;
    std::vector<uint8_t> metadata(static_cast<size_t>(layout.metadataSize));
    if (!file.open(path) || !file.seek(static_cast<int64_t>(layout.metadataOffset), 0)
        || !file.read(metadata.data(), metadata.size()) || !SampleBankMetadata::verify(metadata.data(), metadata.size()))
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(bankLock);
    // An empty preload decision means that the start caches load lazily. The path is the bank file
    // itself, not a folder.
    auto bank = std::make_unique<SampleBankFlat>(context, std::move(metadata), path, true, nullptr);
    // Must come before isValidBank, which in single-file mode requires the section offsets to be
    // set.
    bank->setSections(layout.precacheOffset, layout.precacheSize, layout.pcmOffsets);
    if (!bank->isValidBank())
        return nullptr;
    bank->assignCollection(bankId, collectionIndex);
    // Taken before the move, after which `bank` is empty.
    SampleBankBase* opened = bank.get();
    registerBank((int32_t{bankId} << 16) | collectionIndex, std::move(bank));
    return opened;
}

// Builds the collection's built-in UUID and lets the local library turn it into the metadata
// file's path. Without a local library nothing is opened.
bool SampleBankManager::openCollection(uint16_t collectionIndex, uint8_t bankId)
{
    SoundLibraryBase* library = SoundLibraryBase::getLocal();
    if (library == nullptr)
        return false;
    const Poco::UUID collection = uuidFromByteArray(builtInUuidBytes(
        bankId, BuiltInUuid::storageTypeCollection, collectionIndex, BuiltInUuid::collectionObjectIndex));
    return openCollectionMetadataFile(library->classifyObjectUuid(collection));
}

bool SampleBankManager::openCollectionMetadataFile(const Poco::Path& path)
{
    std::lock_guard<std::recursive_mutex> guard(bankLock);
    std::unique_ptr<SampleBankFlat> bank = openBankFile(path);
    if (bank == nullptr || !bank->isValidBank())
        return false;
    // The key is read first because `bank` is moved away in the next call.
    const int32_t key = keyOf(bank->getCollectionUuid());
    registerBank(key, std::move(bank));
    return true;
}

// --- Table -------------------------------------------------------------------------

int32_t SampleBankManager::keyOf(const Poco::UUID& collection)
{
    // Vendor byte in bits 16 to 23, collection index in the low 16 bits. Vendor 2 with index bytes
    // 05 01 gives index 0x0105 and key 0x20105. The other bytes are ignored, so objects of one
    // collection share its key.
    const UuidBytes bytes = uuidByteArray(collection);
    const int32_t index =
        bytes[BuiltInUuid::collectionIndexByte] | (bytes[BuiltInUuid::collectionIndexByte + 1] << 8);
    return (static_cast<int32_t>(bytes[BuiltInUuid::vendorByte]) << 16) | index;
}

Poco::UUID SampleBankManager::collectionUuidOfKey(int32_t key)
{
    // Undoes keyOf for the vendor and the index: key 0x20105 gives vendor 2 and index 0x0105. The
    // remaining bytes are those of a collection's UUID, so the UUID of another kind of object does
    // not come back unchanged.
    return uuidFromByteArray(builtInUuidBytes(static_cast<uint8_t>((key >> 16) & 0xFF),
                                              BuiltInUuid::storageTypeCollection, static_cast<uint16_t>(key & 0xFFFF),
                                              BuiltInUuid::collectionObjectIndex));
}

void SampleBankManager::publish()
{
    // Call with bankLock held, since it reads `banks`. A new table replaces the old one instead of
    // changing it, so a reader that has already loaded the old one can finish its search. The
    // table holds raw pointers and keeps no bank alive.
    auto table = std::make_shared<Published>();
    for (const auto& entry : banks)
        table->emplace(entry.first, entry.second.get());
    std::atomic_store(&published, std::shared_ptr<const Published>(std::move(table)));
}

void SampleBankManager::registerBank(int32_t key, std::unique_ptr<SampleBankBase> bank)
{
    if (!bank)
        return;
    // A bank of the key closes first, told to the listeners outside the bank
    // lock; another thread may register the key meanwhile, so look again.
    for (;;)
    {
        std::shared_ptr<SampleBankBase> previous;
        {
            std::lock_guard<std::recursive_mutex> guard(bankLock);
            const auto found = banks.find(key);
            if (found == banks.end())
            {
                // `bank` is moved only on this path, which returns, so a further turn of the loop
                // still owns it.
                banks[key] = std::shared_ptr<SampleBankBase>(std::move(bank));
                publish();
                return;
            }
            previous = takeOut(found);
        }
        closeTakenBank(key, std::move(previous));
    }
}

void SampleBankManager::closeBank(int32_t key)
{
    std::shared_ptr<SampleBankBase> bank;
    {
        std::lock_guard<std::recursive_mutex> guard(bankLock);
        const auto found = banks.find(key);
        if (found == banks.end())
            return;
        // Whoever takes the entry out does the closing, so two calls for the same key can't both
        // close the same bank.
        bank = takeOut(found);
    }
    closeTakenBank(key, std::move(bank));
}

// Call with bankLock held; `entry` is invalid afterwards. Once published, new lookups miss the
// bank, while the returned reference keeps it alive for those that found it before.
std::shared_ptr<SampleBankBase> SampleBankManager::takeOut(Table::iterator entry)
{
    std::shared_ptr<SampleBankBase> bank = std::move(entry->second);
    banks.erase(entry);
    publish();
    return bank;
}

void SampleBankManager::closeTakenBank(int32_t key, std::shared_ptr<SampleBankBase> bank)
{
    // The voices stop: the start-cache jobs they posted name the bank's data sources.
    notify(true, key);
    EditTransactionFifoSet* queues = edits.editTransactionFifoSet;
    if (queues == nullptr)
    {
        bank.reset();
        notify(false, key);
        return;
    }
    // From here `retired` holds the reference, and the ticket is the only way this method refers
    // to the bank.
    const uint64_t ticket = retired->keep(std::move(bank));
    // The job captures `retired` and not the manager, so it can still run after the manager is
    // gone.
    queues->postAfterQueued([banks = retired, ticket] { banks->release(ticket); });
    // The edit thread runs the jobs under the write lock: its holder and the
    // edit thread itself leave the bank to it. Without one the jobs run here.
    // Others wait a while, so that the bank is gone when they go on; the
    // edit thread lets it go however long it takes.
    if (!context->hasEditTransactionThread())
        queues->drainAllUnlessDraining();
    else if (!context->getLock().isLockedByCurrentThread() && !context->isEditTransactionThread())
        for (int waited = 0; waited < closeWaitMs && !retired->waitReleased(ticket, 100); waited += 100)
            if (!context->hasEditTransactionThread())
                queues->drainAllUnlessDraining();
    // Told in every case, even when the wait ran out and `retired` still holds the bank.
    notify(false, key);
}

// Tickets count upwards and are not reused, so a late release can't hit another bank.
uint64_t SampleBankManager::RetiredBanks::keep(std::shared_ptr<SampleBankBase> bank)
{
    std::lock_guard<std::mutex> guard(lock);
    const uint64_t ticket = ++nextTicket;
    banks.emplace(ticket, std::move(bank));
    return ticket;
}

void SampleBankManager::RetiredBanks::release(uint64_t ticket)
{
    std::shared_ptr<SampleBankBase> bank;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = banks.find(ticket);
        if (found == banks.end())
            return;
        // The entry stays in the map with an empty pointer while the bank is destroyed. Erasing it
        // now would let waitReleased report the bank gone too early.
        bank = std::move(found->second);
    }
    // Its start caches take the load-status lock as they go.
    bank.reset();
    std::lock_guard<std::mutex> guard(lock);
    // Erased by ticket and not through `found`, because releaseAll may have emptied the map while
    // the lock was free.
    banks.erase(ticket);
    released.notify_all();
}

// True once the ticket is no longer in the map, which includes a ticket already released before
// the call; false when the time runs out. The condition is tested again after each wake-up, since
// release wakes the waiters for any ticket.
bool SampleBankManager::RetiredBanks::waitReleased(uint64_t ticket, int waitMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return released.wait_for(guard, std::chrono::milliseconds(waitMs),
                             [&] { return banks.find(ticket) == banks.end(); });
}

void SampleBankManager::RetiredBanks::releaseAll()
{
    std::map<uint64_t, std::shared_ptr<SampleBankBase>> going;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Swapped out under the lock and destroyed after it, so no bank's destructor runs while
        // `lock` is held.
        going.swap(banks);
    }
    going.clear();
    std::lock_guard<std::mutex> guard(lock);
    released.notify_all();
}

// Searches the table published last, without bankLock. The result is a raw pointer that this call
// does not keep alive: a caller that needs it for longer must prevent the close, as
// getCollectionPreloadSize does by holding bankLock.
SampleBankBase* SampleBankManager::findBank(const Poco::UUID& uuid) const
{
    const std::shared_ptr<const Published> table = std::atomic_load(&published);
    const auto found = table->find(keyOf(collectionUuidOf(uuid)));
    return found != table->end() ? found->second : nullptr;
}

MultiSampleBase* SampleBankManager::findMultiSample(const Poco::UUID& uuid) const
{
    const Poco::UUID resolved = collectionUuidOf(uuid);
    const std::shared_ptr<const Published> table = std::atomic_load(&published);
    const auto found = table->find(keyOf(resolved));
    if (found == table->end())
        return nullptr;
    // The index comes from the resolved UUID, not from the one passed in, which may be a stored
    // object that merely refers to the multisample.
    const uint32_t index = builtInObjectIndex(uuidByteArray(resolved));
    // A larger index, such as 0x80000000, would turn negative in the cast.
    if (index > static_cast<uint32_t>(INT32_MAX))
        return nullptr;
    return found->second->getMultiSample(static_cast<int32_t>(index));
}

Poco::UUID SampleBankManager::collectionUuidOf(const Poco::UUID& uuid)
{
    // Tested before the library is fetched, so built-in objects need neither library nor database.
    if (isBuiltInObjectUuid(uuid))
        return uuid;
    SoundLibraryBase* library = SoundLibraryBase::getLocal();
    return collectionUuidOf(uuid, library != nullptr ? library->getDatabase() : nullptr);
}

Poco::UUID SampleBankManager::collectionUuidOf(const Poco::UUID& uuid, SoundDatabase* database)
{
    if (isBuiltInObjectUuid(uuid))
        return uuid;
    UuidBytes maker{};
    std::copy(std::begin(BuiltInUuid::makerWord), std::end(BuiltInUuid::makerWord), maker.begin());
    SoundDatabase::Record record;
    // Only a record with exactly one reference is resolved. Without a database, a record or a
    // single reference, the result is a UUID with just the maker word set and zeros elsewhere.
    if (database == nullptr || !database->selectRecordByUuid(uuid, record) || record.info().reference_uuid_size() != 1)
        return uuidFromByteArray(maker);
    Poco::UUID reference;
    // A stored reference is exactly 16 bytes.
    return uuidFromBytes(record.info().reference_uuid(0), reference) ? reference : uuidFromByteArray(maker);
}

int32_t SampleBankManager::applyDeferredReleases()
{
    int32_t count = 0;
    // Walks held copies, so bankLock is free while the data sources do their work.
    for (const auto& entry : holdBanks())
        for (int32_t i = 0; i < entry.second->getNumSamples(); ++i)
            if (const SampleBase* sample = entry.second->getSample(i))
                if (SampleDataSourceBase* source = sample->getDataSource())
                    count += source->applyDeferredStartCacheReleases();
    return count;
}

std::vector<int32_t> SampleBankManager::getKeys() const
{
    std::lock_guard<std::recursive_mutex> guard(bankLock);
    std::vector<int32_t> keys;
    for (const auto& entry : banks)
        keys.push_back(entry.first);
    return keys;
}

int32_t SampleBankManager::countSamples() const
{
    std::lock_guard<std::recursive_mutex> guard(bankLock);
    int32_t count = 0;
    for (const auto& entry : banks)
        count += entry.second->getNumSamples();
    return count;
}

// Copies the shared references under the lock. A bank closed meanwhile stays usable through the
// copy, and it may be destroyed when the caller lets the copy go.
std::vector<std::pair<int32_t, std::shared_ptr<SampleBankBase>>> SampleBankManager::holdBanks() const
{
    std::lock_guard<std::recursive_mutex> guard(bankLock);
    return {banks.begin(), banks.end()};
}

// --- Listeners ---------------------------------------------------------------------

void SampleBankManager::addListener(Listener* listener)
{
    // Null and listeners already in the list are ignored, so one removeListener undoes any number
    // of adds.
    std::lock_guard<std::mutex> guard(listenerLock);
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void SampleBankManager::removeListener(Listener* listener)
{
    std::lock_guard<std::mutex> guard(listenerLock);
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found == listeners.end())
        return;
    // While a notification runs, erasing would shift the entries and make its index skip a
    // listener. The slot is emptied instead, and the last notification to finish removes it.
    if (notifyDepth == 0)
        listeners.erase(found);
    else
    {
        *found = nullptr;
        hasNullEntries = true;
    }
}

// The lock is let go around each callback, so a listener may add or remove listeners or close
// another bank, which notifies again from inside. notifyDepth counts these overlapping rounds.
void SampleBankManager::notify(bool willClose, int32_t key)
{
    const Poco::UUID collection = collectionUuidOfKey(key);
    std::unique_lock<std::mutex> guard(listenerLock);
    ++notifyDepth;
    // Fixed at the start: listeners added during the round are not called in it. The list can't
    // shrink while notifyDepth is above 0, so each index below `count` stays valid.
    const size_t count = listeners.size();
    for (size_t i = 0; i < count; ++i)
    {
        // Read again under the lock on each turn, since a callback may have emptied the slot or
        // made the vector reallocate.
        Listener* listener = listeners[i];
        if (listener == nullptr)
            continue;
        guard.unlock();
        if (willClose)
            listener->sampleBankWillClose(*this, collection);
        else
            listener->sampleBankRemoved(*this, collection);
        guard.lock();
    }
    // Only the outermost or last round compacts the list; an earlier one would move entries under
    // a loop still running.
    if (--notifyDepth == 0 && hasNullEntries)
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), nullptr), listeners.end());
        hasNullEntries = false;
    }
}

// --- PCM files and memory ----------------------------------------------------------

bool SampleBankManager::productPreloads() const
{
    const ProductSoundData* product = productParts.soundData;
    // Without a product, preloading counts as switched on.
    return product == nullptr || product->preloadsSampleCollections();
}

bool SampleBankManager::isMarkedForPreload(const Poco::UUID& collection)
{
    SoundLibraryBase* library = SoundLibraryBase::getLocal();
    if (library == nullptr)
        return false;
    const SoundLibraryBase::SampleCollectionTable table = library->getSampleCollections();
    const auto found = table.find(collection);
    return found != table.end() && found->second.preload;
}

// Accepts null, for which the cast gives null; loadCollection relies on this when no bank is open.
// Single-file banks give false even when their caches are lazy, so they go on to loadPrecache.
bool SampleBankManager::hasLazyFolderCaches(const SampleBankBase* bank)
{
    const auto* flat = dynamic_cast<const SampleBankFlat*>(bank);
    return flat != nullptr && flat->hasLazyStartCaches() && !flat->isSingleFile();
}

// The result lies between 0 and 0x7FFFFFFF: a larger section is cut to that limit, and a negative
// size word becomes 0. For a folder bank each call reads the word from the file again.
int32_t SampleBankManager::precacheSizeOf(const SampleBankBase& bank)
{
    if (bank.isSingleFile())
    {
        const auto* flat = dynamic_cast<const SampleBankFlat*>(&bank);
        const uint64_t size = flat != nullptr ? flat->getPrecacheSectionSize() : 0;
        return size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
    }
    const int32_t size = readPrecacheSize(bank.dataFilePath(SampleBankBase::precacheFileIndex));
    return size > 0 ? size : 0;
}

void SampleBankManager::openAllPcmFiles(ProgressItem* progress, int32_t bytesPerFile, const std::atomic<bool>& cancel)
{
    const TimingProbe probe("SampleBankManager::OpenAllPcmFiles");
    for (const auto& entry : holdBanks())
    {
        int32_t opened = 0;
        {
            // Descriptors open under the bank lock; progress waits for the
            // write lock only once the bank lock is let go.
            std::lock_guard<std::recursive_mutex> guard(bankLock);
            for (int32_t i = 0; i < entry.second->getPcmFileCount() && !cancel.load(); ++i, ++opened)
                entry.second->openDataFile(i);
        }
        if (progress != nullptr && opened > 0)
        {
            Context::WriteLock lock(context);
            // Multiplied in 64 bits and then limited: 3000 files of 1000000 bytes make 3000000000,
            // which is passed on as 2147483647. `opened` counts the files tried, whatever
            // openDataFile returned.
            progress->addDone(static_cast<int32_t>(std::min<int64_t>(int64_t{bytesPerFile} * opened, 0x7FFFFFFF)));
        }
        if (cancel.load())
            return;
    }
}

uint32_t SampleBankManager::countPcmFiles() const
{
    std::lock_guard<std::recursive_mutex> guard(bankLock);
    uint32_t count = 0;
    for (const auto& entry : banks)
        count += static_cast<uint32_t>(entry.second->getPcmFileCount());
    return count;
}

void SampleBankManager::preloadBanks(ProgressItem* progress, const std::atomic<bool>& cancel)
{
    if (!productPreloads())
        return;
    for (const auto& entry : holdBanks())
    {
        // Held by reference: a bank closed meanwhile goes once its load ended.
        SampleBankBase& bank = *entry.second;
        // Skips banks already loaded, those whose own lazy caches would only be doubled, and
        // collections not marked for preload.
        if (!bank.isPrecacheLoaded() && !hasLazyFolderCaches(&bank)
            && isMarkedForPreload(collectionUuidOfKey(entry.first)))
            bank.loadPrecache(progress, cancel);
        if (cancel.load())
            return;
    }
}

// The result tells only whether the work was cancelled. It is also true when the product does not
// preload, the collection is not marked, no bank is open or the load failed.
bool SampleBankManager::loadCollection(const Poco::UUID& collection, ProgressItem* progress,
                                       const std::atomic<bool>& cancel)
{
    if (!productPreloads() || !isMarkedForPreload(collection))
        return !cancel.load();
    const auto hold = [this, &collection]
    {
        std::lock_guard<std::recursive_mutex> guard(bankLock);
        const auto found = banks.find(keyOf(collection));
        return found != banks.end() ? found->second : std::shared_ptr<SampleBankBase>();
    };
    std::shared_ptr<SampleBankBase> bank = hold();
    if (hasLazyFolderCaches(bank.get()))
    {
        // Its own caches are loaded instead: they stay as they are, loaded
        // and idle, so nothing that holds them changes.
        std::set<SampleDataSourceBase*> sources;
        // Samples may share a data source; the set makes sure that each one's caches are
        // prefetched once. Cancelling takes effect between samples.
        for (int32_t i = 0; i < bank->getNumSamples() && !cancel.load(); ++i)
            if (SampleBase* sample = bank->getSample(i))
                if (SampleDataSourceBase* source = sample->getDataSource();
                    source != nullptr && sources.insert(source).second)
                    for (int32_t c = 0; c < source->getNumStartCaches(); ++c)
                        source->getStartCache(c).prefetch();
        return !cancel.load();
    }
    // Held: a bank closed meanwhile goes once its load ended.
    if (bank != nullptr && !bank->isPrecacheLoaded() && !cancel.load())
        bank->loadPrecache(progress, cancel);
    return !cancel.load();
}

int32_t SampleBankManager::loadBanksForProduct(Context& context)
{
    const SampleBankManager* manager = context.get<SampleResources>().sampleBankManager;
    if (manager == nullptr)
        return 0;
    // Loads nothing: it reports the bytes still to load, limited to what the signed result can
    // hold.
    return static_cast<int32_t>(std::min<uint32_t>(manager->getPreloadSize(), std::numeric_limits<int32_t>::max()));
}

uint32_t SampleBankManager::getPreloadSize() const
{
    if (!productPreloads())
        return 0;
    uint64_t total = 0;
    for (const auto& entry : holdBanks())
        if (!entry.second->isPrecacheLoaded() && isMarkedForPreload(collectionUuidOfKey(entry.first)))
            total += static_cast<uint64_t>(precacheSizeOf(*entry.second));
    // Summed in 64 bits and limited here, so many large banks give the maximum instead of wrapping
    // to a small number.
    return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

int32_t SampleBankManager::getCollectionPreloadSize(const Poco::UUID& collection)
{
    if (!productPreloads())
        return 0;
    // Held across the lookup and the size query: findBank returns a raw pointer, and closing needs
    // this lock to take the bank out.
    std::lock_guard<std::recursive_mutex> guard(bankLock);
    const SampleBankBase* bank = findBank(collection);
    return bank != nullptr ? precacheSizeOf(*bank) : 0;
}

int32_t SampleBankManager::getFreePcmMemory() const
{
    const bool preloads = productPreloads();
    int64_t sum = 0;
    for (const auto& entry : holdBanks())
        if (!preloads && isMarkedForPreload(collectionUuidOfKey(entry.first)) && entry.second->getBankId() != 2)
            sum += precacheSizeOf(*entry.second);
    const SampleMemoryPool* memory = samples.sampleMemoryPool;
    // Keeps 2000000 bytes back. With a capacity of 100000000 and a sum of 30000000 the result is
    // 68000000. Without a pool the capacity is 0, the difference is negative and the result is 0.
    const int64_t free = (memory != nullptr ? memory->getCapacityBytes() : 0) - (sum + 2000000);
    return free > 0 ? static_cast<int32_t>(free) : 0;
}

// Returns 0 when the path is empty, the listing fails or an exception is thrown. `preloadSize` is
// written only when the folder holds the precache file, so the caller must set it beforehand.
int64_t SampleBankManager::getCollectionFolderSize(const Poco::UUID& collection, int32_t& preloadSize)
{
    try
    {
        FileSystem& files = FileSystem::getInstance();
        const Poco::Path collections = files.getCollectionsPath();
        if (collections.toString().empty())
            return 0;
        std::vector<FileSystemBase::FileNode> nodes;
        if (!files.getFileList(getUuidFolderPath(collections, collection), nodes, true))
            return 0;
        int64_t total = 0;
        sumFiles(nodes, precacheNameSuffix(collection), total, preloadSize);
        return total;
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

} // namespace Calypter
