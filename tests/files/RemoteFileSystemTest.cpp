/*
 * Drives RemoteFileSystem through a real client connection to a service that keeps its files in
 * memory and listens on loopback. A test sets the service's answers and delay, calls the file
 * system, then checks the return value, the outputs and the requests that the service recorded.
 * The handlers run on the server's threads and guard the recorded data with a mutex, while the
 * answer fields are plain and must be set before the call they are meant for. Clients pointed at a
 * port without a server cover the case of no reply.
 */
#include "RemoteFileSystem.h"
#include "../support/FreePorts.h"

#include "ClientConnection.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "TempFolder.h"
#include "rpcz/rpcz.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace Calypter;
namespace pb = ZarvProtocolMessage;

namespace
{

// An instrument's file system kept in memory, served on loopback.
class TestFileSystemService : public pb::FileSystemService
{
public:
    // Keeps the size of one write request but not its bytes, which go into files. The list of
    // these shows how an upload was split.
    struct Write
    {
        std::string path;
        std::uint64_t offset;
        std::size_t size;
        std::string override;
    };

    // What the service answers; set before the calls.
    pb::QueryResult result = pb::RESULT_OK;
    // Applied by answer() to each reply, so an upload of three chunks waits three times.
    int replyDelayMs = 0;
    std::string resultString;
    std::uint64_t freeSpace = 0;
    std::uint64_t folderSize = 0;
    std::int64_t reportedFileSize = -1;  // -1: the stored file's size
    // Bytes cut from the end of each read reply, to imitate an instrument that returns less than
    // it was asked for.
    std::size_t shortenReadsBy = 0;
    std::string calibration;

    // Guards the map and the lists below.
    std::mutex mutex;
    std::map<std::string, std::string> files;
    std::vector<Write> writes;
    std::vector<pb::DeleteFileRequest> deletes;
    std::vector<pb::StartSystemUpdateRequest> updates;
    std::vector<pb::ReadFileRequest> reads;
    std::vector<pb::GetAvailableUserStorageSpaceRequest> spaceRequests;

    void GetRootPath(const pb::GetRootPathRequest&, rpcz::reply<pb::GetRootPathResponse> reply) override
    {
        pb::GetRootPathResponse response;
        response.set_result(answer());
        response.set_root_path("/media/storage");
        reply.send(response);
    }

    // Builds its names from the requested folder: "/Sounds" gives the folder "/Sounds/Sub" and the
    // file "/Sounds/top.bin". The child inside Sub is sent only for a recursive request. The nodes
    // are sent whatever the result is, so a test can see what the client does with them on an
    // error.
    void GetFileList(const pb::GetFileListRequest& request, rpcz::reply<pb::GetFileListResponse> reply) override
    {
        pb::GetFileListResponse response;
        response.set_result(answer());
        auto* folder = response.add_file_node();
        folder->set_name(request.folder_path() + "/Sub");
        folder->set_is_folder(true);
        if (request.recurse_directories())
        {
            auto* child = folder->add_child_node();
            child->set_name(request.folder_path() + "/Sub/inner.bin");
            child->set_size_bytes(7);
        }
        auto* file = response.add_file_node();
        file->set_name(request.folder_path() + "/top.bin");
        // A negative size, to check that it reaches the caller with its sign.
        file->set_size_bytes(-1);
        reply.send(response);
    }

    void WriteFile(const pb::WriteFileRequest& request, rpcz::reply<pb::WriteFileResponse> reply) override
    {
        {
            // The lock ends with this block, before answer() sleeps, so a delayed reply does not
            // keep others from the recorded data. The write is recorded and stored even if the
            // reply then reports a failure.
            std::lock_guard<std::mutex> lock(mutex);
            writes.push_back({request.file_path(), request.file_offset_bytes(), request.buffer().size(),
                              request.override_path_safety_checks()});
            std::string& file = files[request.file_path()];
            // The file grows to hold the write and any gap is filled with zeros: 3 bytes at offset
            // 5 of an empty file make it 8 bytes long, the first five of them zero. The
            // replacement has the same length as the range it covers, so it does not move later
            // bytes.
            const std::size_t end = request.file_offset_bytes() + request.buffer().size();
            if (file.size() < end)
                file.resize(end);
            file.replace(request.file_offset_bytes(), request.buffer().size(), request.buffer());
        }
        pb::WriteFileResponse response;
        response.set_result(answer());
        reply.send(response);
    }

