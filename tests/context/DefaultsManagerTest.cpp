// The defaults manager over real folders: which files it reads, which blob
// wins, what an import copies and what it refuses.
#include "FileSystem/FileSystem.h"
#include "Object/DefaultsManager.h"
#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace Calypter;
namespace fs = std::filesystem;

namespace
{

// The parent folders are made first, because an output stream creates a file but no folders. The
// stream is a temporary that closes at the end of the statement, so the bytes are on disk before
// the next call reads them. Writing to an existing path replaces its content.
void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A missing entry fails the check but still returns an empty string, so only the check tells a
// missing entry from one whose blob is empty.
std::string blobOf(const std::string& name)
{
    std::string blob;
    EXPECT_TRUE(DefaultsManager::instance()->getDefaults(name, blob)) << name;
    return blob;
}

/** A storage root with its two defaults folders, set as the file system's root. */
class DefaultsManagerTest : public ::testing::Test
{
protected:
    DefaultsManagerTest()
    {
        // The root has to be set before the two paths are asked for, since both folders lie below
        // it.
        FileSystem::getInstance().initialise(storage.path, false);
        user = FileSystem::getInstance().getDefaultsPath("User").toString();
        factory = FileSystem::getInstance().getDefaultsPath("Factory").toString();
    }

    TestSupport::TempFolder storage{"zarv-defaults"};
    fs::path user;
    fs::path factory;
};

} // namespace

TEST(DefaultsManagerNames, TheTypeNameIsWhatComesBeforeTheLastDotDefaults)
{
    // The suffix has to stand at the very end, in lower case, with something before it.
    // "a.b.defaults" is cut at its last ".defaults" and gives "a.b", while "Program.defaults.bak"
    // and ".defaults" give an empty name, which means the file is no defaults file.
    const std::pair<const char*, const char*> cases[] = {
        {"Program.defaults", "Program"},
        {"a.b.defaults", "a.b"},
        {"ZarvProtocolMessage.Scale.defaults", "ZarvProtocolMessage.Scale"},
        {"Program.DEFAULTS", ""},
        {"Program.defaults.bak", ""},
        {"Program", ""},
        {"Programdefaults", ""},
        {".defaults", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, DefaultsManager::typeNameFromFileName(c.first)) << c.first;
}

TEST_F(DefaultsManagerTest, UserDefaultsWinAndOnlyDefaultsFilesAreRead)
{
    // Both folders hold the same name with different bytes, so the blob that comes back shows
    // which folder won.
    writeFile(user / "Program.defaults", "user");
    writeFile(factory / "Program.defaults", "factory");
    writeFile(factory / "Scale.defaults", "scale");
    writeFile(factory / "Program.DEFAULTS", "upper");
    writeFile(factory / "Program.defaults.bak", "backup");
    writeFile(factory / "Program", "plain");
    writeFile(factory / "a.b.defaults", "dotted");
    writeFile(factory / "Empty.defaults", "");
    // Folders are searched at any depth here, and the folder names do not become part of the type
    // name: the entry is "Track".
    writeFile(factory / "Deeper" / "Nested" / "Track.defaults", "nested");

    ASSERT_TRUE(DefaultsManager::instance()->loadAll());
    EXPECT_EQ("user", blobOf("Program"));
    EXPECT_EQ("scale", blobOf("Scale"));
    EXPECT_EQ("dotted", blobOf("a.b"));
    // A file of zero bytes still makes an entry; blobOf would fail if there were none.
    EXPECT_EQ("", blobOf("Empty"));
    EXPECT_EQ("nested", blobOf("Track"));
    // Whole file names are not keys. "a" would be held if "a.b.defaults" were cut at its first
    // dot.
    for (const char* absent : {"Program.DEFAULTS", "Program.defaults", "Program.defaults.bak", "a", ""})
        EXPECT_FALSE(DefaultsManager::instance()->hasDefaults(absent)) << absent;

    // A name already held is skipped by a later load.
    writeFile(user / "Scale.defaults", "newer");
    // The load reports success although it skips Scale. The user folder wins in loadAll, but
    // loading it afterwards does not replace a factory blob that is already held.
    ASSERT_TRUE(DefaultsManager::instance()->loadFolder(user.string()));
    EXPECT_EQ("scale", blobOf("Scale"));
    EXPECT_FALSE(DefaultsManager::instance()->loadFolder((user / "Missing").string()));
    EXPECT_FALSE(DefaultsManager::instance()->loadFolder(std::string())) << "never the working folder";
}

TEST_F(DefaultsManagerTest, LinkedFolderLoopsAndUnreadableFilesAreSkipped)
{
    writeFile(user / "Loop" / "Inner.defaults", "inner");
    // The link leads back to a folder above it, so a search that followed it would go round
    // through Loop/Back/Loop/Back.
    fs::create_directory_symlink(user, user / "Loop" / "Back");
    // The folder's own name ends in ".defaults". It is searched like any other folder, but gives
    // no entry of its own.
    writeFile(user / "Dir.defaults" / "Kept.defaults", "kept");
    ASSERT_TRUE(DefaultsManager::instance()->loadFolder(user.string()));
    EXPECT_EQ("inner", blobOf("Inner"));
    EXPECT_EQ("kept", blobOf("Kept"));
    EXPECT_FALSE(DefaultsManager::instance()->hasDefaults("Dir")) << "a folder is no defaults file";

    // A file of 2 GiB (sparse) is not read and leaves the entry as it was.
    const fs::path huge = factory / "Huge.defaults";
    writeFile(huge, "");
    // Truncate needs an existing file and extends it without writing data. The size is then
    // exactly maxFileBytes and is refused, so the limit itself is already too large.
    ASSERT_EQ(0, ::truncate(huge.c_str(), static_cast<off_t>(DefaultsManager::maxFileBytes)));
    DefaultsManager::instance()->setDefaults("Huge", "earlier");
    EXPECT_FALSE(DefaultsManager::instance()->loadFile("Huge", huge.string()));
    EXPECT_EQ("earlier", blobOf("Huge"));
    EXPECT_FALSE(DefaultsManager::instance()->loadFile("Huge", (factory / "Missing.defaults").string()));
    EXPECT_EQ("earlier", blobOf("Huge"));
}

TEST_F(DefaultsManagerTest, AnImportCopiesTheFileAndReplacesTheBlob)
{
    writeFile(user / "Performance.defaults", "user");
    ASSERT_TRUE(DefaultsManager::instance()->loadAll());
    TestSupport::TempFolder source("zarv-import");
    const fs::path performance = fs::path(source.path) / "Performance.defaults";
    writeFile(performance, "imported");

    // With false the copy goes to the factory folder. Unlike a folder load, an import replaces a
    // blob that is already held under the name.
    ASSERT_TRUE(DefaultsManager::instance()->importFile(performance.string(), false));
    EXPECT_EQ("imported", blobOf("Performance")) << "even over a user default";
    EXPECT_TRUE(fs::exists(factory / "Performance.defaults"));

    const fs::path text = fs::path(source.path) / "x.txt";
    writeFile(text, "text");
    EXPECT_FALSE(DefaultsManager::instance()->importFile(text.string(), true));
    EXPECT_FALSE(fs::exists(user / "x.txt"));
    // The name is valid and only the source is missing. The failed copy must not leave an entry
    // behind.
    EXPECT_FALSE(DefaultsManager::instance()->importFile((fs::path(source.path) / "Gone.defaults").string(), true))
        << "a failed copy";
    EXPECT_FALSE(DefaultsManager::instance()->hasDefaults("Gone"));
}
