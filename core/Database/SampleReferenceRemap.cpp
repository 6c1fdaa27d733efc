/*
 * Walks stored sounds and swaps the UUID in each multisample reference for its entry in a remap
 * table, or lists the references of a performance by name. Control narrows from performance to
 * program to patch, and the patch's voice model then handles the patch's own data. Piano types and
 * single sets reach their velocity zones directly. Change counts are added up on the way back,
 * while one log string is passed down and appended to at each level.
 */
#include "Database/SampleReferenceRemap.h"

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "SubRate/Components/TqpPianoType/TqpPianoType.pb.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "Utility/ObjectUuid.h"

#include <vector>

namespace Calypter
{
namespace
{

VoiceModelBase& voiceModelOf(const ZarvProtocolMessage::VoiceModelPatch& patch)
{
    return VoiceModelManager::getInstance()->findVoiceModelByUuid(getPatchVoiceModelUuid(patch));
}

// The reference's UUID; the null UUID for a field that is not 16 bytes long.
Poco::UUID referenceUuid(const ZarvProtocolMessage::SampleReference& reference, bool& valid)
{
    Poco::UUID uuid;
    valid = uuidFromBytes(reference.uuid(), uuid);
    return uuid;
}

} // namespace

bool remapSampleReference(ZarvProtocolMessage::SampleReference& reference, const UuidRemapTable& table,
                          std::string& log)
{
    bool valid = false;
    const Poco::UUID uuid = referenceUuid(reference, valid);
    // A malformed field skips the lookup, so a table entry for the null UUID cannot match it by
    // accident.
    const auto found = valid ? table.find(uuid) : table.end();
    if (found == table.end())
    {
        log += "ERROR: Unable to remap unknown sample reference '" + uuid.toString() + "'\n";
        return false;
    }
    // An identity entry means the reference is known and already right. It returns false so that
    // callers don't count it or store data again for nothing.
    if (found->second == uuid)
        return false;
    // The old UUID was copied into a local before this overwrite, so the log line below can still
    // show both values.
    uuidToBytes(found->second, *reference.mutable_uuid());
    log += "Remapped '" + uuid.toString() + "' to '" + found->second.toString() + "'\n";
    return true;
}

int32_t remapMultiSampleSetReferences(ZarvProtocolMessage::MultiSampleSet& set, const UuidRemapTable& table,
                                      std::string& log)
{
    int32_t changed = 0;
    // The presence test must come before the mutable accessor, which would otherwise create an
    // empty reference in a zone that has none.
    for (auto& zone : *set.mutable_velocity_zone())
        if (zone.has_multisample_reference() && remapSampleReference(*zone.mutable_multisample_reference(), table, log))
            ++changed;
    return changed;
}

int32_t remapProgramSampleReferences(ZarvProtocolMessage::Program& program, const UuidRemapTable& table,
                                     std::string& log)
{
    int32_t changed = 0;
    for (auto& patch : *program.mutable_patch())
    {
        // This is a working copy. The patch keeps its stored data until a changed copy is written
        // back below.
        std::string data = getPatchVoiceModelData(patch);
        const int32_t patchChanged = voiceModelOf(patch).remapPatchSampleReferences(data, table, log);
        // Data without changes is not written back. If 3 references changed, the total grows by 3
        // only when the store call also reports success.
        if (patchChanged > 0 && setPatchVoiceModelData(patch, data))
            changed += patchChanged;
    }
    return changed;
}

int32_t remapPerformanceSampleReferences(ZarvProtocolMessage::Performance& performance, const UuidRemapTable& table,
                                         std::string& log)
{
    int32_t changed = 0;
    // Tracks without an instrument track are passed over first, because the mutable accessor would
    // add one to them.
    for (auto& track : *performance.mutable_track())
        if (track.has_instrument_track())
            changed += remapProgramSampleReferences(*track.mutable_instrument_track()->mutable_program(), table, log);
    return changed;
}

int32_t remapPianoTypeSampleReferences(ZarvProtocolMessage::TqpPianoType& pianoType, const UuidRemapTable& table,
                                       std::string& log)
{
    // The mutable accessors create what is absent, so afterwards the piano type holds all of these
    // oscillators and sets, some perhaps empty, even when nothing was remapped. The message owns
    // the sets; the array only points into it.
    ZarvProtocolMessage::MultiSampleSet* const sets[] = {
        pianoType.mutable_osc()->mutable_multi_sample_set(),
        pianoType.mutable_osc()->mutable_alternate_multi_sample_set(),
        pianoType.mutable_resonance_osc()->mutable_multi_sample_set(),
        pianoType.mutable_resonance_osc()->mutable_alternate_multi_sample_set(),
        pianoType.mutable_note_release_osc()->mutable_multi_sample_set(),
        pianoType.mutable_note_release_osc()->mutable_alternate_multi_sample_set(),
        pianoType.mutable_mechanical_noise_osc()->mutable_multi_sample_set(),
        pianoType.mutable_damper_noise_osc()->mutable_multi_sample_set_on(),
        pianoType.mutable_damper_noise_osc()->mutable_multi_sample_set_off(),
    };
    int32_t changed = 0;
    for (ZarvProtocolMessage::MultiSampleSet* set : sets)
        changed += remapMultiSampleSetReferences(*set, table, log);
    return changed;
}

int32_t reportPerformanceSampleReferences(const ZarvProtocolMessage::Performance& performance,
                                          const UuidNameMap& names, std::string& log)
{
    int32_t listed = 0;
    // Tracks are walked by index because the number goes into the log. Skipped tracks still use up
    // their number: if track 0 has no instrument track, the first line can start with "Track 1".
    for (int trackNumber = 0; trackNumber < performance.track_size(); ++trackNumber)
    {
        const auto& track = performance.track(trackNumber);
        if (!track.has_instrument_track())
            continue;
        const ZarvProtocolMessage::Program& program = track.instrument_track().program();
        for (int patchNumber = 0; patchNumber < program.patch_size(); ++patchNumber)
        {
            const auto& patch = program.patch(patchNumber);
            std::vector<ZarvProtocolMessage::MultiSampleSet> sets;
            // The voice model fills the list from the patch's data, and the list is new for each
            // patch, so no sets carry over. Zone numbers restart with each set, so two sets of one
            // patch can both give a line for "Zone 0".
            voiceModelOf(patch).getPatchMultiSampleSets(getPatchVoiceModelData(patch), sets);
            for (const auto& set : sets)
                for (int zoneNumber = 0; zoneNumber < set.velocity_zone_size(); ++zoneNumber)
                {
                    const auto& zone = set.velocity_zone(zoneNumber);
                    if (!zone.has_multisample_reference())
                        continue;
                    // Counted before the name lookup, so references without a known name are part
                    // of the result too.
                    ++listed;
                    log += "Track " + std::to_string(trackNumber) + ", Patch " + std::to_string(patchNumber) +
                           ", Zone " + std::to_string(zoneNumber) + ": ";
                    bool valid = false;
                    const Poco::UUID uuid = referenceUuid(zone.multisample_reference(), valid);
                    const auto found = valid ? names.find(uuid) : names.end();
                    if (found != names.end())
                        log += found->second + "\n";
                    else
                        log += "Unable to find sample reference in name map '" + uuid.toString() + "'\n";
                }
        }
    }
    return listed;
}

} // namespace Calypter
