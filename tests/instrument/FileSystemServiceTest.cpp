// The file-system service of the framework's server, over a storage root in
// a temporary folder, reached through RemoteFileSystem and the raw stub.
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "RemoteFileSystem.h"
#include "Services/FileSystemServiceImpl.h"
#include "FileSystem/FileSystem.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

// ASSERT macros return from the function they stand in, which a constructor cannot do, so the
// constructor only builds the simulator and the outside file, and SetUp checks the start and opens
// the connection. Each test gets its own root and its own outside folder, so a test may damage
// either one freely.
class FileSystemServiceTest : public ::testing::Test
{
protected:
    FileSystemServiceTest()
    {
        InstrumentSimulator::Options options;
        options.storageRoot = storage.path + "/root";
        simulator.reset(new InstrumentSimulator(options));
        outsideFile = outside.write("secret.txt", "outside data");
    }

    void SetUp() override
    {
        ASSERT_TRUE(simulator->start());
        connection.reset(new StubConnection(simulator->getPort()));
        remote.reset(new RemoteFileSystem(*connection));
    }

    std::string root() const { return storage.path + "/root"; }

    // Sends the path exactly as given, without Poco::Path in between, so that forms such as "../x"
    // or an empty string reach the server unaltered. An empty phrase, the default, leaves the path
    // checks in force. Only the result code comes back; what the write did is read from the disk
    // by the caller.
    pb::QueryResult writeRaw(const std::string& path, const std::string& bytes, std::uint64_t offset = 0,
                             const std::string& phrase = "")
    {
        pb::WriteFileRequest request;
        request.set_file_path(path);
        request.set_file_offset_bytes(offset);
        request.set_buffer(bytes);
        request.set_override_path_safety_checks(phrase);
        pb::WriteFileResponse response;
        connection->files().WriteFile(request, &response, 4000);
        return response.result();
    }

    // The counterpart of writeRaw for deletion, also with an unaltered path. A folder that has
    // contents needs the recursive flag.
    pb::QueryResult deleteRaw(const std::string& path, bool recursive, const std::string& phrase = "")
    {
        pb::DeleteFileRequest request;
        request.set_file_path(path);
        request.set_recursive(recursive);
        request.set_override_path_safety_checks(phrase);
        pb::DeleteFileResponse response;
        connection->files().DeleteFile(request, &response, 2000);
        return response.result();
    }

    // Members are destroyed from the last to the first: the proxy goes before the connection it
    // refers to, the connection before the server, and the folders last, when nothing serves them
    // any more. Keep this order when adding members.
    TempFolder storage;
    TempFolder outside;
    std::string outsideFile;
    std::unique_ptr<InstrumentSimulator> simulator;
    std::unique_ptr<StubConnection> connection;
    std::unique_ptr<RemoteFileSystem> remote;
};

std::string patternBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    // The first term repeats every 256 bytes; i / 251 grows by at least one over that distance and
    // breaks the repetition. Byte 0 is 0, but byte 256 is (256 * 131 + 1) & 0xff = 1, so data that
    // lands 256 bytes off does not compare equal.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

} // namespace

TEST_F(FileSystemServiceTest, UploadedFilesArriveByteExactUnderTheStorageRoot)
{
    // The size is no multiple of chunkBytes, so the 17 bytes left over after three full chunks
    // must arrive as well.
    const std::string big = patternBytes(3 * RemoteFileSystem::chunkBytes + 17);
    const std::string local = outside.write("image.bin", big);
    // The test creates neither Updater nor CurrentUpdater below the root; the upload has to
    // succeed without that.
    ASSERT_TRUE(remote->uploadFile(local, Poco::Path("/Updater/CurrentUpdater/image.bin", Poco::Path::PATH_UNIX),
                                   nullptr));
    EXPECT_EQ(big, readWholeFile(root() + "/Updater/CurrentUpdater/image.bin"));

    std::uint64_t size = 0;
    EXPECT_TRUE(remote->getFileSize(Poco::Path("/Updater/CurrentUpdater/image.bin", Poco::Path::PATH_UNIX), size));
    EXPECT_EQ(big.size(), size);
    std::string part;
    // Offset 5 and length 10 ask for bytes 5 to 14, an inner piece that touches neither end of the
    // file.
    EXPECT_TRUE(remote->readFile(Poco::Path("/Updater/CurrentUpdater/image.bin", Poco::Path::PATH_UNIX), 5, 10, part));
    EXPECT_EQ(big.substr(5, 10), part);
}

