#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"

#include <random>

namespace Calypter::Midi::MidiCi
{

MIDI_CI_DeviceManager::MIDI_CI_DeviceManager()
{
    generateMuid();
}

void MIDI_CI_DeviceManager::generateMuid()
{
    std::random_device source;
    std::lock_guard<std::mutex> guard(lock);
    int32_t drawn = 0;
    do
    {
        std::mt19937 random(source());
        std::uniform_int_distribution<uint32_t> pick(0, 0x0FFFFEFF);
        drawn = static_cast<int32_t>(pick(random) & 0x0FFFFFFF);
    } while (knownDevices.count(drawn) != 0);
    ownMuid = drawn;
}

int32_t MIDI_CI_DeviceManager::getOwnMuid() const
{
    std::lock_guard<std::mutex> guard(lock);
    return ownMuid;
}

void MIDI_CI_DeviceManager::setOwnDevice(const CiDevice& device)
{
    std::lock_guard<std::mutex> guard(lock);
    ownDevice = device;
}

CiDevice MIDI_CI_DeviceManager::getOwnDevice() const
{
    std::lock_guard<std::mutex> guard(lock);
    return ownDevice;
}

bool MIDI_CI_DeviceManager::isKnownMuid(int32_t muid) const
{
    std::lock_guard<std::mutex> guard(lock);
    return knownDevices.count(muid) != 0;
}

bool MIDI_CI_DeviceManager::addDevice(int32_t muid, const CiDevice& device)
{
    std::lock_guard<std::mutex> guard(lock);
    return knownDevices.emplace(muid, device).second;
}

CiDevice MIDI_CI_DeviceManager::getDevice(int32_t muid) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = knownDevices.find(muid);
    return found != knownDevices.end() ? found->second : CiDevice();
}

bool MIDI_CI_DeviceManager::forgetMuid(int32_t muid)
{
    std::lock_guard<std::mutex> guard(lock);
    return knownDevices.erase(muid) != 0;
}

} // namespace Calypter::Midi::MidiCi