    void ReadFile(const pb::ReadFileRequest& request, rpcz::reply<pb::ReadFileResponse> reply) override
    {
        pb::ReadFileResponse response;
        {
            std::lock_guard<std::mutex> lock(mutex);
            reads.push_back(request);
            // An unknown path creates an empty entry here instead of failing.
            const std::string& file = files[request.file_path()];
            // At or past the end of the file the reply carries no bytes. The check also keeps
            // substr() from throwing on an offset beyond the end.
            if (request.file_offset_bytes() < file.size())
            {
                // substr() stops at the end of the file, so a request that reaches past it gets
                // the bytes there are.
                std::string bytes = file.substr(request.file_offset_bytes(), request.read_bytes());
                // std::min keeps the subtraction from wrapping below zero when the cut is longer
                // than the data.
                bytes.resize(bytes.size() - std::min(bytes.size(), shortenReadsBy));
                response.set_buffer(bytes);
            }
        }
        response.set_result(answer());
        reply.send(response);
    }

    void DeleteFile(const pb::DeleteFileRequest& request, rpcz::reply<pb::DeleteFileResponse> reply) override
    {
        // The request is recorded, but nothing is removed from files. A test that inspects files
        // therefore sees all that was written, whether or not a delete came in between.
        record(deletes, request);
        pb::DeleteFileResponse response;
        response.set_result(answer());
        reply.send(response);
    }

    void StartSystemUpdate(const pb::StartSystemUpdateRequest& request,
                           rpcz::reply<pb::StartSystemUpdateResponse> reply) override
    {
        record(updates, request);
        pb::StartSystemUpdateResponse response;
        response.set_result(answer());
        response.set_result_string(resultString);
        reply.send(response);
    }

    void GetCalibrationData(const pb::GetCalibrationDataRequest&,
                            rpcz::reply<pb::GetCalibrationDataResponse> reply) override
    {
        pb::GetCalibrationDataResponse response;
        response.set_result(answer());
        response.set_calibration_data(calibration);
        reply.send(response);
    }

    void GetAvailableUserStorageSpace(const pb::GetAvailableUserStorageSpaceRequest& request,
                                      rpcz::reply<pb::GetAvailableUserStorageSpaceResponse> reply) override
    {
        record(spaceRequests, request);
        pb::GetAvailableUserStorageSpaceResponse response;
        response.set_result(answer());
        response.set_available_space_bytes(freeSpace);
        reply.send(response);
    }

    void GetFolderSize(const pb::GetFolderSizeRequest&, rpcz::reply<pb::GetFolderSizeResponse> reply) override
    {
        pb::GetFolderSizeResponse response;
        response.set_result(answer());
        response.set_used_bytes(folderSize);
        reply.send(response);
    }

    void GetFileSize(const pb::GetFileSizeRequest& request, rpcz::reply<pb::GetFileSizeResponse> reply) override
    {
        pb::GetFileSizeResponse response;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A value set by the test wins over the stored size, so a huge file can be reported
            // without storing one.
            response.set_used_bytes(reportedFileSize >= 0 ? std::uint64_t(reportedFileSize)
                                                          : files[request.file_path()].size());
        }
        response.set_result(answer());
        reply.send(response);
    }

private:
    // Holds the lock for the push alone. The handlers call it before answer(), so a request is on
    // its list before the delay starts, and also when it is refused.
    template <typename Request>
    void record(std::vector<Request>& list, const Request& request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(request);
    }

    // Each handler takes its result from here. The result is read after the sleep, so a change
    // made during the delay also affects the reply that is waiting.
    pb::QueryResult answer()
    {
        if (replyDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(replyDelayMs));
        return result;
    }
};

// A port that nothing listens on, and one for the test server.
int freeLoopbackPort()
{
    return TestSupport::freeTcpPorts();
}

