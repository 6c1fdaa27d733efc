#pragma once

#include "MIDI/MidiCi/CiDevice.h"
#include "MIDI/MidiMessage.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace Calypter::Midi::MidiCi
{

/** The MIDI-CI device manager of one engine context: the instrument's own
    MUID and device (identity and description, installed by the engine) and
    the remote devices learned from discovery.

    Built by the context only when the product offers Property Exchange
    resources. All operations may be called from any thread (one mutex,
    never held while the send callback runs). The handler of incoming
    MIDI-CI messages runs under the separate handler mutex, so that one
    message is handled at a time whichever thread delivers it. */
class MIDI_CI_DeviceManager
{
public:
    using SendCallback = std::function<void(const MidiMessage&)>;

    /** Draws the first own MUID (generateMuid). */
    MIDI_CI_DeviceManager();

    MIDI_CI_DeviceManager(const MIDI_CI_DeviceManager&) = delete;
    MIDI_CI_DeviceManager& operator=(const MIDI_CI_DeviceManager&) = delete;

    /** Draws a new own MUID, uniform in 0 .. 0x0FFFFEFF (never a reserved or
        the broadcast value) and not a known remote MUID. */
    void generateMuid();
    int32_t getOwnMuid() const;

    /** Replaces the instrument's own identity and description. */
    void setOwnDevice(const CiDevice& device);
    CiDevice getOwnDevice() const;

    /** The most remote devices the table holds: every new MUID that sends
        Discovery would otherwise take memory. */
    static constexpr size_t maxKnownDevices = 1024;

    bool isKnownMuid(int32_t muid) const;
    /** Enters a remote device unless its MUID is known already (the entry is
        then left as it is) or the table is full; true when entered. */
    bool addDevice(int32_t muid, const CiDevice& device);
    /** A copy of the remote device's record, or a default one (all-zero
        identity) for an unknown MUID. */
    CiDevice getDevice(int32_t muid) const;
    /** Removes a remote device; false when it was not known. */
    bool forgetMuid(int32_t muid);
    /** Stores the number of simultaneous requests a known device supports;
        false when the MUID is not known. */
    bool setSimultaneousRequests(int32_t muid, uint8_t count);

    /** Set once a Discovery or Reply to Discovery went out with the current
        MUID; cleared when a new MUID is drawn. */
    bool isAnnounced() const;
    void setAnnounced();

    /** Where sendDiscovery delivers; none by default. */
    void setSendCallback(SendCallback callback);
    /** With a send callback: sets announced and passes it the Discovery
        message (F0 7E 7F 0D 70 01, own MUID, broadcast, own identity, F7).
        Nothing without one. On the caller's thread. */
    void sendDiscovery();

    /** Serialises the handling of incoming messages (handlePropertyExchangeMessage). */
    std::mutex& getHandlerMutex() { return handlerLock; }

private:
    std::mutex handlerLock;
    mutable std::mutex lock;
    bool announced = false;
    SendCallback sendCallback;
    int32_t ownMuid = 0;
    CiDevice ownDevice;
    std::unordered_map<int32_t, CiDevice> knownDevices;
};

} // namespace Calypter::Midi::MidiCi