TEST_F(FileSystemServiceTest, AWriteAtOffsetZeroReplacesTheFileAndOtherOffsetsKeepTheRest)
{
    ASSERT_EQ(pb::RESULT_OK, writeRaw("/a.txt", "0123456789"));
    // Bytes 4 and 5 are overwritten in place and the length stays 10, so the old "6789" must
    // survive.
    ASSERT_EQ(pb::RESULT_OK, writeRaw("/a.txt", "XY", 4));
    EXPECT_EQ("0123XY6789", readWholeFile(root() + "/a.txt"));
    // Offset zero cuts the old contents away: without that, the file would read "new3XY6789".
    ASSERT_EQ(pb::RESULT_OK, writeRaw("/a.txt", "new"));
    EXPECT_EQ("new", readWholeFile(root() + "/a.txt"));
    // The file does not exist yet and the write starts at 100, so the gap before it must read as
    // zeros and the file becomes 104 bytes long.
    ASSERT_EQ(pb::RESULT_OK, writeRaw("/b.bin", "tail", 100));
    EXPECT_EQ(std::string(100, '\0') + "tail", readWholeFile(root() + "/b.bin"));
}

TEST_F(FileSystemServiceTest, AWriteThatStartsOrEndsAt2GiBIsRefusedAndChangesNothing)
{
    ASSERT_EQ(pb::RESULT_OK, writeRaw("/c.bin", "abc"));
    const std::uint64_t limit = std::uint64_t(1) << 31;
    const struct
    {
        // Each case writes eight bytes. From limit - 4 they would end at limit + 4, and from limit
        // - 9 they end at limit - 1, which is accepted. From UINT64_MAX - 4 the 64-bit sum of
        // offset and length wraps round to 3, so a check that merely compared that sum with the
        // limit would let the write through.
        std::uint64_t offset;
        pb::QueryResult result;
    } cases[] = {
        {limit, pb::RESULT_FILE_IO_ERROR},          {UINT64_MAX, pb::RESULT_FILE_IO_ERROR},
        {limit - 4, pb::RESULT_FILE_IO_ERROR},                                  // its last bytes would pass the limit
        {UINT64_MAX - 4, pb::RESULT_FILE_IO_ERROR}, {limit - 9, pb::RESULT_OK}, // ends on the last byte below 2 GiB
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.offset);
        // Measured anew for each case, because a refused write must leave the size as it was just
        // before, not as it was at the start of the test.
        const auto before = Poco::File(root() + "/c.bin").getSize();
        EXPECT_EQ(c.result, writeRaw("/c.bin", "12345678", c.offset));
        EXPECT_EQ(Poco::File(root() + "/c.bin").getSize(), c.result == pb::RESULT_OK ? limit - 1 : before);
    }
}

TEST_F(FileSystemServiceTest, EscapeAttemptsAnswerFileErrorAndChangeNothing)
{
    // The link lies inside the root but leads out of it, so a check of the path's text alone would
    // not notice that "/link/x" leaves the root.
    ASSERT_EQ(0, ::symlink(outside.path.c_str(), (root() + "/link").c_str()));
    Poco::File(root() + "/Updater").createDirectories();
    const std::string phrase = FileSystemServiceImpl::defaultOverridePhrase;

    // The list mixes paths that climb out with "..", with and without a leading slash, paths
    // through the link, the link itself, the empty path and the root's parent. Each is tried for
    // writing and for recursive deletion, without and with the override phrase.
    for (const std::string& path : {std::string("/../x"), std::string("/Updater/../../x"), std::string("../x"),
                                    std::string("/link/x"), std::string("/link/secret.txt"), std::string("link"),
                                    std::string(""), std::string("/..")})
    {
        SCOPED_TRACE("path \"" + path + "\"");
        EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, writeRaw(path, "attack"));
        EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, writeRaw(path, "attack", 0, phrase)) << "the phrase stays inside the root";
        EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, deleteRaw(path, true));
        EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, deleteRaw(path, true, phrase));
    }
    // Three spellings of the root itself. "/Updater/.." stays inside the root and still names it,
    // so a comparison with "/" alone would miss it. The phrase is given here too and must not make
    // the root deletable.
    for (const std::string& path : {std::string("/"), std::string("//"), std::string("/Updater/..")})
    {
        SCOPED_TRACE("root as \"" + path + "\"");
        EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, deleteRaw(path, true, phrase));
    }

    EXPECT_EQ("outside data", readWholeFile(outsideFile));
    EXPECT_FALSE(Poco::File(outside.path + "/x").exists());
    // The root is storage.path + "/root", so "/../x" and "/Updater/../../x" would both have landed
    // here.
    EXPECT_FALSE(Poco::File(storage.path + "/x").exists());
    EXPECT_TRUE(Poco::File(root() + "/Updater").exists());
    EXPECT_TRUE(Poco::File(root() + "/link").exists());

    // The proxy reports the same refusals as false.
    EXPECT_FALSE(remote->writeFile(Poco::Path("Updater/../../x", Poco::Path::PATH_UNIX), 0, "attack"));
    EXPECT_FALSE(remote->deleteFile(Poco::Path("/link", Poco::Path::PATH_UNIX), true));
}

