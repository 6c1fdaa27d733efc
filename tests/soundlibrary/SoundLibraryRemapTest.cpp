// Moving multisample references to the same-named multisamples of other
// collections: the multisample list, the matching and the rewriting of the
// stored performances, programs, multisample sets and piano types, on a real
// database file under a temporary storage root.
#include "SoundLibrary/SoundLibrary.h"

#include "../support/SetListVoiceModel.h"
#include "../support/TempFolder.h"
#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Database/SoundDatabase.h"
#include "LibraryTestRoot.h"
#include "Storage/StoredFile.h"
#include "SubRate/Components/TqpPianoType/TqpPianoType.pb.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Calypter;

namespace
{

namespace PB = ZarvProtocolMessage;
namespace Sound = ZarvProtocolMessage::SoundDatabase;
using LibraryTest::bytesOf;
using ObjectInfo = PB::ObjectInfo;
using Record = SoundLibraryBase::Record;
using TestSupport::readWholeFile;
using TestSupport::SetListVoiceModel;
using UuidNameMap = SoundLibraryBase::UuidNameMap;

/** A UUID whose order among the others is that of (group, n). */
Poco::UUID uuidOf(int group, int n)
{
    // The group goes into the first byte and n into the last, so uuidOf(0x10, 4) sorts before
    // uuidOf(0x11, 1). The expected logs depend on this order.
    UuidBytes bytes{};
    bytes[0] = static_cast<unsigned char>(group);
    bytes[15] = static_cast<unsigned char>(n);
    return uuidFromByteArray(bytes);
}

std::string text(const Poco::UUID& uuid)
{
    return uuid.toString();
}

// Adds one velocity zone for each reference in the order given. UUIDs are stored as raw bytes, not
// as text.
PB::MultiSampleSet setOf(const std::vector<Poco::UUID>& references)
{
    PB::MultiSampleSet set;
    for (const Poco::UUID& uuid : references)
        set.add_velocity_zone()->mutable_multisample_reference()->set_uuid(bytesOf(uuid));
    return set;
}

// The references end up in the serialised data of a patch, so finding them means going through the
// voice model and not just through the program's own fields.
PB::Program programOf(const std::vector<Poco::UUID>& references)
{
    PB::MultiSampleSetCollection sets;
    *sets.add_multisample_set() = setOf(references);
    PB::Program program;
    SetListVoiceModel::addPatch(program, sets);
    return program;
}

// Track 0 is an audio track without a program, so a remap must pass over it. The references are in
// track 1, where the tests read them back.
PB::Performance performanceOf(const std::vector<Poco::UUID>& references)
{
    PB::Performance performance;
    performance.add_track()->mutable_audio_track();
    *performance.add_track()->mutable_instrument_track()->mutable_program() = programOf(references);
    return performance;
}

/** The references of the first zone set of a stored program's first patch. */
std::vector<std::string> referencesOf(const PB::Program& program)
{
    // The patch data is a serialised collection and has to be parsed before its zones can be read.
    // The results are raw bytes, to be compared with bytesOf() and not with text().
    PB::MultiSampleSetCollection sets;
    sets.ParseFromString(program.patch(0).data());
    std::vector<std::string> out;
    for (const auto& zone : sets.multisample_set(0).velocity_zone())
        out.push_back(zone.multisample_reference().uuid());
    return out;
}

// Fills the database with multisample rows and stored objects that refer to them. The helpers at
// the end build the log lines that a remap writes, each with its line break, so a test can join
// them in the expected order.
class SoundLibraryRemapTest : public LibraryTest::Fixture
{
protected:
    // Multisamples: "Old" holds the sources, "New" their replacements; "Two"
    // holds "Grand" twice.
    const Poco::UUID oldGrand = uuidOf(0x10, 1);
    const Poco::UUID oldStrings = uuidOf(0x10, 2);
    const Poco::UUID oldBright = uuidOf(0x10, 3);
    const Poco::UUID otherGrand = uuidOf(0x10, 4); // a second source named "Grand"
    const Poco::UUID newGrand = uuidOf(0x11, 1);
    const Poco::UUID newStrings = uuidOf(0x11, 2);
    const Poco::UUID twoGrandA = uuidOf(0x12, 1);
    const Poco::UUID twoGrandB = uuidOf(0x12, 2);
    const Poco::UUID upright = uuidOf(0x13, 1);

