#include "MIDI/MidiDeviceGroup.h"

#include <stdexcept>

namespace Calypter
{

MidiDeviceGroup::MidiDeviceGroup(Context* owner, std::string groupName) : context(owner), name(std::move(groupName))
{
}

MidiDeviceGroup::~MidiDeviceGroup() = default;

void MidiDeviceGroup::addInputDevice(MidiInputDevice* device, MidiClockSync* clockSync)
{
    if (device == nullptr)
        return;
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& entry : devices)
        if (entry.load() == device)
            return;
    for (int i = 0; i < maxInputDevices; ++i)
    {
        if (devices[static_cast<size_t>(i)].load() != nullptr)
            continue;
        clockSyncs[static_cast<size_t>(i)].store(clockSync);
        devices[static_cast<size_t>(i)].store(device);
        return;
    }
    throw std::length_error("MIDI device group " + name + " is full");
}

void MidiDeviceGroup::removeInputDevice(MidiInputDevice* device)
{
    std::lock_guard<std::mutex> guard(mutex);
    for (int i = 0; i < maxInputDevices; ++i)
    {
        if (devices[static_cast<size_t>(i)].load() != device)
            continue;
        devices[static_cast<size_t>(i)].store(nullptr);
        clockSyncs[static_cast<size_t>(i)].store(nullptr);
    }
}

void MidiDeviceGroup::resetDevices()
{
    std::lock_guard<std::mutex> guard(mutex);
    for (int i = 0; i < maxInputDevices; ++i)
    {
        devices[static_cast<size_t>(i)].store(nullptr);
        clockSyncs[static_cast<size_t>(i)].store(nullptr);
    }
}

bool MidiDeviceGroup::containsInputDevice(const MidiInputDevice* device) const
{
    if (device == nullptr)
        return false;
    for (const auto& entry : devices)
        if (entry.load() == device)
            return true;
    return false;
}

MidiInputDevice* MidiDeviceGroup::getInputDevice(int index) const
{
    return index >= 0 && index < maxInputDevices ? devices[static_cast<size_t>(index)].load() : nullptr;
}

MidiClockSync* MidiDeviceGroup::getClockSync(int index) const
{
    return index >= 0 && index < maxInputDevices ? clockSyncs[static_cast<size_t>(index)].load() : nullptr;
}

} // namespace Calypter
