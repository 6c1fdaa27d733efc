#pragma once

// A sound library of a test's own on a temporary storage root, with a
// listener that records what the library tells.

#include "../support/TempFolder.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "FileSystem/FileSystem.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace LibraryTest
{

inline Poco::UUID newUuid()
{
    return Poco::UUIDGenerator::defaultGenerator().createRandom();
}

inline std::string bytesOf(const Poco::UUID& uuid)
{
    std::string bytes;
    Calypter::uuidToBytes(uuid, bytes);
    return bytes;
}

/** Whether anything (a link included) lies at the path. */
inline bool exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

struct Heard : Calypter::SoundLibraryBase::Listener
{
    using RowIds = Calypter::SoundLibraryBase::RowIds;
    using UuidNameMap = Calypter::SoundLibraryBase::UuidNameMap;

    std::vector<RowIds> added;
    std::vector<RowIds> changed;
    std::vector<RowIds> removed;
    std::vector<std::pair<long long, bool>> rewritten;
    std::vector<UuidNameMap> collectionsRemoved;

    void soundsAdded(Calypter::SoundLibraryBase&, const RowIds& rows) override { added.push_back(rows); }
    void soundsChanged(Calypter::SoundLibraryBase&, const RowIds& rows) override { changed.push_back(rows); }
    void soundsRemoved(Calypter::SoundLibraryBase&, const RowIds& rows) override { removed.push_back(rows); }
    void soundUpdated(Calypter::SoundLibraryBase&, long long row, bool infoOnly) override
    {
        rewritten.emplace_back(row, infoOnly);
    }
    void sampleCollectionsRemoved(Calypter::SoundLibraryBase&, const UuidNameMap& map) override
    {
        collectionsRemoved.push_back(map);
    }
};

/** Internal and External under a fresh root, an engine context, and an
    initialised library that heard listens to. */
class Fixture : public ::testing::Test
{
protected:
    TestSupport::TempFolder root{"zarv-library-root"};
    std::string internal = root.file("Internal");
    std::string external = root.file("External");
    /** Made before the library: the last context to go deletes the
        process's shutdown list, which the library is on. */
    std::unique_ptr<Calypter::Context> engine;
    std::unique_ptr<Calypter::SoundLibrary> library;
    Heard heard;

    struct OwnLibrary : Calypter::SoundLibrary
    {
    };

    void SetUp() override
    {
        Calypter::FileSystem::getInstance().initialise(root.path, true);
        Poco::File(external).createDirectories();
        engine = std::make_unique<Calypter::EngineContext>();
        start();
    }
    void TearDown() override
    {
        if (library)
            library->removeListener(&heard);
        library.reset();
        engine.reset();
    }

    /** A new library on the same root, as at the next start. */
    void start()
    {
        if (library)
            library->removeListener(&heard);
        library.reset();
        library = std::make_unique<OwnLibrary>();
        library->initialize();
        library->addListener(&heard);
    }

    std::string libraryFile(const Poco::UUID& uuid) const { return library->classifyObjectUuid(uuid).toString(); }
};

} // namespace LibraryTest
