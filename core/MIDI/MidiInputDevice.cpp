#include "MIDI/MidiInputDevice.h"

namespace Calypter
{

MidiInputDevice::MidiInputDevice(Context* owner, std::string deviceName, int32_t deviceFlags)
    : context(owner), name(std::move(deviceName)), flags(deviceFlags)
{
}

MidiInputDevice::~MidiInputDevice() = default;

void MidiInputDevice::addListener(Listener* listener)
{
    listeners.add(listener);
}

void MidiInputDevice::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

bool MidiInputDevice::hasListener(const Listener* listener) const
{
    return listeners.contains(listener);
}

void MidiInputDevice::handleIncomingMessage(MidiInputDevice* source, const MidiMessage& message, uint64_t /*timeStamp*/)
{
    if (message.getSize() < 1)
        return;
    if (message.getData()[0] < 0xF8 || (flags & passRealtimeMessages) != 0)
        callListeners(source, message);
}

void MidiInputDevice::callListeners(MidiInputDevice* source, const MidiMessage& message)
{
    // The copy outlives every listener call, whatever the sender does with its message.
    const MidiMessage copy(message);
    listeners.call([&](Listener* listener) { listener->handleIncomingMidiMessage(source, copy); });
}

} // namespace Calypter