    // Stored objects, each type in ascending UUID order.
    const Poco::UUID songPerformance = uuidOf(0x20, 1);
    /** Built in (maker word), in the data folder. */
    const Poco::UUID factoryPerformance = uuidFromByteArray(builtInUuidBytes(1, 3, 2, 7));
    const Poco::UUID leadProgram = uuidOf(0x30, 1);
    const Poco::UUID missingProgram = uuidOf(0x30, 2);
    const Poco::UUID selfSet = uuidOf(0x40, 1);
    const Poco::UUID mixedSet = uuidOf(0x40, 2);
    const Poco::UUID piano = uuidOf(0x50, 1);

    // The content of each file as first written, kept so that a test can show an object was not
    // rewritten. An entry remains even if the file is deleted later.
    std::map<Poco::UUID, std::string> storedBytes;

    // Writes straight to the database instead of through a library operation. The row id is read
    // directly after the insert, since another insert would replace it.
    long long addRow(Sound::DataType type, const ObjectInfo& info)
    {
        Record record;
        record.set_data_type(type);
        *record.mutable_info() = info;
        library->getDatabase()->insertOrReplaceRecord(record);
        return library->getDatabase()->lastInsertRowId();
    }

    // Creates a row without a file; the matching needs no more than UUID, name and collection.
    void addMultisample(const Poco::UUID& uuid, const std::string& name, const std::string& collection)
    {
        ObjectInfo info;
        info.set_uuid(bytesOf(uuid));
        info.set_name(name);
        info.set_collection_name(collection);
        addRow(Sound::DATA_TYPE_MULTISAMPLE, info);
    }

    /** A row and its library file holding the message. */
    template <class Message>
    void store(Sound::DataType type, const char* typeText, int32_t version, const Poco::UUID& uuid,
               const std::string& name, const Message& message, bool writeProtected = false)
    {
        ObjectInfo info;
        info.set_uuid(bytesOf(uuid));
        info.set_name(name);
        info.set_write_protected(writeProtected);
        // This entry is the same for every object, whatever its message refers to. It lets a test
        // see whether a remap leaves the ObjectInfo alone while it changes the message.
        info.add_reference_uuid(bytesOf(oldGrand));
        addRow(type, info);
        std::string bytes;
        // The row and the file receive the same ObjectInfo. A failed write ends this helper, so no
        // empty file is created.
        ASSERT_TRUE(writeStoredMessageToString(bytes, message, typeText, version, &info));
        const std::string path = libraryFile(uuid);
        // The folder depends on the UUID and may not exist yet.
        Poco::File(Poco::Path(path).parent()).createDirectories();
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before anything reads it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        storedBytes[uuid] = bytes;
    }

    // Nine rows, a number the list test counts on. Five of them are named "Grand", in four
    // collections, so a name alone does not determine a target.
    void addMultisamples()
    {
        addMultisample(oldGrand, "Grand", "Old");
        addMultisample(oldStrings, "Strings", "Old");
        addMultisample(oldBright, "Bright", "Old");
        addMultisample(otherGrand, "Grand", "Older");
        addMultisample(newGrand, "Grand", "New");
        addMultisample(newStrings, "Strings", "New");
        addMultisample(twoGrandA, "Grand", "Two");
        addMultisample(twoGrandB, "Grand", "Two");
        addMultisample(upright, "Upright", "Other");
    }