// The client side: the runtime, a connection with the file-system stub, and
// the time-outs.
class TestClient : public ConnectionAccess
{
public:
    explicit TestClient(const std::string& endpoint)
        : application(options()), connection(std::make_shared<ClientConnection>(application, endpoint))
    {
        // Added in the constructor, so the connection already has its stub when getConnection()
        // first hands it out.
        connection->addStub<pb::FileSystemService_Stub>();
    }

    std::shared_ptr<ClientConnection> getConnection() const override { return connection; }
    std::int32_t getRequestTimeoutMs() const override { return requestTimeoutMs; }
    std::int32_t getDataTimeoutMs() const override { return dataTimeoutMs; }

    // Tests change these between calls; the getters above return whatever value is current.
    std::int32_t requestTimeoutMs = 5000;
    std::int32_t dataTimeoutMs = 5000;

private:
    static rpcz::application_options options()
    {
        rpcz::application_options o;
        o.worker_threads = 1;
        return o;
    }

    // Must stay declared before connection, which is constructed from it. Destruction runs in
    // reverse, so this client's hold on the connection goes first.
    rpcz::application application;
    std::shared_ptr<ClientConnection> connection;
};

struct ServedFileSystem
{
    // The service is registered before the port is bound, so no request can reach a server that
    // has no service yet. The body runs after all members are built, including those declared with
    // initializers below.
    ServedFileSystem() : endpoint("tcp://127.0.0.1:" + std::to_string(freeLoopbackPort()))
    {
        server.register_service(&service);
        server.bind(endpoint);
    }

    // The order of these members matters: the server holds a pointer to the service and uses the
    // application, so it is declared after both and destroyed before them.
    TestFileSystemService service;
    rpcz::application application{serverOptions()};
    rpcz::server server{application};
    std::string endpoint;

    static rpcz::application_options serverOptions()
    {
        rpcz::application_options o;
        // With a second worker, a handler still asleep in answer() after its caller gave up does
        // not block the next request.
        o.worker_threads = 2;
        return o;
    }
};

// Keeps each reported fraction, so a test can count the reports and look at the last one. The test
// sets totalBytes itself before the transfer.
struct RecordingProgress : ProgressUpdater
{
    std::vector<float> fractions;
    // A negative value never cancels. With 1, the first report already sets cancelled, while the
    // transfer is still under way.
    int cancelAfter = -1;  // set cancelled after this many reports
    void setProgress(float f) override
    {
        fractions.push_back(f);
        if (cancelAfter >= 0 && int(fractions.size()) >= cancelAfter)
            cancelled = true;
    }
};

// The bytes depend on their position, so chunks that are swapped or misplaced change the content.
// The term i / 7 breaks the 256-byte cycle of i * 131: byte 0 is 0, but byte 256 is 36, and so is
// byte 131072, the first of the second chunk.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

// The members are built in this order: the server is listening before the client gets its
// endpoint, and fs is given a client that already exists. They go away in reverse. Each test has
// its own fixture, so the recorded lists start empty.
class RemoteFileSystemTest : public ::testing::Test
{
protected:
    ServedFileSystem served;
    TestClient client{served.endpoint};
    RemoteFileSystem fs{client};
    TempFolder local;
};

} // namespace

