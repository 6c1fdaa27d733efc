#pragma once

#include "Database/SoundLibraryBase.h"

#include <Poco/UUID.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace google::protobuf
{
class Message;
} // namespace google::protobuf

namespace Calypter
{

/** The bookkeeping of one import entry-point call of the sound library:
    its options and result, the rows it added and changed, the digests it
    compares files with, and what it leaves to do once its database work is
    committed (notifications, and the files it placed, which a rolled-back
    import takes away again).

    A unit (one file or one buffer) can be undone in the state: beginUnit
    takes a mark, and undoUnit puts back the counters, entries, row sets,
    digests, notices and placed files that the unit added or changed.
    Lives on the entry point's thread for one call. */
class ImportState
{
public:
    using Digest = std::array<uint8_t, 16>;
    using RowIds = SoundLibraryBase::RowIds;

    struct UuidHash
    {
        std::size_t operator()(const Poco::UUID& uuid) const;
    };

    /** A file placed into the library where none lay before; a move names
        the source it came from, so that it can go back. */
    struct PlacedFile
    {
        std::string destination;
        std::string movedFrom;
    };

    ImportState(const SoundLibraryBase::ImportOptions& options, SoundLibraryBase::ImportResult& result);
    ~ImportState();
    ImportState(const ImportState&) = delete;
    ImportState& operator=(const ImportState&) = delete;

    const SoundLibraryBase::ImportOptions& options;
    SoundLibraryBase::ImportResult& result;
    RowIds addedRows;
    RowIds changedRows;
    /** The imported folder's text without a trailing "/"; empty for a file, a buffer or "/". */
    std::string rootPath;
    std::unordered_map<Poco::UUID, Digest, UuidHash> digestCache;

    /** Notifications in the order the import made them, sent after the commit. */
    std::vector<std::function<void()>> notices;
    std::vector<PlacedFile> placedFiles;

    /** Messages that stored records are checked against, by the type name of
        their header (null for a name no message has). */
    std::unordered_map<std::string, std::unique_ptr<google::protobuf::Message>> recordMessages;

    /** The index of the first entry of result.importedRecords with the UUID,
        or the number of entries when there is none. */
    std::size_t findRecord(const Poco::UUID& uuid) const;
    /** Appends an entry to result.importedRecords. */
    void addRecord(SoundLibraryBase::ImportedRecord entry);

    /** The text of a path below the imported folder (the whole text without one). */
    std::string relativeText(const std::string& path) const;

    /** Marks the start of a unit; units do not nest. */
    void beginUnit();
    /** Keeps what the unit did. */
    void endUnit();
    /** Takes back what the unit did to the state, and removes or moves back
        the files it placed. The database rows are the caller's to roll back. */
    void undoUnit();
    /** Called before an entry of result.importedRecords changes. */
    void saveRecord(std::size_t index);
    /** Called after a digest enters digestCache. */
    void digestAdded(const Poco::UUID& uuid);
    /** Removes the placed files, moving back the moved ones (a whole import
        rolled back). */
    void removePlacedFiles(std::size_t from = 0);

private:
    struct Mark
    {
        int32_t counters[5] = {};
        std::size_t numSkipped = 0;
        std::size_t numRecords = 0;
        std::size_t numNotices = 0;
        std::size_t numPlaced = 0;
        RowIds addedRows;
        RowIds changedRows;
        std::vector<std::pair<std::size_t, SoundLibraryBase::ImportedRecord>> savedRecords;
        std::vector<Poco::UUID> newDigests;
    };

    bool inUnit = false;
    Mark mark;
    /** Where each UUID's first entry of result.importedRecords was added; an
        entry a unit took back leaves a stale index that findRecord ignores. */
    std::unordered_map<Poco::UUID, std::size_t, UuidHash> recordIndex;
};

} // namespace Calypter
