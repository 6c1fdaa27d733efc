/*
 * Keeps the device's own MUID and description and a table of remote devices keyed by MUID, all
 * behind one mutex. Construction draws the MUID; sendDiscovery broadcasts it with the own identity
 * through the send callback, which has to be set before. Drawing a new MUID clears the announced
 * flag, and sendDiscovery or setAnnounced sets it again.
 */
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"

#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"

#include <random>
#include <vector>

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
    // Redraws while the number belongs to a known device, under the lock so that none can be added
    // in between. The range fits 28 bits, so the mask changes nothing.
    do
    {
        std::mt19937 random(source());
        std::uniform_int_distribution<uint32_t> pick(0, 0x0FFFFEFF);
        drawn = static_cast<int32_t>(pick(random) & 0x0FFFFFFF);
    } while (knownDevices.count(drawn) != 0);
    ownMuid = drawn;
    announced = false;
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

// False means either a full table or a MUID already present. emplace keeps the existing entry, so
// replacing a device takes forgetMuid first.
bool MIDI_CI_DeviceManager::addDevice(int32_t muid, const CiDevice& device)
{
    std::lock_guard<std::mutex> guard(lock);
    if (knownDevices.size() >= maxKnownDevices && knownDevices.count(muid) == 0)
        return false;
    return knownDevices.emplace(muid, device).second;
}

CiDevice MIDI_CI_DeviceManager::getDevice(int32_t muid) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = knownDevices.find(muid);
    // An unknown MUID gives a default device; isKnownMuid tells the two apart. The copy stays
    // valid after the entry is erased.
    return found != knownDevices.end() ? found->second : CiDevice();
}

bool MIDI_CI_DeviceManager::forgetMuid(int32_t muid)
{
    std::lock_guard<std::mutex> guard(lock);
    return knownDevices.erase(muid) != 0;
}

bool MIDI_CI_DeviceManager::setSimultaneousRequests(int32_t muid, uint8_t count)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = knownDevices.find(muid);
    if (found == knownDevices.end())
        return false;
    found->second.description.simultaneousRequests = count;
    return true;
}

bool MIDI_CI_DeviceManager::isAnnounced() const
{
    std::lock_guard<std::mutex> guard(lock);
    return announced;
}

void MIDI_CI_DeviceManager::setAnnounced()
{
    std::lock_guard<std::mutex> guard(lock);
    announced = true;
}

void MIDI_CI_DeviceManager::setSendCallback(SendCallback callback)
{
    std::lock_guard<std::mutex> guard(lock);
    sendCallback = std::move(callback);
}

void MIDI_CI_DeviceManager::sendDiscovery()
{
    SendCallback send;
    std::vector<uint8_t> body = {0x7E, 0x7F, 0x0D, 0x70, 0x01};
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!sendCallback)
            return;
        // The callback is copied and called after the lock is released, so it may use this manager
        // without deadlocking on the non-recursive mutex.
        send = sendCallback;
        announced = true;
        // Five header bytes, two MUIDs of four bytes each and the 16 identity bytes make 29. The
        // resize must precede the writes, which index beyond the first five.
        body.resize(13 + ownDevice.identity.size());
        writeMuid(ownMuid, &body[5]);
        writeMuid(broadcastMuid, &body[9]);
        std::copy(ownDevice.identity.begin(), ownDevice.identity.end(), body.begin() + 13);
    }
    send(MidiMessage::createSysExMessage(body.data(), static_cast<int32_t>(body.size())));
}

} // namespace Calypter::Midi::MidiCi
