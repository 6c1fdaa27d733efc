#include "MIDI/MidiInputDevice.h"

#include "MIDI/MidiClockSync.h"

namespace Calypter
{

MidiInputDevice::MidiInputDevice(Context* owner, std::string deviceName, int32_t deviceFlags)
    : context(owner), name(std::move(deviceName)), flags(deviceFlags)
{
    if ((flags & trackClock) != 0)
        clockSync = std::make_unique<MidiClockSync>();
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

void MidiInputDevice::handleIncomingMessage(MidiInputDevice* source, const MidiMessage& message, uint64_t timeStamp)
{
    const uint8_t status = message.getSize() > 0 ? message.getData()[0] : 0;
    if (clockSync && message.getSize() == 1)
        clockSync->queue(status, timeStamp);
    if (status < 0xF8 || (flags & passRealtimeMessages) != 0)
        callListeners(source, message);
}

void MidiInputDevice::callListeners(MidiInputDevice* source, const MidiMessage& message)
{
    // The copy outlives every listener call, whatever the sender does with its message.
    const MidiMessage copy(message);
    listeners.call([&](Listener* listener) { listener->handleIncomingMidiMessage(source, copy); });
}

} // namespace Calypter
