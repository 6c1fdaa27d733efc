#include "MIDI/MidiInputSelector.h"

#include "Object/ParameterValue.h"

namespace Calypter
{

MidiInputSelector::MidiInputSelector(const std::string& name, MidiDeviceParameterDescriptor<1>& descriptor)
    : IntParameter(std::string(), -1), MidiInputDevice::Listener(listenerNamePrefix + name)
{
    initialise(name, &descriptor, ParameterValue(int32_t(-1)), 1);
}

MidiInputSelector::~MidiInputSelector()
{
    selectDevice(nullptr);
}

void MidiInputSelector::selectDevice(MidiInputDevice* newDevice)
{
    if (newDevice == device)
        return;
    if (device != nullptr)
        device->removeListener(this);
    device = newDevice;
    if (device != nullptr)
        device->addListener(this);
}

void MidiInputSelector::handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message)
{
    const MidiMessage copy(message);
    listeners.call([&](MidiInputDevice::Listener* listener) { listener->handleIncomingMidiMessage(source, copy); });
}

} // namespace Calypter
