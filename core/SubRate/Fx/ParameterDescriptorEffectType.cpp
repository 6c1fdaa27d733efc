/*
 * Maps an effect algorithm's position in a list to its name and its UUID, and a UUID back to a
 * position. Every lookup goes through one choice of list: the descriptor's own when it was given
 * one, otherwise the process-wide one, which is fetched anew on each call and not kept.
 */
#include "SubRate/Fx/ParameterDescriptorEffectType.h"

#include "SubRate/Fx/EffectAlgorithmManager.h"

#include <stdexcept>

namespace Calypter
{
namespace
{
const EffectAlgorithmManager& managerFor(const ParameterDescriptor* descriptor)
{
    // Null or a descriptor of another type fails the cast and falls through to the process-wide
    // list. getManager relies on this when it passes null, which also keeps the two functions from
    // calling each other endlessly.
    if (const auto* effectType = dynamic_cast<const ParameterDescriptorEffectType*>(descriptor))
        return effectType->getManager();
    const EffectAlgorithmManager* shared = EffectAlgorithmManager::getInstance();
    if (shared == nullptr)
        throw std::out_of_range("Effect type: the effect algorithm list is being built");
    return *shared;
}
} // namespace

ParameterValue ParameterDescriptorEffectType::StorageConverter::convertValueToStorage(
    const ParameterDescriptor* descriptor, const ParameterValue& value) const
{
    return ParameterValue(managerFor(descriptor).getAlgorithm(ParameterDescriptor::intOf(value)).getTypeUuid());
}

ParameterValue ParameterDescriptorEffectType::StorageConverter::convertValueFromStorage(
    const ParameterDescriptor* descriptor, const ParameterValue& stored) const
{
    return ParameterValue(managerFor(descriptor).findAlgorithm(stored.getUuid()).getIndex());
}

ParameterDescriptorEffectType::ParameterDescriptorEffectType(const char* descriptorName,
                                                             const EffectAlgorithmManager* algorithms)
    : IntParameterDescriptor(descriptorName, nullptr, nullptr), manager(algorithms)
{
    setStorageConverter(&effectTypeStorageConverter);
}

const EffectAlgorithmManager& ParameterDescriptorEffectType::getManager() const
{
    if (manager != nullptr)
        return *manager;
    return managerFor(nullptr);
}

int32_t ParameterDescriptorEffectType::getMaxIntValue() const
{
    return getManager().getNumAlgorithms() - 1;
}

bool ParameterDescriptorEffectType::isValidValue(const ParameterValue& value) const
{
    // The range check comes first, so isHidden is asked only about a position that passed it.
    return IntParameterDescriptor::isValidValue(value) && !getManager().isHidden(intOf(value));
}

std::string ParameterDescriptorEffectType::convertValueToText(const ParameterValue& value) const
{
    return getManager().getAlgorithm(intOf(value)).getName();
}

} // namespace Calypter
