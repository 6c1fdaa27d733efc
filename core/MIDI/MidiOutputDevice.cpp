/*
 * Keeps the device's name and type, and on destruction reports the name to the type unless it was
 * forgotten.
 */
#include "MIDI/MidiOutputDevice.h"

#include "MIDI/MidiDeviceType.h"

namespace Calypter
{

MidiOutputDevice::MidiOutputDevice(std::string deviceName, MidiDeviceType* deviceType)
    : type(deviceType), name(std::move(deviceName))
{
}

MidiOutputDevice::~MidiOutputDevice()
{
    if (type != nullptr)
        type->outputDeviceClosed(name);
}

} // namespace Calypter