TEST_F(RemoteFileSystemTest, UploadOf300000BytesWritesThreeChunksUnderTheDataTimeOut)
{
    const std::string bytes = pattern(300000);
    const std::string path = local.write("image.bin", bytes);

    // Each write takes longer than the request time-out but well within the
    // data time-out, so only the data time-out can be the deadline.
    client.requestTimeoutMs = 50;
    client.dataTimeoutMs = 5000;
    served.service.replyDelayMs = 200;

    RecordingProgress progress;
    progress.totalBytes = bytes.size();
    ASSERT_TRUE(fs.uploadFile(Poco::Path(path), Poco::Path("/Updater/CurrentUpdater/image.bin"), &progress));

    std::lock_guard<std::mutex> lock(served.service.mutex);
    const auto& writes = served.service.writes;
    ASSERT_EQ(writes.size(), 3u);
    // Offset and size of each chunk: two full ones of 131072 bytes, then 300000 - 262144 = 37856.
    const std::pair<std::uint64_t, std::size_t> expected[] = {{0, 131072}, {131072, 131072}, {262144, 37856}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(writes[i].path, "/Updater/CurrentUpdater/image.bin");
        EXPECT_EQ(writes[i].offset, expected[i].first);
        EXPECT_EQ(writes[i].size, expected[i].second);
        EXPECT_EQ(writes[i].override, "");
    }
    EXPECT_EQ(served.service.files["/Updater/CurrentUpdater/image.bin"], bytes);
    // One report for each chunk, the last of them at the full total.
    ASSERT_EQ(progress.fractions.size(), 3u);
    EXPECT_FLOAT_EQ(progress.fractions.back(), 1.0f);
}

TEST_F(RemoteFileSystemTest, WritesFailWhenTheDataTimeOutPasses)
{
    // The request time-out is far longer than the 300 ms reply, so only the 50 ms data time-out
    // can make the write fail.
    client.requestTimeoutMs = 5000;
    client.dataTimeoutMs = 50;
    served.service.replyDelayMs = 300;
    EXPECT_FALSE(fs.writeFile(Poco::Path("/a.bin"), 0, "abc"));
}

// Three failures that the update flow must tell apart: each false leaves the
// calling thread its own cause, and a success afterwards reads ok.
TEST_F(RemoteFileSystemTest, DeadlineUnimplementedAndRefusalGiveDistinctOutcomes)
{
    client.requestTimeoutMs = 5000;
    client.dataTimeoutMs = 50;
    served.service.replyDelayMs = 300;
    EXPECT_FALSE(fs.writeFile(Poco::Path("/a.bin"), 0, "abc"));
    // Copied at once, because the next call on this thread replaces the outcome.
    const CallOutcome deadline = fs.getLastOutcome();

    served.service.replyDelayMs = 0;
    EXPECT_FALSE(fs.synchronize()) << "the service leaves Synchronize to the generated default";
    const CallOutcome unimplemented = fs.getLastOutcome();

    served.service.result = pb::RESULT_FILE_IO_ERROR;
    served.service.resultString = "No space left on the user partition";
    std::string text;
    EXPECT_FALSE(fs.startSystemUpdate(text));
    const CallOutcome refused = fs.getLastOutcome();

    EXPECT_EQ(CallOutcome::Kind::deadlineExceeded, deadline.getKind());
    EXPECT_EQ(CallOutcome::Kind::notImplemented, unimplemented.getKind());
    EXPECT_EQ(-5, unimplemented.getCode());
    EXPECT_EQ("Method Synchronize() not implemented.", unimplemented.getText());
    EXPECT_EQ(CallOutcome::Kind::refused, refused.getKind());
    // The code is the number of the result in the reply, and describe() below gives its name.
    EXPECT_EQ(3, refused.getCode());
    EXPECT_EQ("No space left on the user partition", refused.getText());
    EXPECT_EQ("refused with RESULT_FILE_IO_ERROR: No space left on the user partition", refused.describe());

    // Another thread's calls do not overwrite this thread's outcome.
    std::thread([&] {
        // The thread is joined right after it is started, so the two threads do not use fs or the
        // service's fields at the same time.
        served.service.result = pb::RESULT_OK;
        EXPECT_TRUE(fs.deleteFile(Poco::Path("/a.bin"), false));
        EXPECT_TRUE(fs.getLastOutcome().isOk());
    }).join();
    // The latest call on fs succeeded, but on the other thread; this thread still reads its own
    // refusal.
    EXPECT_EQ(refused, fs.getLastOutcome());
}

