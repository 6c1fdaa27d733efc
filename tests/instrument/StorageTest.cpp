// The storage root, its locations and the resolver that confines peer paths.
#include "FileSystem/FileSystem.h"
#include "InstrumentTestSupport.h"
#include "Services/StoragePathResolver.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

using namespace Calypter;
using namespace InstrumentTest;

// Each case gives a path as the peer sends it, what it is to be used for, and the local path
// expected. Links count by where they lead, so a harmless-looking name can still be refused.
TEST(StoragePathResolver, MapsPeerPathsUnderTheRootAndRefusesEveryWayOut)
{
    TempFolder storage;
    TempFolder outside;
    const std::string root = storage.path + "/";
    Poco::File(root + "Updater").createDirectories();
    // "out" leads to a folder beyond the root and "in" to one within it. Together they show that a
    // link isn't refused as such, only one whose target lies outside.
    ASSERT_EQ(0, ::symlink(outside.path.c_str(), (root + "out").c_str()));
    ASSERT_EQ(0, ::symlink((root + "Updater").c_str(), (root + "in").c_str()));
    const StoragePathResolver resolver{Poco::Path(root)};

    struct Case
    {
        std::string peer;
        StoragePathResolver::Use use;
        std::string local;  // "" = refused
    };
    const auto read = StoragePathResolver::Use::read;
    const auto write = StoragePathResolver::Use::write;
    const auto remove = StoragePathResolver::Use::remove;
    // "/a/../b" climbs but stays inside, so it becomes "b", while "/Updater/../../x" ends above
    // the root. The root may be read but not removed, even when spelled "/Updater/..". The last
    // path needs its explicit length of 4, since a plain literal would end at the zero byte.
    const Case cases[] = {
        {"/", read, root},
        {"/Updater/CurrentUpdater/x", write, root + "Updater/CurrentUpdater/x"},
        {"Updater//./a", write, root + "Updater/a"},
        {"/a/../b", write, root + "b"},
        {"/in/new.bin", write, root + "in/new.bin"},
        {"/in", remove, root + "in"},
        {"/../x", write, ""},
        {"/Updater/../../x", write, ""},
        {"..", read, ""},
        {"/out", read, ""},
        {"/out/x", write, ""},
        {"/out", remove, ""},
        {"/", remove, ""},
        {"/Updater/..", remove, ""},
        {"", read, ""},
        {std::string("/a\0b", 4), write, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("\"" + c.peer + "\"");
        // A marker value: a refused path must leave the caller's variable untouched.
        Poco::Path local("unchanged");
        const bool resolved = resolver.resolve(c.peer, c.use, local);
        EXPECT_EQ(!c.local.empty(), resolved);
        if (resolved)
            EXPECT_EQ(c.local, local.toString());
        else
            EXPECT_EQ("unchanged", local.toString());
    }
    // The way back ignores a missing final slash on the root, and gives an empty string for a path
    // outside it.
    EXPECT_EQ("/", resolver.toPeerPath(storage.path));
    EXPECT_EQ("/Updater/a", resolver.toPeerPath(root + "Updater/a"));
    EXPECT_EQ("", resolver.toPeerPath(outside.path));

    Poco::Path local;
    EXPECT_FALSE(StoragePathResolver(Poco::Path()).resolve("/x", read, local)) << "no root, no paths";
}

TEST(FileSystemStorage, InitialiseMakesTheLocationsAndFallsBackToHomeForAFileRoot)
{
    TempFolder storage;
    FileSystem& files = FileSystem::getInstance();
    files.initialise(storage.path + "/new/root", true);
    const std::string root = storage.path + "/new/root/";
    EXPECT_EQ(root, files.getRootPath().toString());
    EXPECT_TRUE(Poco::File(root + "External").isDirectory());
    EXPECT_TRUE(Poco::File(root + "Internal/Defaults/Factory").isDirectory());
    EXPECT_TRUE(Poco::File(root + "Internal/Defaults/User").isDirectory());
    EXPECT_EQ(root + "Internal/Collections", files.getCollectionsPath().toString());
    // An existing extension is replaced, "Pad.performance" becoming "Pad.defaults", and a bare
    // name such as "Plain" just gains one.
    EXPECT_EQ(root + "Internal/Defaults/User/Sounds/Pad.defaults",
              files.getDefaultsFilePath("User", "Sounds/Pad.performance").toString());
    EXPECT_EQ(root + "Internal/Defaults/Factory/Plain.defaults",
              files.getDefaultsFilePath("Factory", "Plain").toString());

    // The fallback is the home folder; point it at a folder of the test.
    const std::string aFile = storage.write("plain-file", "x");
    const char* oldHome = std::getenv("HOME");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    Poco::File(storage.path + "/home").createDirectories();
    ::setenv("HOME", (storage.path + "/home").c_str(), 1);
    // A regular file can't hold folders, so the root moves to the home folder and the locations
    // are made there.
    files.initialise(aFile, false);
    EXPECT_EQ(storage.path + "/home/", files.getRootPath().toString());
    EXPECT_TRUE(Poco::File(storage.path + "/home/Internal/Defaults/User").isDirectory());
    ::setenv("HOME", savedHome.c_str(), 1);
}