    /** Eight references in six stored objects, one object without its file.
        The factory performance and the mixed set carry the full message name,
        as objects store themselves; the others the short one. */
    void addStoredObjects()
    {
        SetListVoiceModel::registered();
        // Write-protected, yet the remap is expected to rewrite it and to keep the flag.
        store(Sound::DATA_TYPE_PERFORMANCE, "Performance", 2, songPerformance, "Song",
              performanceOf({oldGrand, oldStrings}), true);
        store(Sound::DATA_TYPE_PERFORMANCE, "ZarvProtocolMessage.Performance", 2, factoryPerformance, "Factory",
              performanceOf({otherGrand}));
        store(Sound::DATA_TYPE_PROGRAM, "Program", 2, leadProgram, "Lead", programOf({oldBright}));
        store(Sound::DATA_TYPE_PROGRAM, "Program", 2, missingProgram, "Gone", programOf({oldGrand}));
        // The row stays, so the remap still comes to this program and has to report that its file
        // is missing.
        Poco::File(libraryFile(missingProgram)).remove();
        // Refers to a multisample that is already in the target collection. It tests a mapping to
        // itself, which must not cause a rewrite.
        store(Sound::DATA_TYPE_MULTISAMPLE_SET, "MultiSampleSet", 1, selfSet, "Self", setOf({newGrand}));
        store(Sound::DATA_TYPE_MULTISAMPLE_SET, "ZarvProtocolMessage.MultiSampleSet", 1, mixedSet, "Mixed", setOf({oldStrings, newGrand}));
        PB::TqpPianoType pianoType;
        *pianoType.mutable_osc()->mutable_multi_sample_set() = setOf({oldGrand});
        store(Sound::DATA_TYPE_PIANO_TYPE, "TqpPianoType", 0, piano, "Piano", pianoType);
    }

    std::string fileOf(const Poco::UUID& uuid) const { return libraryFile(uuid); }

    // The type name and version are those the file was stored with. A failed read is recorded as a
    // failure, and the message is returned in whatever state it has.
    template <class Message>
    Message readBack(const Poco::UUID& uuid, const char* typeText, int32_t version, ObjectInfo* info = nullptr)
    {
        Message message;
        EXPECT_TRUE(readStoredMessageFile(fileOf(uuid), message, typeText, version, info));
        return message;
    }

    // The count is the number of references changed within this one object.
    std::string rewroteLine(const char* type, const std::string& name, int count, const Poco::UUID& uuid) const
    {
        return std::string("Success: Rewrote ") + type + " '" + name + "' with " + std::to_string(count)
               + " remappings at " + fileOf(uuid) + "\n";
    }
    static std::string remapped(const Poco::UUID& from, const Poco::UUID& to)
    {
        return "Remapped '" + text(from) + "' to '" + text(to) + "'\n";
    }
    // Also expected for a source that was given but found no match, since the table then has no
    // entry for it.
    static std::string unknown(const Poco::UUID& uuid)
    {
        return "ERROR: Unable to remap unknown sample reference '" + text(uuid) + "'\n";
    }
    std::string missing(const char* type, const Poco::UUID& uuid) const
    {
        return std::string("ERROR: Unable to find file for ") + type + " at " + fileOf(uuid) + "\n";
    }
};

} // namespace

TEST_F(SoundLibraryRemapTest, TheMultisampleListTakesOnlyMultisamplesOfTheNamedCollections)
{
    addMultisamples();
    // Has the name and collection of a real multisample and differs in its data type alone, so a
    // query that forgot the type would list it.
    ObjectInfo program;
    program.set_uuid(bytesOf(leadProgram));
    program.set_name("Grand");
    program.set_collection_name("Old");
    addRow(Sound::DATA_TYPE_PROGRAM, program);

    using Listed = std::set<std::pair<Poco::UUID, std::string>>;
    // Starts from a list with one entry to show that results are appended, then drops that entry.
    // The rest goes into a set, so the order in the list is not tested.
    const auto list = [&](const std::set<std::string>& names) {
        std::vector<std::pair<Poco::UUID, std::string>> out{{uuidOf(1, 1), "kept"}};
        EXPECT_TRUE(library->getCollectionMultiSampleList(out, names));
        EXPECT_EQ(out.front().second, "kept") << "the list is appended to";
        return Listed(out.begin() + 1, out.end());
    };
    // An empty set of names means no filter, not an empty result.
    EXPECT_EQ(list({}).size(), 9u) << "every multisample of the library, no program";
    EXPECT_EQ(list({"Old", "Other"}), (Listed{{oldGrand, "Grand"},
                                              {oldStrings, "Strings"},
                                              {oldBright, "Bright"},
                                              {upright, "Upright"}}));
    // A collection that does not exist is no error: the call returns true and adds nothing.
    EXPECT_TRUE(list({"Nowhere"}).empty());
}