TEST_F(RemoteFileSystemTest, UploadEdgeCases)
{
    // An empty file sends nothing and succeeds.
    EXPECT_TRUE(fs.uploadFile(Poco::Path(local.write("empty", "")), Poco::Path("/empty"), nullptr));
    EXPECT_TRUE(served.service.writes.empty());

    // A missing local file fails.
    EXPECT_FALSE(fs.uploadFile(Poco::Path(local.file("missing")), Poco::Path("/missing"), nullptr));

    // Cancelled after the first chunk: no further chunk, and true.
    RecordingProgress progress;
    progress.totalBytes = 300000;
    // The upload would need three chunks, so a single recorded write shows that it stopped at the
    // first report.
    progress.cancelAfter = 1;
    EXPECT_TRUE(fs.uploadFile(Poco::Path(local.write("big", pattern(300000))), Poco::Path("/big"), &progress));
    EXPECT_EQ(served.service.writes.size(), 1u);

    // A failed write stops the upload.
    served.service.writes.clear();
    served.service.result = pb::RESULT_FILE_IO_ERROR;
    // Uploads the local file that the cancelled case wrote. The service records a write even when
    // it refuses it, so exactly one entry means neither a second chunk nor a second attempt.
    EXPECT_FALSE(fs.uploadFile(Poco::Path(local.file("big")), Poco::Path("/big"), nullptr));
    EXPECT_EQ(served.service.writes.size(), 1u);

    // 2 GiB and more is refused before anything is sent (sparse file).
    served.service.writes.clear();
    // The service accepts writes again, so the refusal below must come from the client side.
    served.service.result = pb::RESULT_OK;
    const std::string huge = local.file("huge");
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length to 2147483648 bytes without writing any data. The cast comes before the
    // shift because 1 << 31 does not fit in a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 31), 0);
    ::close(fd);
    EXPECT_FALSE(fs.uploadFile(Poco::Path(huge), Poco::Path("/huge"), nullptr));
    EXPECT_TRUE(served.service.writes.empty());
}

TEST_F(RemoteFileSystemTest, UploadUpdaterFolderSkipsSubFolders)
{
    local.write("a.bin", "AAAA");
    local.write("install.info", "info");
    Poco::File(local.file("sub")).createDirectories();
    local.write("sub/nested.bin", "nested");

    RecordingProgress progress;
    // Four bytes of a.bin and four of install.info; the nested file is not counted.
    progress.totalBytes = 8;
    ASSERT_TRUE(fs.uploadUpdaterFolder(Poco::Path(local.path), progress));

    ASSERT_EQ(served.service.deletes.size(), 1u);
    EXPECT_EQ(served.service.deletes[0].file_path(), "/Updater/CurrentUpdater");
    EXPECT_TRUE(served.service.deletes[0].recursive());
    EXPECT_EQ(served.service.deletes[0].override_path_safety_checks(), "");

    std::map<std::string, std::string> expected = {{"/Updater/CurrentUpdater/a.bin", "AAAA"},
                                                   {"/Updater/CurrentUpdater/install.info", "info"}};
    // The whole map is compared, so an uploaded nested file would fail the test as surely as a
    // missing one.
    EXPECT_EQ(served.service.files, expected);
    for (const auto& w : served.service.writes)
        EXPECT_EQ(w.override, "");
}

TEST_F(RemoteFileSystemTest, StartSystemUpdateSendsTheUpdaterFolderAndReturnsTheInstrumentsText)
{
    // The fixed deadline, not the client's time-outs, bounds the call.
    EXPECT_EQ(RemoteFileSystem::defaultSystemUpdateDeadlineMs, 30000);
    client.requestTimeoutMs = 50;
    client.dataTimeoutMs = 50;
    // Longer than both 50 ms time-outs and well within 30000 ms, so the call can succeed only if
    // neither time-out applies to it.
    served.service.replyDelayMs = 300;
    served.service.resultString = "Update started";

    std::string text = "fallback";
    EXPECT_TRUE(fs.startSystemUpdate(text));
    EXPECT_EQ(text, "Update started");
    ASSERT_EQ(served.service.updates.size(), 1u);
    EXPECT_EQ(served.service.updates[0].updater_path(), "/Updater/CurrentUpdater");

    // An error reply: false, and its (empty) text replaces the caller's.
    served.service.replyDelayMs = 0;
    served.service.result = pb::RESULT_GENERIC_FAILURE;
    served.service.resultString = "";
    // Set again so that the empty text checked below can only come from the second call.
    text = "fallback";
    EXPECT_FALSE(fs.startSystemUpdate(text));
    EXPECT_EQ(text, "");
}

