#include "MIDI/MidiDeviceGroup.h"

#include <algorithm>
#include <stdexcept>

namespace Calypter
{

void MidiDeviceGroup::Output::sendMessage(const MidiMessage& message)
{
    std::lock_guard<std::mutex> guard(mutex);
    for (MidiOutputDevice* target : outputs)
        target->sendMessage(message);
}

void MidiDeviceGroup::Output::addOutput(MidiOutputDevice* target)
{
    if (target == nullptr || target == this)
        return;
    std::lock_guard<std::mutex> guard(mutex);
    if (std::find(outputs.begin(), outputs.end(), target) == outputs.end())
        outputs.push_back(target);
}

void MidiDeviceGroup::Output::removeOutput(MidiOutputDevice* target)
{
    std::lock_guard<std::mutex> guard(mutex);
    outputs.erase(std::remove(outputs.begin(), outputs.end(), target), outputs.end());
}

void MidiDeviceGroup::Output::removeAllOutputs()
{
    std::lock_guard<std::mutex> guard(mutex);
    outputs.clear();
}

MidiDeviceGroup::MidiDeviceGroup(Context* owner, std::string groupName)
    : Listener(groupName), context(owner), name(std::move(groupName)), output(name)
{
}

MidiDeviceGroup::~MidiDeviceGroup()
{
    resetDevices();
}

void MidiDeviceGroup::addListener(MidiInputDevice::Listener* listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard<std::mutex> guard(listenerMutex);
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void MidiDeviceGroup::removeListener(MidiInputDevice::Listener* listener)
{
    std::lock_guard<std::mutex> guard(listenerMutex);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void MidiDeviceGroup::handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message)
{
    std::vector<MidiInputDevice::Listener*> receivers;
    {
        std::lock_guard<std::mutex> guard(listenerMutex);
        receivers = listeners;
    }
    for (MidiInputDevice::Listener* receiver : receivers)
        receiver->handleIncomingMidiMessage(source, message);
}

void MidiDeviceGroup::addInputDevice(MidiInputDevice* device)
{
    if (device == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto& entry : devices)
            if (entry.load() == device)
                return;
        size_t free = devices.size();
        for (size_t i = 0; i < devices.size() && free == devices.size(); ++i)
            if (devices[i].load() == nullptr)
                free = i;
        if (free == devices.size())
            throw std::length_error("MIDI device group " + name + " is full");
        clockSyncs[free].store(device->getClockSync());
        devices[free].store(device);
    }
    device->addListener(this);
}

void MidiDeviceGroup::clearEntry(size_t index)
{
    devices[index].store(nullptr);
    clockSyncs[index].store(nullptr);
}

void MidiDeviceGroup::removeInputDevice(MidiInputDevice* device)
{
    if (device == nullptr)
        return;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (size_t i = 0; i < devices.size(); ++i)
        {
            if (devices[i].load() != device)
                continue;
            clearEntry(i);
            found = true;
        }
    }
    if (found)
        device->removeListener(this);
}

void MidiDeviceGroup::resetDevices()
{
    std::vector<MidiInputDevice*> removed;
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (size_t i = 0; i < devices.size(); ++i)
        {
            if (MidiInputDevice* device = devices[i].load())
                removed.push_back(device);
            clearEntry(i);
        }
    }
    for (MidiInputDevice* device : removed)
        device->removeListener(this);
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
