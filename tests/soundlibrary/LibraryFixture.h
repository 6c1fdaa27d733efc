#pragma once

#include "../support/TempFolder.h"
#include "Context/Context.h"
#include "Database/SoundDatabase.h"
#include "Engine/EngineContext.h"
#include "FileSystem/FileSystem.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Utility/ObjectUuid.h"

#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <string>

namespace TestSupport
{

/** The process's sound library set up on a fresh storage root, with rows
    written straight into its sound table. */
class LibraryFixture : public ::testing::Test
{
protected:
    using Record = ZarvProtocolMessage::SoundDatabase::Record;

    LibraryFixture() = default;
    /** An engine context made with options (one with a clock and cores has
        room for voices). */
    explicit LibraryFixture(const Calypter::EngineContext::Options& options) : context(options) {}

    // Before the context, so that it outlives it: the context saves its
    // preferences under the root as it goes.
    TempFolder root{"zarv-library"};
    // The process's library goes with the last engine context.
    Calypter::EngineContext context;
    Calypter::SoundLibrary* library = nullptr;

    void SetUp() override
    {
        Calypter::FileSystem::getInstance().initialise(root.path, false);
        library = Calypter::SoundLibrary::getInstance();
        library->initialize();
    }

    Calypter::SoundDatabase& table() { return *library->getDatabase(); }

    /** A new row of that data type and name with a new UUID (returned in
        uuid when given); its rowid. */
    long long addRow(int dataType, const std::string& name, Poco::UUID* uuid = nullptr)
    {
        Record record;
        record.set_data_type(static_cast<ZarvProtocolMessage::SoundDatabase::DataType>(dataType));
        record.mutable_info()->set_name(name);
        const Poco::UUID made = Poco::UUIDGenerator::defaultGenerator().create();
        Calypter::uuidToBytes(made, *record.mutable_info()->mutable_uuid());
        table().insertOrReplaceRecord(record);
        if (uuid != nullptr)
            *uuid = made;
        return table().lastInsertRowId();
    }
};

} // namespace TestSupport
