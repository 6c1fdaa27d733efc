/*
 * Gives the neutral answers of a voice model that overrides nothing, and finds the type and
 * settings of a stored patch. The three patch functions share one test, an empty type_uuid, to
 * recognise the older form, so type, reading and writing agree on where a patch keeps its
 * contents.
 */
#include "SubRate/VoiceModels/VoiceModelBase.h"

#include "SubRate/Fx/LegacyBuiltInReferences.h"

#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"

namespace Calypter
{

std::string VoiceModelBase::getLabel(int32_t) const
{
    return std::string();
}

VoiceModelBase::StateSizes VoiceModelBase::getStateSizes() const
{
    return StateSizes();
}

VoiceModelBase::SecondaryStateSizes VoiceModelBase::getSecondaryStateSizes(uint64_t, uint64_t) const
{
    return SecondaryStateSizes();
}

void VoiceModelBase::contextCreated(Context&)
{
}

// The memory is left untouched, so a model with per-vector state must construct it in its own
// override.
void VoiceModelBase::createVectorState(void*) {}

void VoiceModelBase::createSharedVectorState(void*) {}

int32_t VoiceModelBase::remapPatchSampleReferences(std::string&, const UuidRemapTable&, std::string&)
{
    return 0;
}

void VoiceModelBase::getPatchMultiSampleSets(const std::string&, std::vector<ZarvProtocolMessage::MultiSampleSet>&) {}

Poco::UUID getPatchVoiceModelUuid(const ZarvProtocolMessage::VoiceModelPatch& patch)
{
    if (patch.type_uuid().empty())
        return getLegacyBuiltInVoiceModelUuid(patch);
    Poco::UUID uuid;
    uuidFromBytes(patch.type_uuid(), uuid);
    return uuid;
}

std::string getPatchVoiceModelData(const ZarvProtocolMessage::VoiceModelPatch& patch)
{
    return patch.type_uuid().empty() ? getLegacyVoiceModelPayload(patch) : patch.data();
}

bool setPatchVoiceModelData(ZarvProtocolMessage::VoiceModelPatch& patch, const std::string& data)
{
    // Must stay the same test as in getPatchVoiceModelData: settings written to data while
    // type_uuid is empty would not be found again, because the getter then reads the legacy
    // payload.
    if (patch.type_uuid().empty())
        return setLegacyVoiceModelPayload(patch, data);
    patch.set_data(data);
    return true;
}

} // namespace Calypter