TEST_F(FileSystemServiceTest, ReadingListingAndSizingAreConfinedToo)
{
    ASSERT_EQ(0, ::symlink(outside.path.c_str(), (root() + "/link").c_str()));
    ASSERT_EQ(0, ::symlink(outsideFile.c_str(), (root() + "/fileLink").c_str()));
    ASSERT_EQ(pb::RESULT_OK, writeRaw("/Updater/one.bin", "12345"));

    pb::ReadFileRequest read;
    read.set_read_bytes(3);
    // The third path leaves the root and comes back to a file that does exist in it. It is refused
    // all the same: climbing above the root is an error wherever the path ends.
    for (const std::string& path : {std::string("/link/secret.txt"), std::string("/fileLink"), std::string("/../root/Updater/one.bin")})
    {
        read.set_file_path(path);
        pb::ReadFileResponse response;
        connection->files().ReadFile(read, &response, 2000);
        EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, response.result()) << path;
        EXPECT_TRUE(response.buffer().empty());
    }

    pb::GetFileListRequest list;
    list.set_folder_path("/link");
    pb::GetFileListResponse listed;
    connection->files().GetFileList(list, &listed, 2000);
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, listed.result());

    list.set_folder_path("/");
    list.set_recurse_directories(true);
    pb::GetFileListResponse whole;
    connection->files().GetFileList(list, &whole, 2000);
    ASSERT_EQ(pb::RESULT_OK, whole.result());
    std::vector<std::string> names;
    // Goes down two levels only, which is as deep as the expected tree is.
    for (const auto& node : whole.file_node())
    {
        names.push_back(node.name());
        for (const auto& child : node.child_node())
            names.push_back(child.name());
    }
    // Sorted so that the comparison does not depend on the order in which the server lists
    // entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"/External", "/Internal", "/Internal/Database", "/Internal/Defaults",
                                        "/Updater", "/Updater/one.bin"}),
              names)
        << "links out of the root are not listed";

    // The two size calls answer a refused path with RESULT_GENERIC_FAILURE, whereas reading and
    // listing answer RESULT_FILE_IO_ERROR.
    pb::GetFileSizeRequest size;
    size.set_file_path("/fileLink");
    pb::GetFileSizeResponse sized;
    connection->files().GetFileSize(size, &sized, 2000);
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, sized.result());
    pb::GetFolderSizeRequest folder;
    folder.set_folder_path("/link");
    pb::GetFolderSizeResponse folderSized;
    connection->files().GetFolderSize(folder, &folderSized, 2000);
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, folderSized.result());
    // The same request with a folder inside the root shows that the refusal came from the link.
    // The five bytes are those of one.bin.
    folder.set_folder_path("/Updater");
    connection->files().GetFolderSize(folder, &folderSized, 2000);
    EXPECT_EQ(pb::RESULT_OK, folderSized.result());
    EXPECT_EQ(5u, folderSized.used_bytes());
}

TEST_F(FileSystemServiceTest, RootPathsAreGivenInThePeersForm)
{
    // The peer sees paths relative to the storage root, with "/" for the root, and not the
    // temporary folder's path on the host.
    EXPECT_EQ("/", remote->getRootPath().toString(Poco::Path::PATH_UNIX));
    pb::GetRootPathResponse external;
    connection->files().GetExternalRootPath(pb::GetRootPathRequest(), &external, 2000);
    EXPECT_EQ("/External", external.root_path());
}

TEST_F(FileSystemServiceTest, MissingFilesAndShortReadsFail)
{
    ASSERT_EQ(pb::RESULT_OK, writeRaw("/data.bin", patternBytes(100)));
    std::string bytes;
    // The file has 100 bytes. Ten from offset 90 end exactly at its end; ten from 95 would need
    // 105, and the read fails instead of returning the five that are there.
    EXPECT_TRUE(remote->readFile(Poco::Path("/data.bin", Poco::Path::PATH_UNIX), 90, 10, bytes));
    EXPECT_FALSE(remote->readFile(Poco::Path("/data.bin", Poco::Path::PATH_UNIX), 95, 10, bytes));
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, deleteRaw("/missing", false));
    Poco::File(root() + "/full/inner").createDirectories();
    // Without the recursive flag a folder with contents is refused and left whole; the same call
    // with the flag then removes it.
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, deleteRaw("/full", false));
    EXPECT_TRUE(Poco::File(root() + "/full/inner").exists());
    EXPECT_EQ(pb::RESULT_OK, deleteRaw("/full", true));
    EXPECT_FALSE(Poco::File(root() + "/full").exists());
}

