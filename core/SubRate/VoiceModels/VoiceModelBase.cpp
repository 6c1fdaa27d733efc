#include "SubRate/VoiceModels/VoiceModelBase.h"

#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"

#include <google/protobuf/unknown_field_set.h>

#include <atomic>

namespace Calypter
{
namespace
{

std::atomic<VoiceModelBase::DefaultPatchFactory> defaultPatchFactory{nullptr};

} // namespace

void VoiceModelBase::setDefaultPatchFactory(DefaultPatchFactory factory)
{
    defaultPatchFactory.store(factory);
}

ProgramPatchBase* VoiceModelBase::createPatch(Program* program)
{
    const DefaultPatchFactory factory = defaultPatchFactory.load();
    return factory != nullptr ? factory(*this, program) : nullptr;
}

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

void VoiceModelBase::createVectorState(void*) {}

void VoiceModelBase::createSharedVectorState(void*) {}

VoiceModelSlotProcessor* VoiceModelBase::createSlotProcessor(void*, int32_t)
{
    return nullptr;
}

VoiceModelVectorProcessor* VoiceModelBase::createVectorProcessor(VoiceVectorView&, void*)
{
    return nullptr;
}

int32_t VoiceModelBase::remapPatchSampleReferences(std::string&, const UuidRemapTable&, std::string&)
{
    return 0;
}

void VoiceModelBase::getPatchMultiSampleSets(const std::string&, std::vector<ZarvProtocolMessage::MultiSampleSet>&) {}

Poco::UUID getPatchVoiceModelUuid(const ZarvProtocolMessage::VoiceModelPatch& patch)
{
    if (!patch.type_uuid().empty())
    {
        Poco::UUID uuid;
        uuidFromBytes(patch.type_uuid(), uuid);
        return uuid;
    }
    static const struct
    {
        int field;
        uint32_t kind;
    } olderForm[] = {{10, 1}, {11, 2}, {12, 3}, {13, 4}, {14, 5}, {15, 8}, {16, 9}, {19, 11}};
    const google::protobuf::UnknownFieldSet& unknown = patch.GetReflection()->GetUnknownFields(patch);
    for (int i = 0; i < unknown.field_count(); ++i)
    {
        const google::protobuf::UnknownField& field = unknown.field(i);
        if (field.type() != google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED)
            continue;
        for (const auto& entry : olderForm)
            if (entry.field == field.number())
                return makeBuiltInVoiceModelUuid(entry.kind);
    }
    return makeBuiltInVoiceModelUuid(0);
}

} // namespace Calypter
