// The running simulator killed while it writes a whole file: a library file,
// the user defaults, the preferences, a file a client asked for. The writer
// is held half-way through the file (--hold-writes-to) and killed there; the
// file on disk is still the previous one, byte for byte, and the next start
// clears what the killed save left in the library's folders.
#include "../support/TempFolder.h"
#include "LibraryFileSupport.h"
#include "PlayTestSupport.h"

#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace play = PlaySupport;
namespace pb = ZarvProtocolMessage;
using Calypter::VKMClient;
using namespace LibraryFiles;

namespace
{

/** The entries of a folder whose names begin with "." (none when it is missing). */
std::vector<std::string> hiddenEntriesOf(const std::string& folder)
{
    std::vector<std::string> names, hidden;
    if (Poco::File(folder).exists())
        Poco::File(folder).list(names);
    for (const std::string& name : names)
        if (!name.empty() && name[0] == '.')
            hidden.push_back(name);
    return hidden;
}

std::vector<std::string> writerArguments(const std::string& root, const std::string& heldFileName = std::string())
{
    std::vector<std::string> arguments{"--storage", root};
    if (!heldFileName.empty())
        arguments.insert(arguments.end(), {"--hold-writes-to", heldFileName});
    return arguments;
}

pb::ObjectPath currentPerformancePath()
{
    pb::ObjectPath path;
    path.set_path(play::currentPerformance);
    return path;
}

/** One kind of file the instrument writes whole: where it lies under the
    storage root, and the request that writes it (true on RESULT_OK). */
struct WholeFileKind
{
    const char* what;
    std::string path;
    std::function<bool(VKMClient&)> write;
    /** Whether the start-up clears what a killed save left in its folder. */
    bool clearedAtStart;
};

std::vector<WholeFileKind> wholeFileKinds()
{
    std::string uuidBytes;
    const Poco::UUID uuid = Poco::UUIDGenerator::defaultGenerator().createRandom();
    Calypter::uuidToBytes(uuid, uuidBytes);
    const std::string libraryFile =
        Calypter::classifyObjectUuid(Poco::Path("Internal/Database/Data"), Poco::Path("Internal/Collections"), uuid)
            .toString();
    return {
        {"library file", libraryFile,
         [uuidBytes](VKMClient& client)
         {
             // The row of that UUID: a new one first, the same one again after.
             pb::WriteToDatabaseRequest request;
             *request.mutable_object_path() = currentPerformancePath();
             request.set_new_uuid(uuidBytes);
             pb::WriteToDatabaseResponse response;
             return client.call(&pb::ObjectService_Stub::WriteToDatabase, request, response, play::callMs).isOk()
                    && response.result() == pb::RESULT_OK;
         },
         true},
        {"user defaults", "Internal/Defaults/User/ZarvProtocolMessage.Performance.defaults",
         [](VKMClient& client)
         {
             pb::WriteAsDefaultsRequest request;
             *request.mutable_object_path() = currentPerformancePath();
             pb::WriteAsDefaultsResponse response;
             return client.call(&pb::ObjectService_Stub::WriteAsDefaults, request, response, play::callMs).isOk()
                    && response.result() == pb::RESULT_OK;
         },
         false},
        {"preferences", "Internal/Calypter.preferences",
         [](VKMClient& client)
         {
             pb::WriteGlobalSettingsResponse response;
             return client
                        .call(&pb::FileSystemService_Stub::WriteGlobalSettings, pb::WriteGlobalSettingsRequest(),
                              response, play::callMs)
                        .isOk()
                    && response.result() == pb::RESULT_OK;
         },
         false},
        {"file a client writes", "Saved/kept.performance",
         [](VKMClient& client)
         {
             pb::WriteToFileRequest request;
             *request.mutable_object_path() = currentPerformancePath();
             request.set_file_path("/Saved/kept.performance");
             pb::WriteToFileResponse response;
             return client.call(&pb::ObjectService_Stub::WriteToFile, request, response, play::callMs).isOk()
                    && response.result() == pb::RESULT_OK;
         },
         false},
    };
}

} // namespace

TEST(KilledWriterTest, AWriterKilledHalfWayLeavesThePreviousFileWhole)
{
    for (const WholeFileKind& kind : wholeFileKinds())
    {
        SCOPED_TRACE(kind.what);
        TestSupport::TempFolder root{"zarv-killed-writer", true};
        const std::string path = root.path + "/" + kind.path;
        const std::string folder = Poco::Path(path).parent().toString();
        const std::string fileName = Poco::Path(path).getFileName();
        {
            play::Session first(writerArguments(root.path));
            std::string why;
            ASSERT_TRUE(first.ready(why)) << why;
            ASSERT_TRUE(play::selectPerformance(first.client, 0));
            ASSERT_TRUE(kind.write(first.client)) << "the first version is written";
            first.stop();
        }
        const std::string previous = readFile(path);
        ASSERT_FALSE(previous.empty()) << path;

        {
            play::Session held(writerArguments(root.path, fileName));
            std::string why;
            ASSERT_TRUE(held.ready(why)) << why;
            ASSERT_TRUE(play::selectPerformance(held.client, 0));
            std::thread writer([&] { kind.write(held.client); });
            const bool stopped = held.process.waitForEvents("write-held", 1, play::waitMs);
            held.process.kill();
            writer.join();
            ASSERT_TRUE(stopped) << "the write went past its half-way point elsewhere";
        }
        EXPECT_TRUE(previous == readFile(path)) << "the previous file, whole";

        if (!kind.clearedAtStart)
            continue;
        EXPECT_FALSE(hiddenEntriesOf(folder).empty()) << "the killed save left its temporary file";
        play::Session restarted(writerArguments(root.path));
        std::string why;
        ASSERT_TRUE(restarted.ready(why)) << why;
        EXPECT_TRUE(hiddenEntriesOf(folder).empty()) << "cleared at start";
        EXPECT_TRUE(previous == readFile(path));
    }
}