TEST(RemoteFileSystemNoReply, StartSystemUpdateKeepsTheCallersTextWhenNoReplyComes)
{
    // No server is bound to this port, so the call can end only by failing.
    TestClient client("tcp://127.0.0.1:" + std::to_string(freeLoopbackPort()));
    // The 200 ms deadline takes the place of the 30 seconds used by default, which keeps the test
    // short.
    RemoteFileSystem fs(client, 200);
    std::string text = "fallback";
    EXPECT_FALSE(fs.startSystemUpdate(text));
    EXPECT_EQ(text, "fallback");
}

TEST_F(RemoteFileSystemTest, OutputsOnOkOnErrorAndWithoutReply)
{
    served.service.freeSpace = 1000;
    served.service.folderSize = 2000;
    served.service.files["/f"] = "12345";
    served.service.calibration = "cal";

    // The value 7 is neither a real answer nor 0, so the checks can tell an output that was
    // filled, one that was zeroed and one that was left alone.
    std::uint64_t space = 7, folder = 7, file = 7;
    EXPECT_TRUE(fs.getAvailableUserStorageSpace(space, 0));
    EXPECT_TRUE(fs.getFolderSize(Poco::Path("/Sounds"), true, folder));
    EXPECT_TRUE(fs.getFileSize(Poco::Path("/f"), file));
    EXPECT_EQ(space, 1000u);
    EXPECT_EQ(folder, 2000u);
    EXPECT_EQ(file, 5u);
    std::string bytes = "old";
    // Three bytes from offset 1 of "12345".
    EXPECT_TRUE(fs.readFile(Poco::Path("/f"), 1, 3, bytes));
    EXPECT_EQ(bytes, "234");
    EXPECT_EQ(fs.getRootPath().toString(Poco::Path::PATH_UNIX), "/media/storage");

    // Another result: false, the sizes become 0, the read output is untouched,
    // calibration data is taken from the reply anyway.
    served.service.result = pb::RESULT_FILE_IO_ERROR;
    space = folder = file = 7;
    EXPECT_FALSE(fs.getAvailableUserStorageSpace(space, 0));
    EXPECT_FALSE(fs.getFolderSize(Poco::Path("/Sounds"), true, folder));
    EXPECT_FALSE(fs.getFileSize(Poco::Path("/f"), file));
    EXPECT_EQ(space, 0u);
    EXPECT_EQ(folder, 0u);
    EXPECT_EQ(file, 0u);
    bytes = "old";
    EXPECT_FALSE(fs.readFile(Poco::Path("/f"), 1, 3, bytes));
    EXPECT_EQ(bytes, "old");
    std::string calibration;
    EXPECT_FALSE(fs.getCalibrationData(calibration));
    EXPECT_EQ(calibration, "cal");
    // The service sends "/media/storage" in this reply too, so the empty path shows that a refused
    // answer is not used.
    EXPECT_EQ(fs.getRootPath().toString(), "");
    EXPECT_FALSE(fs.deleteFile(Poco::Path("/f"), false));
    EXPECT_FALSE(fs.synchronize());

    // No reply at all: false and every output untouched.
    TestClient silent("tcp://127.0.0.1:" + std::to_string(freeLoopbackPort()));
    // Short time-outs, because each call on this client waits for a reply that does not come.
    silent.requestTimeoutMs = 100;
    silent.dataTimeoutMs = 100;
    RemoteFileSystem unreachable(silent);
    space = folder = file = 7;
    EXPECT_FALSE(unreachable.getAvailableUserStorageSpace(space, 0));
    EXPECT_FALSE(unreachable.getFolderSize(Poco::Path("/Sounds"), true, folder));
    EXPECT_FALSE(unreachable.getFileSize(Poco::Path("/f"), file));
    EXPECT_EQ(space, 7u);
    EXPECT_EQ(folder, 7u);
    EXPECT_EQ(file, 7u);
    calibration = "kept";
    EXPECT_FALSE(unreachable.getCalibrationData(calibration));
    EXPECT_EQ(calibration, "kept");
    EXPECT_EQ(unreachable.getRootPath().toString(), "");
}

