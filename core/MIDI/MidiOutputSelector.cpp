#include "MIDI/MidiOutputSelector.h"

#include "Object/ParameterValue.h"

namespace Calypter
{

MidiOutputSelector::MidiOutputSelector(const std::string& name, MidiDeviceParameterDescriptor<0>& descriptor)
    : IntParameter(std::string(), -1)
{
    initialise(name, &descriptor, ParameterValue(int32_t(-1)), 1);
}

void MidiOutputSelector::sendMessage(const MidiMessage& message)
{
    if (MidiOutputDevice* device = selected.load())
        device->sendMessage(message);
}

} // namespace Calypter
