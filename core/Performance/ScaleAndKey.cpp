/*
 * Pairs the id of a scale with a base key parameter, and looks up a note's offset in that scale
 * with the stored key. Messages carry the id and the key, not the scale's offsets.
 */
#include "Performance/ScaleAndKey.h"

#include "Performance/Scale.h"

#include "Bank/BankDescriptorInstances.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ParameterBase.h"
#include "Utility/ObjectUuid.h"

namespace Calypter
{

ScaleAndKey::ScaleAndKey(const std::string& name) : ServerObject(name), baseKey(std::make_unique<IntParameter>())
{
    addParameter(baseKey.get(), "Base Key", &NamedDescriptors::nonModulatableKeySignature(),
                 ParameterValue(int32_t(0)), 1);
}

ScaleAndKey::~ScaleAndKey()
{
    // Members are destroyed after this body, so baseKey still exists while the children are
    // removed.
    removeChildren(0, getNumChildren(), false);
}

float ScaleAndKey::getPitchOffset(int note) const
{
    const Scale* current = getScale();
    // Without a scale the note keeps its pitch.
    if (current == nullptr)
        return 0.0f;
    return current->getPitchOffset(static_cast<uint8_t>(note), static_cast<uint8_t>(baseKey->getStoredValue()));
}

void ScaleAndKey::writeToMessage(ZarvProtocolMessage::ScaleAndKey& message) const
{
    uuidToBytes(scaleUuid, *message.mutable_scale_uuid());
    ParameterBase::getIntValueInto(*baseKey, *message.mutable_base_key());
}

void ScaleAndKey::readFromMessage(const ZarvProtocolMessage::ScaleAndKey& message)
{
    Poco::UUID uuid;
    uuidFromBytes(message.scale_uuid(), uuid);
    // Stores the id alone; the scale is not loaded here.
    scaleUuid = uuid;
    ParameterBase::setValueFromInt(*baseKey, message.base_key());
}

} // namespace Calypter
