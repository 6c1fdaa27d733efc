#pragma once

#include <Poco/UUID.h>

#include <cstdint>

namespace Calypter
{

class Context;

/** The sample banks of one engine context: the sample collections on storage
    opened as banks, and the sizes that the sound library and the product plan
    sample memory with.

    For now the manager opens no bank; it answers the size questions from the
    collection folders on storage. The bank table, the scan of the installed
    collections and the loading of sample data are still to come.

    Threads: the size questions touch only files and may be asked on any
    thread. */
class SampleBankManager
{
public:
    /** context: the owning engine context (not owned; may be null in tests). */
    explicit SampleBankManager(Context* context);
    virtual ~SampleBankManager();

    SampleBankManager(const SampleBankManager&) = delete;
    SampleBankManager& operator=(const SampleBankManager&) = delete;

    Context* getContext() const { return context; }

    /** The bytes of every regular file in the collection's folder on storage
        (<Collections>/<storage-type folder>/<BB>-<CCCC>) and its sub-folders;
        links are not followed. A file named as the collection's precache file
        (storage type 4, object index 0xFFFFFFFE) gives preloadSize the signed
        32-bit little-endian value at its offset 60, or 0 when that cannot be
        read; when several match, the last one listed wins. Without such a
        file preloadSize keeps its value. A missing or unreadable folder, or
        no storage root, gives 0. Never throws. */
    static int64_t getCollectionFolderSize(const Poco::UUID& collection, int32_t& preloadSize);

    /** Bytes of sample memory that the collection's precache takes when its
        bank is open; 0 when no bank of the collection is open. */
    int32_t getCollectionPreloadSize(const Poco::UUID& collection);

    /** Offset of the precache size word in a precache file. */
    static constexpr int64_t precacheSizeOffset = 60;

private:
    Context* context;
};

} // namespace Calypter
