/*
 * Ties patch bytes to a model through one fixed UUID. A test calls registered() so that the UUID
 * can be found, and addPatch() writes the same UUID beside the serialized sets. The overrides
 * parse the patch data anew on every call, so the model object holds no state between them, and
 * edited sets reach the patch only through the data string.
 */
#pragma once

// A voice model for tests whose patch data is a MultiSampleSetCollection, so
// that programs and performances hold multisample references that the
// remapping can reach.

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Program.pb.h"
#include "Database/SampleReferenceRemap.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"
#include "Utility/SoundLibraryNames.h"

#include <memory>
#include <string>
#include <vector>

namespace TestSupport
{

class SetListVoiceModel : public Calypter::VoiceModelBase
{
public:
    // The constructor passes the same number to the base, and the two must stay equal, because
    // registered() recognises the model by this UUID.
    static Poco::UUID typeUuid() { return Calypter::makeBuiltInVoiceModelUuid(4711); }
    SetListVoiceModel() : VoiceModelBase(4711, typeUuid()) {}
    std::string getName() const override { return "Set list"; }
    int32_t remapPatchSampleReferences(std::string& data, const Calypter::UuidRemapTable& table,
                                       std::string& log) override
    {
        ZarvProtocolMessage::MultiSampleSetCollection sets;
        sets.ParseFromString(data);
        int32_t changed = 0;
        for (auto& set : *sets.mutable_multisample_set())
            changed += Calypter::remapMultiSampleSetReferences(set, table, log);
        // Written back even when changed is 0, so the caller has to go by the returned count to
        // learn whether a reference moved.
        data = sets.SerializeAsString();
        return changed;
    }
    void getPatchMultiSampleSets(const std::string& data,
                                 std::vector<ZarvProtocolMessage::MultiSampleSet>& out) override
    {
        ZarvProtocolMessage::MultiSampleSetCollection sets;
        sets.ParseFromString(data);
        // Appends and leaves earlier entries in out, so a caller can gather the sets of several
        // patches.
        out.insert(out.end(), sets.multisample_set().begin(), sets.multisample_set().end());
    }

    /** The process's voice-model list, with this model added once. */
    static Calypter::VoiceModelManager& registered()
    {
        Calypter::VoiceModelManager& registry = *Calypter::VoiceModelManager::getInstance();
        // The lookup gives an object rather than a pointer, so a miss shows only as a different
        // UUID. The manager is shared by the process, and without this test every call would add
        // another copy.
        if (registry.findVoiceModelByUuid(typeUuid()).getUuid() != typeUuid())
            registry.addVoiceModel(std::make_unique<SetListVoiceModel>());
        return registry;
    }

    /** Appends a patch of this model holding the sets. */
    static ZarvProtocolMessage::VoiceModelPatch* addPatch(ZarvProtocolMessage::Program& program,
                                                          const ZarvProtocolMessage::MultiSampleSetCollection& sets)
    {
        auto* patch = program.add_patch();
        // copyTo writes 16 raw bytes and doesn't grow the string, so it must have its full size
        // first.
        std::string bytes(16, '\0');
        typeUuid().copyTo(&bytes[0]);
        patch->set_type_uuid(bytes);
        patch->set_data(sets.SerializeAsString());
        return patch;
    }
};

} // namespace TestSupport
