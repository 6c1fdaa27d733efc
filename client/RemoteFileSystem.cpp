/*
 * Carries file operations to the instrument over RPC and copies whole files in both directions. A
 * blocking operation fills a protocol message and hands it to request(), which takes the client's
 * current connection, makes the call and records the outcome for the calling thread. The copies
 * are loops over writeChunk and readFile with one chunk in memory at a time, and downloadFile adds
 * a temporary file around such a loop. startWriteFile goes to the connection directly because it
 * does not wait for the answer. The updater check and the MD5 work on local files and forward to
 * free functions.
 */
#include "RemoteFileSystem.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "ClientConnection.h"
#include "FileSystem/UpdaterFolderCheck.h"
#include "Utility/BinaryFileRead.h"
#include "Utility/FileHelpers.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <ostream>
#include <streambuf>
#include <unistd.h>

namespace Calypter
{

namespace pb = ZarvProtocolMessage;

namespace
{

// The limit itself is excluded: 2147483647 bytes pass and 2147483648 are refused. The operand is
// widened before the shift because the result does not fit a signed 32-bit integer.
constexpr std::int64_t maxCopyBytes = std::int64_t(1) << 31;  // copies serve files below 2 GiB

std::string toUnix(const Poco::Path& path)
{
    return path.toString(Poco::Path::PATH_UNIX);
}

// Whether the instrument answered at all (its result may still be a refusal).
bool answered(const CallOutcome& outcome)
{
    // A refusal counts as an answer, so the getters that use this overwrite the caller's value
    // with 0 or with the reply's field; otherwise they leave it alone.
    return outcome.isOk() || outcome.getKind() == CallOutcome::Kind::refused;
}

// Copies one node and, by recursion, the tree below it. The children are sized first and then
// filled in place, so the recursion depth equals the depth of the folder tree in the reply.
void convertNode(const pb::GetFileListResponse_FileNode& from, FileSystemBase::FileNode& to)
{
    to.name = from.name();
    to.isFolder = from.is_folder();
    to.sizeBytes = from.size_bytes();
    to.children.resize(static_cast<std::size_t>(from.child_node_size()));
    for (int i = 0; i < from.child_node_size(); ++i)
        convertNode(from.child_node(i), to.children[static_cast<std::size_t>(i)]);
}

// Unbuffered output to a file descriptor (not owned).
class DescriptorStreamBuf : public std::streambuf
{
public:
    explicit DescriptorStreamBuf(int descriptor) : fd(descriptor) {}

protected:
    // write() may take fewer bytes than offered, so the loop goes on from where it stopped and
    // repeats a call interrupted by a signal. Any other error ends it with a short count, which
    // makes the ostream set its bad bit; downloadStream detects a full disk that way.
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        std::streamsize done = 0;
        while (done < count)
        {
            const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(count - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }

    // The buffer sets no put area, so single characters arrive here and go out at once. An eof
    // argument carries no character to write and must be answered with something other than eof,
    // which would mean failure.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    int fd;
};

// Creates a new temporary file beside target; -1 when that fails.
int createTemporaryBeside(const std::string& target, std::string& tempPath)
{
    // Shared by all threads, so two downloads to the same target in one process get different
    // names; the process id separates processes. For target a.bin and process 42 the first name is
    // a.bin.part-42-0 and the next a.bin.part-42-1.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".part-%ld-%u", static_cast<long>(::getpid()), counter++);
        tempPath = target + suffix;
        // O_EXCL refuses a name that already exists instead of opening that file. Only this case
        // is worth another attempt with the next number; any other error, such as a missing
        // folder, is returned at once.
        const int fd = openFileWithFlags(tempPath, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

RemoteFileSystem::RemoteFileSystem(ConnectionAccess& client_, std::int32_t systemUpdateDeadlineMs_)
    : client(client_), systemUpdateDeadlineMs(systemUpdateDeadlineMs_)
{
}

// The one path of the blocking requests. The shared pointer keeps the connection object alive
// until the call returns, even if the client switches to another one meanwhile. Having no
// connection is recorded like any other outcome, so a caller need not check for one first.
template <class Request, class Response>
CallOutcome RemoteFileSystem::request(void (pb::FileSystemService_Stub::*entry)(const Request&, Response*,
                                                                               rpcz::rpc*, rpcz::closure*),
                                      const Request& message, Response& response, std::int32_t deadlineMs)
{
    const std::shared_ptr<ClientConnection> connection = client.getConnection();
    CallOutcome outcome = connection ? connection->call(entry, message, response, deadlineMs)
                                     : CallOutcome(CallOutcome::Kind::noConnection, 0, std::string());
    lastOutcome.record(outcome);
    return outcome;
}

// Replaces the outcome of the thread's last request. When a copy fails locally after several
// accepted chunks, the caller therefore sees this text and not the success of the last chunk.
bool RemoteFileSystem::fail(const std::string& what)
{
    return lastOutcome.record(CallOutcome::local(what));
}

CallOutcome RemoteFileSystem::getLastOutcome() const
{
    return lastOutcome.get();
}

Poco::Path RemoteFileSystem::getRootPath()
{
    pb::GetRootPathRequest message;
    pb::GetRootPathResponse response;
    if (!request(&pb::FileSystemService_Stub::GetRootPath, message, response, client.getRequestTimeoutMs()).isOk())
        return Poco::Path();
    // The text comes from the instrument and Poco throws on a path it cannot parse. That becomes
    // an empty path, the same result as a failed request, with the reason recorded.
    try
    {
        return Poco::Path(response.root_path(), Poco::Path::PATH_UNIX);
    }
    catch (const std::exception& error)
    {
        fail(std::string("unusable root path: ") + error.what());
        return Poco::Path();
    }
}

bool RemoteFileSystem::getFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recurse)
{
    pb::GetFileListRequest message;
    message.set_folder_path(toUnix(folder));
    message.set_recurse_directories(recurse);
    pb::GetFileListResponse response;
    if (!request(&pb::FileSystemService_Stub::GetFileList, message, response, client.getRequestTimeoutMs()).isOk())
        return false;
    // The reply is converted into a separate vector and then appended: entries the caller already
    // had in nodes stay, and a failed request adds nothing.
    std::vector<FileNode> received(static_cast<std::size_t>(response.file_node_size()));
    for (int i = 0; i < response.file_node_size(); ++i)
        convertNode(response.file_node(i), received[static_cast<std::size_t>(i)]);
    nodes.insert(nodes.end(), std::make_move_iterator(received.begin()), std::make_move_iterator(received.end()));
    return true;
}

bool RemoteFileSystem::synchronize()
{
    pb::SynchronizeRequest message;
    pb::SynchronizeResponse response;
    return request(&pb::FileSystemService_Stub::Synchronize, message, response, client.getRequestTimeoutMs()).isOk();
}

// Takes the path already in Unix form, so uploadStream converts it once per file and not once per
// chunk.
bool RemoteFileSystem::writeChunk(const std::string& remotePath, std::uint64_t offset, const char* data,
                                  std::size_t size)
{
    pb::WriteFileRequest message;
    message.set_file_path(remotePath);
    message.set_file_offset_bytes(offset);
    message.set_buffer(data, size);
    pb::WriteFileResponse response;
    return request(&pb::FileSystemService_Stub::WriteFile, message, response, client.getDataTimeoutMs()).isOk();
}

bool RemoteFileSystem::writeFile(const Poco::Path& path, std::uint64_t offset, const std::string& bytes)
{
    std::string remotePath;
    try
    {
        remotePath = toUnix(path);
    }
    catch (const std::exception& error)
    {
        return fail(error.what());
    }
    return writeChunk(remotePath, offset, bytes.data(), bytes.size());
}

// Only the two failures found before the call starts are recorded in lastOutcome, because they
// happen on the calling thread. Once the call is under way its result reaches done alone, so a
// caller must not ask getLastOutcome about it.
void RemoteFileSystem::startWriteFile(const Poco::Path& path, std::uint64_t offset, std::string bytes,
                                      std::function<void(const CallOutcome& outcome)> done)
{
    pb::WriteFileRequest message;
    try
    {
        message.set_file_path(toUnix(path));
    }
    catch (const std::exception& error)
    {
        const CallOutcome outcome = CallOutcome::local(error.what());
        lastOutcome.record(outcome);
        return done(outcome);
    }
    message.set_file_offset_bytes(offset);
    // The bytes are moved into the message to spare a copy.
    message.set_buffer(std::move(bytes));
    const std::shared_ptr<ClientConnection> connection = client.getConnection();
    if (!connection)
    {
        const CallOutcome outcome(CallOutcome::Kind::noConnection, 0, std::string());
        lastOutcome.record(outcome);
        return done(outcome);
    }
    // The callback owns done and captures nothing of this object, so it does not itself need the
    // proxy when the call ends on a runtime thread. An ok flag of false covers both a refusal and
    // silence; the response's result tells them apart.
    connection->startCall(&pb::FileSystemService_Stub::WriteFile, message,
                          std::function<void(bool, pb::WriteFileResponse&)>(
                              [done = std::move(done)](bool ok, pb::WriteFileResponse& response)
                              {
                                  // Without an answer the response is the default one (RESULT_OK).
                                  if (ok)
                                      done(CallOutcome::success());
                                  else if (response.result() != pb::RESULT_OK)
                                      done(CallOutcome::fromResponse(response));
                                  else
                                      done(CallOutcome(CallOutcome::Kind::connectionClosed, 0, std::string()));
                              }),
                          client.getDataTimeoutMs());
}

bool RemoteFileSystem::readFile(const Poco::Path& path, std::uint64_t offset, std::uint64_t length,
                                std::string& bytes)
{
    pb::ReadFileRequest message;
    message.set_file_path(toUnix(path));
    message.set_file_offset_bytes(offset);
    message.set_read_bytes(length);
    pb::ReadFileResponse response;
    if (!request(&pb::FileSystemService_Stub::ReadFile, message, response, client.getDataTimeoutMs()).isOk())
        return false;
    // Swapping takes over the reply's buffer without a copy; the caller's old contents go away
    // with the response.
    bytes.swap(*response.mutable_buffer());
    return true;
}

bool RemoteFileSystem::deleteFile(const Poco::Path& path, bool recursive)
{
    pb::DeleteFileRequest message;
    message.set_file_path(toUnix(path));
    message.set_recursive(recursive);
    pb::DeleteFileResponse response;
    return request(&pb::FileSystemService_Stub::DeleteFile, message, response, client.getRequestTimeoutMs()).isOk();
}

bool RemoteFileSystem::getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex)
{
    pb::GetAvailableUserStorageSpaceRequest message;
    message.set_device_index(deviceIndex);
    pb::GetAvailableUserStorageSpaceResponse response;
    const CallOutcome outcome = request(&pb::FileSystemService_Stub::GetAvailableUserStorageSpace, message,
                                        response, client.getRequestTimeoutMs());
    if (answered(outcome))
        bytes = outcome.isOk() ? response.available_space_bytes() : 0;
    return outcome.isOk();
}

bool RemoteFileSystem::getFolderSize(const Poco::Path& folder, bool recurse, std::uint64_t& bytes)
{
    pb::GetFolderSizeRequest message;
    message.set_folder_path(toUnix(folder));
    message.set_recurse(recurse);
    pb::GetFolderSizeResponse response;
    const CallOutcome outcome =
        request(&pb::FileSystemService_Stub::GetFolderSize, message, response, client.getRequestTimeoutMs());
    if (answered(outcome))
        bytes = outcome.isOk() ? response.used_bytes() : 0;
    return outcome.isOk();
}

bool RemoteFileSystem::getFileSize(const Poco::Path& path, std::uint64_t& bytes)
{
    pb::GetFileSizeRequest message;
    message.set_file_path(toUnix(path));
    pb::GetFileSizeResponse response;
    const CallOutcome outcome =
        request(&pb::FileSystemService_Stub::GetFileSize, message, response, client.getRequestTimeoutMs());
    if (answered(outcome))
        bytes = outcome.isOk() ? response.used_bytes() : 0;
    return outcome.isOk();
}

bool RemoteFileSystem::writeGlobalSettings()
{
    pb::WriteGlobalSettingsRequest message;
    pb::WriteGlobalSettingsResponse response;
    return request(&pb::FileSystemService_Stub::WriteGlobalSettings, message, response, client.getRequestTimeoutMs())
        .isOk();
}

bool RemoteFileSystem::getCalibrationData(std::string& data)
{
    pb::GetCalibrationDataRequest message;
    pb::GetCalibrationDataResponse response;
    const CallOutcome outcome =
        request(&pb::FileSystemService_Stub::GetCalibrationData, message, response, client.getRequestTimeoutMs());
    // This runs for a refusal too, so an answer with an empty field empties data. Only the return
    // value tells whether the data is valid.
    if (answered(outcome))
        data.swap(*response.mutable_calibration_data());
    return outcome.isOk();
}

bool RemoteFileSystem::setCalibrationData(const std::string& data)
{
    pb::SetCalibrationDataRequest message;
    message.set_calibration_data(data);
    pb::SetCalibrationDataResponse response;
    return request(&pb::FileSystemService_Stub::SetCalibrationData, message, response, client.getRequestTimeoutMs())
        .isOk();
}

bool RemoteFileSystem::startSystemUpdate(std::string& resultText, bool* replied)
{
    // Cleared before the call, so that it reads false when no reply comes.
    if (replied != nullptr)
        *replied = false;
    pb::StartSystemUpdateRequest message;
    message.set_updater_path(updaterFolderPath);
    pb::StartSystemUpdateResponse response;
    // This call has a deadline of its own, set at construction, in place of the client's request
    // time-out.
    const CallOutcome outcome =
        request(&pb::FileSystemService_Stub::StartSystemUpdate, message, response, systemUpdateDeadlineMs);
    if (answered(outcome))
    {
        if (replied != nullptr)
            *replied = true;
        resultText = response.result_string();
    }
    return outcome.isOk();
}

// Sends the data in order, one chunk per blocking request. A size of 300000 goes out as 131072
// bytes at offset 0, 131072 at 131072 and the last 37856 at 262144. The buffer is allocated once
// and reused, and size must not exceed what the reader can deliver, since a failed read ends the
// copy.
bool RemoteFileSystem::uploadStream(DataStreamReadBase& reader, const Poco::Path& remotePath, std::int64_t size,
                                    ProgressUpdater* progress)
{
    if (size <= 0)
        return true;
    if (size >= maxCopyBytes)
        return fail("file of 2 GiB or more");
    try
    {
        const std::string remote = toUnix(remotePath);
        std::string buffer(chunkBytes, '\0');
        std::int64_t remaining = size;
        std::uint64_t offset = 0;
        while (remaining > 0)
        {
            // Checked before each chunk, so a request already under way is completed first. The
            // chunks written until then stay on the instrument.
            if (progress != nullptr && progress->cancelled.load())
                return true;
            const std::size_t n =
                remaining < std::int64_t(chunkBytes) ? static_cast<std::size_t>(remaining) : chunkBytes;
            if (!reader.read(buffer.data(), n))
                return fail("cannot read the local data");
            // No fail() here: the request has already recorded why it failed, and a local text
            // would hide that.
            if (!writeChunk(remote, offset, buffer.data(), n))
                return false;
            // Offset, remainder and progress move only after the instrument has accepted the
            // chunk, so progress counts written bytes.
            offset += n;
            remaining -= static_cast<std::int64_t>(n);
            if (progress != nullptr)
                progress->addDone(n);
        }
        return true;
    }
    catch (const std::exception& error)
    {
        return fail(error.what());
    }
}

bool RemoteFileSystem::uploadFile(const Poco::Path& localPath, const Poco::Path& remotePath,
                                  ProgressUpdater* progress)
{
    try
    {
        BinaryFileRead reader;
        if (!reader.open(localPath.toString()))
            return fail("cannot open the local file");
        const bool ok = uploadStream(reader, remotePath, reader.getSize(), progress);
        reader.close();
        return ok;
    }
    catch (const std::exception& error)
    {
        return fail(error.what());
    }
}

bool RemoteFileSystem::uploadUpdaterFolder(const Poco::Path& localFolder, ProgressUpdater& progress)
{
    // The recursive delete has to come before the first upload, or it would remove the files just
    // written.
    deleteFile(Poco::Path(updaterFolderPath, Poco::Path::PATH_UNIX), true);
    try
    {
        bool result = true;
        for (Poco::DirectoryIterator it(localFolder), end; it != end; ++it)
        {
            if (progress.cancelled.load())
                break;
            if (!it->isFile())
                continue;  // folders and special files are not part of an updater
            // Without makeDirectory a last path part with no trailing slash would count as the
            // file name, and setFileName would replace it. With it, x/updater and a.bin give
            // x/updater/a.bin and not x/a.bin.
            Poco::Path remote(updaterFolderPath, Poco::Path::PATH_UNIX);
            remote.makeDirectory();
            remote.setFileName(it.name());
            // A cancelled upload also returns true; the check at the top of the loop then ends the
            // copy before the next file. The first failure stops the loop, which keeps that
            // failure as the thread's last outcome.
            result = uploadFile(it.path(), remote, &progress);
            if (!result)
                break;
        }
        return result;
    }
    catch (const std::exception& error)
    {
        return fail(error.what());
    }
}

// The size is asked once and fixes how much is read. A file that grows meanwhile is copied up to
// the old size, and one that shrinks ends in a failed read or a length mismatch.
bool RemoteFileSystem::downloadStream(const Poco::Path& remotePath, std::ostream& out, ProgressUpdater* progress)
{
    std::uint64_t size = 0;
    if (!getFileSize(remotePath, size))
        return false;
    if (size >= std::uint64_t(maxCopyBytes))
        return fail("file of 2 GiB or more");
    try
    {
        std::string chunk;
        std::uint64_t remaining = size;
        std::uint64_t offset = 0;
        while (remaining > 0)
        {
            // Catches a failed write of the previous chunk before another one is requested. The
            // last chunk has no next round, so the check after the flush covers it.
            if (!out)
                return fail("cannot write the local data");
            if (progress != nullptr && progress->cancelled.load())
                break;
            const std::uint64_t n = remaining < chunkBytes ? remaining : chunkBytes;
            if (!readFile(remotePath, offset, n, chunk))
                return false;
            // Must come before the write, which takes n bytes from the chunk and would read past
            // its end if the reply were shorter.
            if (chunk.size() != n)
                return fail("the instrument sent " + std::to_string(chunk.size()) + " bytes of "
                            + std::to_string(n));
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            offset += n;
            remaining -= n;
            if (progress != nullptr)
                progress->addDone(n);
        }
        out.flush();
        return out.fail() ? fail("cannot write the local data") : true;
    }
    catch (const std::exception& error)
    {
        return fail(error.what());
    }
}

// The data goes to a temporary file in the target's own folder, which keeps both names on one file
// system as rename() requires. The existing local file is not opened or changed before that
// rename.
bool RemoteFileSystem::downloadFile(const Poco::Path& remotePath, const Poco::Path& localPath,
                                    ProgressUpdater* progress)
{
    std::string target;
    std::string tempPath;
    int fd = -1;
    try
    {
        target = localPath.toString();
        fd = createTemporaryBeside(target, tempPath);
    }
    catch (const std::exception& error)
    {
        return fail(error.what());
    }
    if (fd < 0)
        return fail("cannot create a file beside the local path");

    // The inner block ends the stream's life before the descriptor is synced and closed. The
    // stream buffer does not own the descriptor, so closing it is left to this method.
    bool ok;
    {
        DescriptorStreamBuf buf(fd);
        std::ostream out(&buf);
        ok = downloadStream(remotePath, out, progress);
    }
    // The flag is read once, so a cancellation arriving later cannot change the decision halfway.
    // One that arrives after the last chunk but before this point still discards the download.
    const bool cancelled = progress != nullptr && progress->cancelled.load();
    const bool keep = ok && !cancelled;
    // The contents are forced to disk before the rename, so that a crash is not left with the new
    // name on incomplete data. A file about to be deleted is spared the sync.
    if (keep && ::fsync(fd) != 0)
        ok = fail("cannot write the local file");
    // Closed in every case, including failure and cancellation. An error here counts as a failed
    // download, since close() can report a write error that had been delayed.
    if (::close(fd) != 0)
        ok = fail("cannot write the local file");
    // rename() replaces an existing target in one step, so other processes see either the old file
    // or the complete new one.
    if (ok && !cancelled && ::rename(tempPath.c_str(), target.c_str()) == 0)
        return true;
    ::unlink(tempPath.c_str());
    // Reached after the temporary file is removed: true for a copy that ended by cancellation
    // without an error, as in the other copies.
    return ok && cancelled;
}

std::uint64_t RemoteFileSystem::checkUpdaterFolder(const Poco::Path& folder, std::string& version,
                                                   std::int32_t& timeEstimate, ProgressUpdater& progress)
{
    // The namespace is needed: the plain name would find this member first and call it again
    // without end.
    return Calypter::checkUpdaterFolder(folder, version, timeEstimate, progress);
}

bool RemoteFileSystem::computeFileMd5(const Poco::Path& file, std::uint8_t digest[16], ProgressUpdater* progress,
                                      std::uint32_t pauseMs)
{
    // Qualified for the same reason as the call above.
    return Calypter::computeFileMd5(file, digest, progress, pauseMs);
}

} // namespace Calypter
