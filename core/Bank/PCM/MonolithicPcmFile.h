#pragma once

#include "Utility/ObjectUuid.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Calypter
{

class CodedStreamOutput;
class SampleBankBase;

/** Writes one monolithic PCM file of a sample collection: a PCM image (one
    per image index) or the precache file (object index -2). Layout: the
    stored-file magic and FileInfo ("PCM", "padding", "ObjectInfo"), the
    padding length and padding up to offset 60, the 32-bit size word at 60,
    the data section from 64, then the length-prefixed ObjectInfo.

    The file is named by its UUID (maker word, bank id, storage type 4,
    collection index, object index) in the given folder. Every write reports
    failure, and close tells whether everything written reached the file. A
    file object lives for one write operation on one thread.

    With useTemporaryFile, writes go to a temporary file in the same folder,
    which commit renames into place once everything was written; a failed or
    abandoned write removes it and leaves the previous file as it was. */
class MonolithicPcmFile
{
public:
    /** File offset of the size word and of the data with the standard header. */
    static constexpr int64_t sizeWordPosition = 60;
    static constexpr int64_t dataPosition = 64;
    /** The object index of the precache file. */
    static constexpr int32_t precacheObjectIndex = -2;

    /** Builds the UUID and the path; opens nothing. */
    MonolithicPcmFile(const std::string& folder, const std::string& name, uint8_t bankId, uint16_t collectionIndex,
                      int32_t objectIndex, int32_t sizeValue);
    /** Closes as close() does; an uncommitted temporary file is removed. */
    virtual ~MonolithicPcmFile();

    MonolithicPcmFile(const MonolithicPcmFile&) = delete;
    MonolithicPcmFile& operator=(const MonolithicPcmFile&) = delete;

    /** Writes to a temporary file until commit. Before writeHeader. */
    void useTemporaryFile();
    /** Opens the file at offset 0 (created when missing with its folders,
        truncated only with truncate) and writes the header with the size
        word; false when it cannot be opened or written. */
    bool writeHeader(bool truncate);
    /** Opens the file for writing at a file offset, without truncation,
        creating folders; writes nothing. False for an offset beyond the
        32-bit range or when it cannot be opened. */
    bool openAt(int64_t offset);
    /** Appends bytes at the stream's position; false without an open stream
        or on a write error. */
    bool writeRaw(const void* bytes, int32_t length);
    /** Writes the length-prefixed ObjectInfo (uuid, author, collection name)
        at the stream's position; false without a stream or on an error. */
    bool writeObjectInfo();
    /** Adds bytes to the size word's value, to be written at close. */
    void addToSize(int32_t bytes);
    /** Flushes and closes the stream, then rewrites the size word when its
        value changed; true when every write reached the file. */
    bool close();
    /** close, then (with a temporary file) renames it into place; false and
        the temporary file removed when anything failed. */
    bool commit();

    const std::string& getPath() const { return path; }
    const UuidBytes& getUuid() const { return uuid; }
    int32_t getSizeValue() const { return sizeValue; }
    int64_t getSizeWordOffset() const { return sizeWordOffset; }

private:
    bool rewriteSizeWord();
    void removeTemporary();

    const int32_t objectIndex;
    const std::string name;
    UuidBytes uuid{};
    std::string path;
    std::string writePath;
    std::unique_ptr<CodedStreamOutput> stream;
    int64_t sizeWordOffset = sizeWordPosition;
    int32_t sizeValue;
    bool sizeDirty = false;
    bool failed = false;
    bool temporary = false;
};

/** Builds the precache file of a bank in its folder: the bytes first .. last
    + 32 of every start cache of every sample with its own data, in sample
    and cache order, each cache's precache offset set to its start in the
    data section. The 32 look-ahead bytes past the end of a PCM file are
    zeros. Written to a temporary file and renamed into place at the end;
    false (the previous precache file untouched) when the header cannot be
    written, a range cannot be copied in full, or any write fails. */
bool writePrecacheFile(SampleBankBase& bank);

} // namespace Calypter
