/*
 * Connects one MIDI input to the selector's listeners: selecting by name moves this object's
 * registration from the old input to the new, and each arriving message is passed on as one shared
 * copy.
 */
#include "MIDI/MidiInputSelector.h"

#include "MIDI/MidiDeviceType.h"

namespace Calypter
{

MidiInputSelector::MidiInputSelector(const std::string& name, MidiDeviceType& type)
    : MidiDeviceSelectorBase(name, type, type.getInputDescriptor()),
      MidiInputDevice::Listener(listenerNamePrefix + name)
{
}

MidiInputSelector::~MidiInputSelector()
{
    // Unregisters from the input while this object is still whole; inside a destructor the call
    // runs this class's own override.
    selectDevice(nullptr);
}

void MidiInputSelector::selectDevice(const std::string* name)
{
    if (device != nullptr)
        device->removeListener(this);
    boost::shared_ptr<MidiInputDevice> next;
    if (name != nullptr)
        next = getDeviceType().getInputDevice(getContext(), *name);
    // The previous input closes here when nothing else holds it.
    holder = next;
    device = next.get();
    if (device != nullptr)
        device->addListener(this);
}

void MidiInputSelector::handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message)
{
    const MidiMessage copy(message);
    listeners.call([&](MidiInputDevice::Listener* listener) { listener->handleIncomingMidiMessage(source, copy); });
}

} // namespace Calypter