TEST_F(RemoteFileSystemTest, FileListsAppendAndKeepTheTree)
{
    // One node is there before the call, so the two top-level nodes of the reply must bring the
    // count to 3 and leave the first in place.
    std::vector<FileSystemBase::FileNode> nodes(1);
    nodes[0].name = "existing";
    ASSERT_TRUE(fs.getFileList(Poco::Path("/Sounds"), nodes, true));
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].name, "existing");
    EXPECT_EQ(nodes[1].name, "/Sounds/Sub");
    EXPECT_TRUE(nodes[1].isFolder);
    ASSERT_EQ(nodes[1].children.size(), 1u);
    EXPECT_EQ(nodes[1].children[0].name, "/Sounds/Sub/inner.bin");
    EXPECT_EQ(nodes[1].children[0].sizeBytes, 7);
    EXPECT_EQ(nodes[2].name, "/Sounds/top.bin");
    EXPECT_EQ(nodes[2].sizeBytes, -1);

    served.service.result = pb::RESULT_NO_OBJECT;
    // The refused reply still carries two nodes; the unchanged count shows that they are not
    // appended.
    EXPECT_FALSE(fs.getFileList(Poco::Path("/Sounds"), nodes, false));
    EXPECT_EQ(nodes.size(), 3u);
}

TEST_F(RemoteFileSystemTest, DownloadReplacesTheLocalFileOnlyWhenComplete)
{
    const std::string remote = pattern(300000);
    served.service.files["/Sounds/big.bin"] = remote;
    // Longer than the download, so writing over it in place would leave the last 100000 old bytes
    // behind.
    const std::string target = local.write("big.bin", std::string(400000, 'x'));

    RecordingProgress progress;
    progress.totalBytes = remote.size();
    ASSERT_TRUE(fs.downloadFile(Poco::Path("/Sounds/big.bin"), Poco::Path(target), &progress));
    EXPECT_EQ(readWholeFile(target), remote);  // the longer old content is gone
    EXPECT_EQ(progress.fractions.size(), 3u);
    EXPECT_EQ(served.service.reads.size(), 3u);
    // The third read starts after two full chunks and asks for just the bytes that remain.
    EXPECT_EQ(served.service.reads[2].file_offset_bytes(), 262144u);
    EXPECT_EQ(served.service.reads[2].read_bytes(), 37856u);

    // A reply shorter than asked fails and leaves the local file as it was.
    local.write("big.bin", "previous");
    // The first read now returns 131071 of the 131072 bytes it asked for.
    served.service.shortenReadsBy = 1;
    EXPECT_FALSE(fs.downloadFile(Poco::Path("/Sounds/big.bin"), Poco::Path(target), nullptr));
    EXPECT_EQ(readWholeFile(target), "previous");

    // 2 GiB and more is refused without reading.
    served.service.shortenReadsBy = 0;
    served.service.reads.clear();
    // Only the reported size is 2 GiB; the stored file still has 300000 bytes. The list of reads
    // was cleared just before, so any entry in it would come from this download.
    served.service.reportedFileSize = std::int64_t(1) << 31;
    std::ostringstream out;
    EXPECT_FALSE(fs.downloadStream(Poco::Path("/Sounds/big.bin"), out, nullptr));
    EXPECT_TRUE(served.service.reads.empty());

    // A failed size query fails the download.
    served.service.reportedFileSize = -1;
    served.service.result = pb::RESULT_NO_OBJECT;
    EXPECT_FALSE(fs.downloadFile(Poco::Path("/Sounds/missing.bin"), Poco::Path(target), nullptr));
    EXPECT_EQ(readWholeFile(target), "previous");

    // No temporary file is left behind.
    std::vector<std::string> names;
    // Looks at the folder after one complete download, one cut short and one refused.
    Poco::File(local.path).list(names);
    EXPECT_EQ(names, std::vector<std::string>{"big.bin"});
}
