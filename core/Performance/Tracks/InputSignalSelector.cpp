/*
 * Builds an audio track's source choice from three groups added in a fixed order: engine inputs,
 * performance buses and engine outputs. Inputs are stored by internal name and shown by display
 * name, so a stored choice is looked up again through the registry rather than by position.
 */
#include "Performance/Tracks/InputSignalSelector.h"

#include "Context/Context.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/AudioBusResources.h"
#include "Performance/Shared/PerformanceServices.h"

namespace Calypter
{
namespace
{

const AudioBusRegistry* registryOf(Context* context, PerformanceServices* performance)
{
    // A given context wins; the performance's own is used only when none was passed. Null is a
    // valid result, and the input group then has no items.
    if (context == nullptr && performance != nullptr)
        context = performance->getContext();
    return context != nullptr ? context->get<AudioBusResources>().audioBusRegistry : nullptr;
}

} // namespace

// The item count is taken once, here; inputs registered later are not offered.
InputSignalSelector::InputSourceGroup::InputSourceGroup(const AudioBusRegistry* inputs, int32_t groupIndex)
    : SourceGroup(groupIndex, inputs != nullptr ? inputs->getInputs().size() : 0), registry(inputs)
{
}

MixerSignal InputSignalSelector::InputSourceGroup::getSignal(int32_t item) const
{
    return MixerSignal{MixerSignal::KindInput, static_cast<uint8_t>(item), 0};
}

std::string InputSignalSelector::InputSourceGroup::getEntryName(int32_t item) const
{
    const AudioInput* input = registry != nullptr ? registry->getInputs().get(item) : nullptr;
    return input != nullptr ? input->getDisplayName() : std::string();
}

void InputSignalSelector::InputSourceGroup::writeIdentifier(int32_t item, Identifier& identifier) const
{
    identifier.set_type(Identifier::SIGNAL_TYPE_INPUT);
    const AudioInput* input = registry != nullptr ? registry->getInputs().get(item) : nullptr;
    identifier.set_name(input != nullptr ? input->getName() : std::string());
}

bool InputSignalSelector::InputSourceGroup::matchIdentifier(const Identifier& identifier, int32_t& item) const
{
    if (identifier.type() != Identifier::SIGNAL_TYPE_INPUT || registry == nullptr)
        return false;
    // A negative index means the name is unknown; one at or above itemCount lies outside the range
    // this group offers. In both cases item is left untouched.
    const int32_t found = registry->findInput(identifier.name());
    if (found < 0 || found >= itemCount)
        return false;
    item = found;
    return true;
}

InputSignalSelector::InputSignalSelector(Context* context, PerformanceServices* performance)
    : MixerSignalSelector("Input Signal Selector", "Audio Input Source", nullptr, 1, "None"),
      inputGroup(registryOf(context, performance), 1), busGroup(*this, 2),
      outputGroup(registryOf(context, performance), 3)
{
    // The order follows the group indices 1, 2 and 3 given above.
    addSourceGroup(inputGroup);
    addSourceGroup(busGroup);
    addSourceGroup(outputGroup);
    if (performance != nullptr)
        setSignalList(performance);
    updateSignalReference();
}

InputSignalSelector::~InputSignalSelector() = default;

} // namespace Calypter
