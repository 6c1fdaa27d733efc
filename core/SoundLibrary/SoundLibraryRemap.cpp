// Moving the multisample references of stored sounds to the same-named
// multisamples of other sample collections: the multisample list, the remap
// table and the rewriting of the stored files.
#include "SoundLibrary/SoundLibrary.h"

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Database/SampleReferenceRemap.h"
#include "Database/SoundDatabase.h"
#include "SoundLibrary/StoredObjectRewriting.h"
#include "SubRate/Components/TqpPianoType/TqpPianoType.pb.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Calypter
{

namespace
{

namespace PB = ZarvProtocolMessage;
namespace Sound = ZarvProtocolMessage::SoundDatabase;

/** Rewrites the stored objects of one data type whose message type is
    Message; returns the references changed in files that were rewritten. */
template <class Message>
int64_t remapStoredObjects(const SoundLibrary& library, SoundDatabase& table, int dataType,
                           int32_t (*remap)(Message&, const UuidRemapTable&, std::string&),
                           const UuidRemapTable& remapTable, std::string& log)
{
    // The UUIDs are gathered before the first file is touched, so the rewriting works through a
    // fixed list.
    std::set<Poco::UUID> uuids;
    table.getUuidsOfDataType(dataType, uuids);
    int64_t total = 0;
    for (const Poco::UUID& uuid : uuids)
    {
        const Poco::Path path = library.classifyObjectUuid(uuid);
        Message message;
        PB::ObjectInfo info;
        // An object whose file can't be read is skipped and adds nothing to the total; the others
        // are still processed.
        if (!readObjectFileForRemap(path, message, info, log))
            continue;
        // The references are changed in the message in memory first; the file is written just when
        // the count is not 0, so unaffected files stay untouched.
        const int32_t changed = remap(message, remapTable, log);
        // A file that could not be rewritten still holds its old references.
        if (changed != 0 && writeRemappedObjectFile(path, message, info, changed, log))
            total += changed;
    }
    return total;
}

} // namespace

bool SoundLibrary::getCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                                const std::set<std::string>& collectionNames)
{
    requireDatabase().selectMultiSamplesOfCollections(collectionNames, multiSamples);
    return true;
}

// Looks up each source multisample by its name within the target collections and records source to
// found UUID. Entries are added to remapTable without clearing it, so a caller wanting just this
// result must pass an empty table. The result is true even when names stay unmatched; those are
// reported in the log alone.
bool SoundLibrary::getMultiSampleRemapTable(const UuidNameMap& multiSamples,
                                            const std::set<std::string>& targetCollectionNames,
                                            std::map<Poco::UUID, Poco::UUID>& remapTable, std::string& log)
{
    // With nothing to match, the function returns before it needs a database.
    if (multiSamples.empty())
        return true;
    SoundDatabase& table = requireDatabase();
    for (const auto& [source, name] : multiSamples)
    {
        bool unique = false;
        const Poco::UUID found = table.findUuidByName(name, targetCollectionNames, unique);
        // A source without a match gets no table entry, so no null UUID is ever entered as a
        // target.
        if (found.isNull())
        {
            log += "No match found for '" + name + "'\n";
            continue;
        }
        // A name found more than once is still remapped, to the UUID the lookup returned; the log
        // text is the one sign that the choice was ambiguous.
        log += "Matched '" + source.toString() + "' ('" + name + "') at " + found.toString()
               + (unique ? " uniquely\n" : " WITH DUPLICATE\n");
        remapTable[source] = found;
    }
    return true;
}

// Builds one table and applies it to the four kinds of stored object in turn. The returned number
// counts changed references, not files: two rewritten files with 3 and 2 changes give 5. Details
// of the matching go to log.
int32_t SoundLibrary::remapMultiSampleReferences(const UuidNameMap& multiSamples,
                                                 const std::set<std::string>& targetCollectionNames,
                                                 std::string& log)
{
    SoundDatabase& table = requireDatabase();
    UuidRemapTable remapTable;
    getMultiSampleRemapTable(multiSamples, targetCollectionNames, remapTable, log);

    // Summed in 64 bits so that the four passes can't overflow; the sum is capped to the 32-bit
    // range on return.
    int64_t total = 0;
    // In each pass the message type, the data type and the remap function must belong together,
    // because the files listed for the data type are read as that message. The compiler checks the
    // function against the message, but not the data type.
    total += remapStoredObjects<PB::Performance>(*this, table, Sound::DATA_TYPE_PERFORMANCE,
                                                 &remapPerformanceSampleReferences, remapTable, log);
    total += remapStoredObjects<PB::Program>(*this, table, Sound::DATA_TYPE_PROGRAM, &remapProgramSampleReferences,
                                             remapTable, log);
    total += remapStoredObjects<PB::MultiSampleSet>(*this, table, Sound::DATA_TYPE_MULTISAMPLE_SET,
                                                    &remapMultiSampleSetReferences, remapTable, log);
    total += remapStoredObjects<PB::TqpPianoType>(*this, table, Sound::DATA_TYPE_PIANO_TYPE,
                                                  &remapPianoTypeSampleReferences, remapTable, log);
    // Runs once after all four passes, even when nothing was changed, and without a context.
    finalizeImport(nullptr);
    return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

} // namespace Calypter
