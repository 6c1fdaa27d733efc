#pragma once

#include "FileSystem/FileSystemBase.h"
#include "FileSystem/ProgressUpdater.h"
#include "CallOutcome.h"
#include "ConnectionAccess.h"

#include <Poco/Path.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace rpcz
{
class closure;
class rpc;
} // namespace rpcz

namespace ZarvProtocolMessage
{
class FileSystemService_Stub;
}

namespace Calypter
{

class DataStreamReadBase;

/** Proxy of an instrument's file system, over the FileSystemService of the
    client's connection.

    Every operation is one or more blocking requests on the calling thread and
    never throws: a transport failure (no reply before the deadline, a lost
    connection, an unknown method) or a result other than RESULT_OK gives
    false, and getLastOutcome() then tells the calling thread why. Requests use the client's request time-out, WriteFile and ReadFile
    its data time-out, StartSystemUpdate a fixed deadline. Remote paths travel
    in Unix form. Requests never ask the instrument to skip its path checks.

    Copies (uploads and downloads) move 131072-byte chunks and serve files
    below 2 GiB; a progress object may be cancelled from another thread, which
    is read once per chunk. A cancelled copy returns true; callers tell it by
    the progress object's cancelled flag.
*/
class RemoteFileSystem : public FileSystemBase
{
public:
    static constexpr std::size_t chunkBytes = 131072;
    static constexpr std::int32_t defaultSystemUpdateDeadlineMs = 30000;

    /** client is not owned and must outlive the proxy. */
    explicit RemoteFileSystem(ConnectionAccess& client,
                              std::int32_t systemUpdateDeadlineMs = defaultSystemUpdateDeadlineMs);

    Poco::Path getRootPath() override;
    bool getFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recurse) override;
    bool synchronize() override;
    bool writeFile(const Poco::Path& path, std::uint64_t offset, const std::string& bytes) override;
    /** Starts one WriteFile call with the data time-out as its deadline and
        returns at once, so that several writes can be under way. done runs
        exactly once: on a thread of the RPC runtime when the call ends, or on
        the calling thread before this returns when the call cannot be made.
        Its outcome is ok only when the instrument wrote the bytes, refused
        (with the instrument's result) when it answered otherwise, and
        connectionClosed when no answer came (the deadline, a lost or retired
        connection) or noConnection when the call could not be made. The
        instrument may handle calls under way in any order. */
    void startWriteFile(const Poco::Path& path, std::uint64_t offset, std::string bytes,
                        std::function<void(const CallOutcome& outcome)> done);
    /** On success bytes holds the reply's buffer; otherwise it is untouched. */
    bool readFile(const Poco::Path& path, std::uint64_t offset, std::uint64_t length, std::string& bytes) override;
    bool deleteFile(const Poco::Path& path, bool recursive) override;
    /** bytes: the free space on success, 0 when the instrument refused,
        untouched when no reply came. Only a true result is a measurement. */
    bool getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex) override;
    /** bytes: the size on success, 0 when the instrument refused, untouched
        when no reply came. */
    bool getFolderSize(const Poco::Path& folder, bool recurse, std::uint64_t& bytes) override;
    /** As getFolderSize. */
    bool getFileSize(const Poco::Path& path, std::uint64_t& bytes) override;

    bool writeGlobalSettings();
    /** data takes the reply's calibration data whenever a reply came. */
    bool getCalibrationData(std::string& data);
    bool setCalibrationData(const std::string& data);

    /** Starts the system update from the updater folder. resultText takes the
        instrument's result string whenever a reply came and keeps the caller's
        text when none came; replied (when given) tells which. */
    bool startSystemUpdate(std::string& resultText, bool* replied = nullptr);

    /** Writes size bytes of reader to remotePath. Nothing is sent for a size
        of 0 or less; a size of 2 GiB or more is refused. */
    bool uploadStream(DataStreamReadBase& reader, const Poco::Path& remotePath, std::int64_t size,
                      ProgressUpdater* progress);

    /** Writes a local file to remotePath. */
    bool uploadFile(const Poco::Path& localPath, const Poco::Path& remotePath, ProgressUpdater* progress);

    /** Deletes the instrument's updater folder, then uploads every regular
        file directly inside localFolder into it (sub-folders are skipped). */
    bool uploadUpdaterFolder(const Poco::Path& localFolder, ProgressUpdater& progress);

    /** Reads a remote file into out. Fails when a reply is shorter or longer
        than asked, when out fails, or for a file of 2 GiB or more. */
    bool downloadStream(const Poco::Path& remotePath, std::ostream& out, ProgressUpdater* progress);

    /** Downloads a remote file into a temporary file beside localPath and
        renames it over localPath once complete; a failed or cancelled download
        leaves localPath as it was. */
    bool downloadFile(const Poco::Path& remotePath, const Poco::Path& localPath, ProgressUpdater* progress);

    /** Checks an unpacked updater folder against its install.info; see
        Calypter::checkUpdaterFolder. Uses nothing of the connection. */
    static std::uint64_t checkUpdaterFolder(const Poco::Path& folder, std::string& version,
                                            std::int32_t& timeEstimate, ProgressUpdater& progress);

    /** MD5 of a local file; see Calypter::computeFileMd5. */
    static bool computeFileMd5(const Poco::Path& file, std::uint8_t digest[16], ProgressUpdater* progress,
                               std::uint32_t pauseMs);

    /** Why the calling thread's last operation ended as it did: the outcome
        of its last request (connection closed, deadline, not implemented,
        refused with the result and its text, ...), or a local failure of a
        copy. Any thread. */
    CallOutcome getLastOutcome() const;

private:
    template <class Request, class Response>
    CallOutcome request(void (ZarvProtocolMessage::FileSystemService_Stub::*entry)(const Request&, Response*,
                                                                                   rpcz::rpc*, rpcz::closure*),
                        const Request& message, Response& response, std::int32_t deadlineMs);
    /** Records a local failure; returns false. */
    bool fail(const std::string& what);
    bool writeChunk(const std::string& remotePath, std::uint64_t offset, const char* data, std::size_t size);

    ConnectionAccess& client;
    const std::int32_t systemUpdateDeadlineMs;
    LastCallOutcome lastOutcome;
};

} // namespace Calypter