TEST_F(SoundLibraryRemapTest, SourcesMatchByNameInTheTargetCollections)
{
    addMultisamples();
    // A single source, so each case adds at most one entry to the table and one line to the log.
    const UuidNameMap grand{{oldGrand, "Grand"}};
    const std::string matched = "Matched '" + text(oldGrand) + "' ('Grand') at ";
    struct Case
    {
        std::set<std::string> targets;
        std::set<Poco::UUID> allowed; // empty: no entry
        std::string lineEnd;
    };
    // With "Two" as target both "Grand" rows fit. The test accepts either and requires the log to
    // mention the duplicate. A missing target collection and an empty target list both end as no
    // match.
    const std::vector<Case> cases = {
        {{"New"}, {newGrand}, " uniquely\n"},
        {{"Two"}, {twoGrandA, twoGrandB}, " WITH DUPLICATE\n"},
        {{"Other", "Nowhere"}, {}, ""},
        {{}, {}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lineEnd.empty() ? "no match" : c.lineEnd);
        const Poco::UUID earlier = uuidOf(0x70, 1);
        // An entry and a log text exist before the call, so a call that cleared either of them
        // would fail.
        std::map<Poco::UUID, Poco::UUID> table{{earlier, earlier}};
        std::string log = "kept\n";
        EXPECT_TRUE(library->getMultiSampleRemapTable(grand, c.targets, table, log));
        EXPECT_EQ(table.count(earlier), 1u) << "entries already there stay";
        if (c.allowed.empty())
        {
            EXPECT_EQ(log, "kept\nNo match found for 'Grand'\n");
            EXPECT_EQ(table.count(oldGrand), 0u);
            continue;
        }
        ASSERT_EQ(table.count(oldGrand), 1u);
        // Safe to index, since the ASSERT above has shown the key to be there; operator[] would
        // otherwise insert a null UUID.
        const Poco::UUID target = table[oldGrand];
        EXPECT_EQ(c.allowed.count(target), 1u);
        EXPECT_EQ(log, "kept\n" + matched + text(target) + c.lineEnd);
    }

    // No sources: nothing is looked up or logged.
    std::map<Poco::UUID, Poco::UUID> table;
    std::string log;
    // Table and log are still empty after this call, so the next one can use them again.
    EXPECT_TRUE(library->getMultiSampleRemapTable({}, {"New"}, table, log));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(table.empty());

    // No target collections: every source, in ascending UUID order, is unmatched.
    EXPECT_TRUE(library->getMultiSampleRemapTable({{oldStrings, "Strings"}, {oldGrand, "Grand"}}, {}, table, log));
    // "Strings" was passed first but is logged second, because the map sorts its sources by UUID.
    // Without targets there is no match, unlike in the list query, where an empty set lets
    // everything through.
    EXPECT_EQ(log, "No match found for 'Grand'\nNo match found for 'Strings'\n");
    EXPECT_TRUE(table.empty());
}