TEST_F(FileSystemServiceTest, AReadAboveTheServersLimitFailsAndAReadUpToItIsServed)
{
    // The server restarted with a small limit on the bytes one read may ask for.
    simulator->stop();
    ServerLimits limits;
    limits.maxReadFileBytes = 1000;
    simulator->getServer().setLimits(limits);
    ASSERT_TRUE(simulator->start());
    // The restarted server may have another port, so the connection is made anew. The proxy still
    // refers to the old connection until the next line and must not be used in between.
    connection.reset(new StubConnection(simulator->getPort()));
    remote.reset(new RemoteFileSystem(*connection));

    const std::string bytes = patternBytes(3000);
    ASSERT_EQ(pb::RESULT_OK, writeRaw("/data.bin", bytes));
    std::string read;
    // Exactly the limit of 1000 bytes is still served.
    EXPECT_TRUE(remote->readFile(Poco::Path("/data.bin", Poco::Path::PATH_UNIX), 500, 1000, read));
    EXPECT_EQ(bytes.substr(500, 1000), read);
    pb::ReadFileRequest request;
    request.set_file_path("/data.bin");
    // One byte above the limit. The file has 3000 bytes, so it is the length asked for that fails
    // here and not the end of the file.
    request.set_read_bytes(1001);
    pb::ReadFileResponse response;
    connection->files().ReadFile(request, &response, 2000);
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, response.result());
    EXPECT_TRUE(response.buffer().empty());
}

TEST_F(FileSystemServiceTest, FreeSpaceIsMeasuredAndAFailedMeasureIsAFailure)
{
    std::uint64_t bytes = 12345;
    ASSERT_TRUE(remote->getAvailableUserStorageSpace(bytes, 0));
    std::uint64_t free = 0;
    ASSERT_TRUE(FileSystem::measureFreeSpace(Poco::Path(root()), free));
    // Both values are unsigned, so a volume with less free space than the reserve has to be taken
    // as 0; the subtraction would wrap round to a huge number.
    const std::uint64_t expected = free > FileSystem::reservedUserStorageBytes ? free - FileSystem::reservedUserStorageBytes : 0;
    // Other processes may use the disk between the two measurements, hence the tolerance of 64
    // MiB.
    EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(bytes), 64.0 * 1048576.0);

    // With Internal gone the measurement cannot be made, and the service has to say so instead of
    // reporting some number as a success.
    Poco::File(root() + "/Internal").remove(true);
    pb::GetAvailableUserStorageSpaceRequest request;
    pb::GetAvailableUserStorageSpaceResponse response;
    connection->files().GetAvailableUserStorageSpace(request, &response, 2000);
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, response.result());
}

TEST(FileSystemServiceDesktop, SystemUpdateAnswersGenericFailureWithAnEmptyText)
{
    TempFolder storage;
    FileSystem::getInstance().initialise(storage.path, false);
    // Keeps the server on the loopback address and passes the update call on to the desktop
    // platform, whose answer is what the test checks. The object is declared before the server
    // that points to it and so outlives it.
    class LoopbackOnly : public InstrumentPlatform
    {
        std::string getBindAddress() const override { return "127.0.0.1"; }
        bool startSystemUpdate(const Poco::Path& folder, std::string& text) override
        {
            return InstrumentPlatform::desktop().startSystemUpdate(folder, text);
        }
    } platform;
    VKMServer desktop(nullptr, &platform);
    int port = 0;
    // A port found free may be taken by another process before the server binds it, so several are
    // tried; port stays 0 when none worked.
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt)
    {
        const int candidate = askOsForFreePort();
        if (desktop.start(candidate, "desktop", false))
            port = candidate;
    }
    ASSERT_NE(0, port);
    StubConnection connection(port);
    pb::StartSystemUpdateRequest request;
    request.set_updater_path("/Updater/CurrentUpdater");
    pb::StartSystemUpdateResponse response;
    connection.files().StartSystemUpdate(request, &response, 2000);
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, response.result());
    EXPECT_TRUE(response.result_string().empty());
}
