/*
 * Resolves a name to a shared output and publishes it atomically, so a send on another thread
 * works through its own reference while the selection changes.
 */
#include "MIDI/MidiOutputSelector.h"

#include "MIDI/MidiDeviceType.h"

namespace Calypter
{

MidiOutputSelector::MidiOutputSelector(const std::string& name, MidiDeviceType& type)
    : MidiDeviceSelectorBase(name, type, type.getOutputDescriptor())
{
}

MidiOutputSelector::~MidiOutputSelector()
{
    selectDevice(nullptr);
}

MidiOutputDevice* MidiOutputSelector::getSelectedDevice() const
{
    // The pointer carries no ownership: it stays valid only while the selector or another holder
    // keeps the output.
    return boost::atomic_load(&holder).get();
}

void MidiOutputSelector::selectDevice(const std::string* name)
{
    boost::shared_ptr<MidiOutputDevice> next;
    if (name != nullptr)
        next = getDeviceType().getOutputDevice(*name);
    boost::atomic_store(&holder, next);
}

void MidiOutputSelector::sendMessage(const MidiMessage& message)
{
    // This local reference keeps the output alive until the send returns, even if selectDevice
    // replaces it meanwhile.
    if (const boost::shared_ptr<MidiOutputDevice> device = boost::atomic_load(&holder))
        device->sendMessage(message);
}

} // namespace Calypter