TEST_F(SoundLibraryRemapTest, RemappingRewritesEveryChangedObjectOfTheFourTypesInOrder)
{
    addMultisamples();
    addStoredObjects();
    Record before;
    // Taken before the remap, for the comparison of the table row at the end.
    ASSERT_TRUE(library->readRecordByUuid(songPerformance, before));

    // Two sources named "Grand" go to one target; "Grand" of "New" maps to itself.
    const UuidNameMap sources{{newGrand, "Grand"},
                              {oldStrings, "Strings"},
                              {oldGrand, "Grand"},
                              {oldBright, "Bright"},
                              {otherGrand, "Grand"}};
    std::string log;
    // The result counts references, not objects: 2 in "Song" and 1 each in "Factory", "Mixed" and
    // "Piano" make 5, although four files are rewritten.
    EXPECT_EQ(library->remapMultiSampleReferences(sources, {"New"}, log), 5);

    // The whole log is compared as one text, so the order of types, objects and references is
    // fixed here. "Self" has no line, and neither has the second zone of "Mixed", as both already
    // refer to the target. "Lead" gives just the unknown reference, because "Bright" has no
    // counterpart in "New".
    const std::string expected =
        // Matching, in ascending source UUID order.
        "Matched '" + text(oldGrand) + "' ('Grand') at " + text(newGrand) + " uniquely\n" +
        "Matched '" + text(oldStrings) + "' ('Strings') at " + text(newStrings) + " uniquely\n" +
        "No match found for 'Bright'\n" +
        "Matched '" + text(otherGrand) + "' ('Grand') at " + text(newGrand) + " uniquely\n" +
        "Matched '" + text(newGrand) + "' ('Grand') at " + text(newGrand) + " uniquely\n" +
        // Performances (the write-protected one, then the built-in one), programs,
        // multisample sets, piano types; each in ascending UUID order.
        remapped(oldGrand, newGrand) + remapped(oldStrings, newStrings) +
        rewroteLine("Performance", "Song", 2, songPerformance) +
        remapped(otherGrand, newGrand) + rewroteLine("Performance", "Factory", 1, factoryPerformance) +
        unknown(oldBright) + missing("Program", missingProgram) +
        remapped(oldStrings, newStrings) + rewroteLine("MultiSampleSet", "Mixed", 1, mixedSet) +
        remapped(oldGrand, newGrand) + rewroteLine("TqpPianoType", "Piano", 1, piano);
    EXPECT_EQ(log, expected);

    ObjectInfo info;
    const auto song = readBack<PB::Performance>(songPerformance, "Performance", 2, &info);
    // The new references stand in the same zones as the old ones: "Grand" first, then "Strings".
    EXPECT_EQ(referencesOf(song.track(1).instrument_track().program()),
              (std::vector<std::string>{bytesOf(newGrand), bytesOf(newStrings)}));
    EXPECT_EQ(info.name(), "Song");
    EXPECT_TRUE(info.write_protected());
    ASSERT_EQ(info.reference_uuid_size(), 1) << "the ObjectInfo is written back as read";
    EXPECT_EQ(info.reference_uuid(0), bytesOf(oldGrand));
    // Each rewritten file keeps the type name it had.
    const auto factory = readBack<PB::Performance>(factoryPerformance, "ZarvProtocolMessage.Performance", 2);
    EXPECT_EQ(referencesOf(factory.track(1).instrument_track().program()),
              (std::vector<std::string>{bytesOf(newGrand)}));
    const auto mixed = readBack<PB::MultiSampleSet>(mixedSet, "ZarvProtocolMessage.MultiSampleSet", 1);
    EXPECT_EQ(mixed.velocity_zone(0).multisample_reference().uuid(), bytesOf(newStrings));
    // A zone that already referred to the target keeps its reference when the file is rewritten
    // because of another zone.
    EXPECT_EQ(mixed.velocity_zone(1).multisample_reference().uuid(), bytesOf(newGrand));
    const auto pianoType = readBack<PB::TqpPianoType>(piano, "TqpPianoType", 0);
    EXPECT_EQ(pianoType.osc().multi_sample_set().velocity_zone(0).multisample_reference().uuid(), bytesOf(newGrand));

    // Unchanged objects keep their files byte for byte.
    EXPECT_EQ(readWholeFile(fileOf(selfSet)), storedBytes[selfSet]) << "mapped to itself: not rewritten";
    EXPECT_EQ(readWholeFile(fileOf(leadProgram)), storedBytes[leadProgram]);
    // The remap must not create a file for an object that has none.
    EXPECT_FALSE(LibraryTest::exists(fileOf(missingProgram)));

    // Only files change: the rows stay and nobody is told.
    Record after;
    ASSERT_TRUE(library->readRecordByUuid(songPerformance, after));
    // Compares the serialised records, so a change in any field of the row would show.
    EXPECT_EQ(after.SerializeAsString(), before.SerializeAsString());
    EXPECT_TRUE(heard.added.empty() && heard.changed.empty() && heard.removed.empty() && heard.rewritten.empty());
}

