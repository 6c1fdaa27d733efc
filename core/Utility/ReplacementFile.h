#pragma once

#include <cstddef>
#include <string>

namespace Calypter
{

/** A new version of a file, written to a temporary file beside it and
    renamed over it only when complete, so that a failure at any moment
    leaves the previous file whole.

    The temporary file lies in the destination's folder under a name that
    begins with "." (folder walks that skip dot files never see it), also
    for a destination that does not exist yet: a process killed while
    writing leaves no destination, short or empty. An object that is
    neither committed nor abandoned removes what it created when destroyed.
    A commit forces the data and then the rename to storage, so that not
    even a power cut leaves a short or empty destination.
    Every file the instrument saves whole goes through here.
    Not thread-safe; never throws. */
class ReplacementFile
{
public:
    /** Remembers the destination; nothing is created yet. */
    explicit ReplacementFile(std::string destination);
    /** The same, written under a fixed temporary name (a file of that name
        is emptied and reused) instead of a unique one beside the destination. */
    ReplacementFile(std::string destination, std::string temporaryName);
    ~ReplacementFile();

    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    /** Creates the destination's missing parent folders and the temporary
        file to write (read and write for the owner). False when either fails. */
    bool open();
    /** Appends every byte; false on a short write or when not open. */
    bool write(const void* data, std::size_t size);
    /** The path of the temporary file being written while it is open (empty
        before open). */
    const std::string& getWritingPath() const { return temporaryPath; }
    const std::string& getDestination() const { return destination; }

    /** Sets the file's permission bits, forces its data to storage, closes
        it, renames it over the destination and forces the folder's entry to
        storage. False, removing what open created and leaving the
        destination as it was, when any step before the rename fails. */
    bool commit(unsigned permissions = 0644);
    /** Closes and removes the file that open created. */
    void abandon();

    /** Writes bytes as the new contents of destination, which keeps its
        permission bits (a new file gets read for all, write for the owner). */
    static bool replaceWithBytes(const std::string& destination, const std::string& bytes);

    /** Whether a file name is that of a temporary file that open made (left
        behind by a process that ended while writing it). */
    static bool isTemporaryFileName(const std::string& fileName);

    /** Forces the entries of path's folder (a rename into it) to storage. */
    static void syncFolderOf(const std::string& path);

    /** Called by write, in the writing thread, once the first half of its
        bytes reached the temporary file and before the rest is written, with
        the destination. For tests that stop a writer in the middle of a file;
        none is set by default. */
    using WriteHook = void (*)(const std::string& destination);
    static void setWriteHook(WriteHook hook);

private:
    std::string destination;
    std::string fixedTemporaryPath;
    std::string temporaryPath;
    int descriptor = -1;
};

} // namespace Calypter