// Without sources the table is empty, so every reference found is reported as unknown. The log
// thereby shows which files were read and in what order.
TEST_F(SoundLibraryRemapTest, WithoutSourcesEveryFileIsReadAndNoneChanged)
{
    addMultisamples();
    addStoredObjects();
    std::string log;
    EXPECT_EQ(library->remapMultiSampleReferences({}, {"New"}, log), 0);
    // The lines are not reduced to one for each UUID: the old "Strings" appears for "Song" and
    // again for "Mixed".
    EXPECT_EQ(log, unknown(oldGrand) + unknown(oldStrings) + unknown(otherGrand) + unknown(oldBright) +
                       missing("Program", missingProgram) + unknown(newGrand) + unknown(oldStrings) +
                       unknown(newGrand) + unknown(oldGrand));
    for (const auto& [uuid, bytes] : storedBytes)
    {
        // Its bytes were recorded, but the file was deleted during the setup, so there is nothing
        // to compare.
        if (uuid != missingProgram)
        {
            EXPECT_EQ(readWholeFile(fileOf(uuid)), bytes) << text(uuid);
        }
    }
}

// A write error has to leave the old file whole. The test causes one with a limit on the size of
// files this process may write.
TEST_F(SoundLibraryRemapTest, AFailedRewriteIsLoggedCountsNothingAndKeepsTheFile)
{
    addMultisamples();
    SetListVoiceModel::registered();
    store(Sound::DATA_TYPE_MULTISAMPLE_SET, "ZarvProtocolMessage.MultiSampleSet", 1, mixedSet, "Mixed", setOf({oldStrings, newGrand}));
    // A piano type without references adds no line to the log and needs no rewrite.
    store(Sound::DATA_TYPE_PIANO_TYPE, "TqpPianoType", 0, piano, "Piano", PB::TqpPianoType());

    // Files may grow to 16 bytes only while the remap runs: every rewrite fails.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the library can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string log;
    // The result is kept for later and the limit is lifted before any check, so that output of the
    // test framework to a file is not cut off as well.
    const int32_t changed = library->remapMultiSampleReferences({{oldStrings, "Strings"}}, {"New"}, log);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so no write can meet the small limit while the default action is
    // in force.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(changed, 0);
    // The remapping is logged before the file is written, so its line remains although the rewrite
    // failed and the count is 0.
    EXPECT_EQ(log, "Matched '" + text(oldStrings) + "' ('Strings') at " + text(newStrings) + " uniquely\n" +
                       remapped(oldStrings, newStrings) + unknown(newGrand) +
                       "ERROR: Error rewriting modified file for MultiSampleSet'Mixed' at " + fileOf(mixedSet) +
                       "\n");
    EXPECT_EQ(readWholeFile(fileOf(mixedSet)), storedBytes[mixedSet]);
    std::vector<std::string> names;
    Poco::File(Poco::Path(fileOf(mixedSet)).parent()).list(names);
    // The folder holds just the original file, so what the failed write had begun must have been
    // removed.
    EXPECT_EQ(names.size(), 1u) << "no temporary file is left behind";
}
