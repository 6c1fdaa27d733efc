#pragma once

#include "MIDI/MidiCi/CiDevice.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace Calypter::Midi::MidiCi
{

/** The MIDI-CI device manager of one engine context: the instrument's own
    MUID and device (identity and description, installed by the engine) and
    the remote devices learned from discovery.

    Built by the context only when the product offers Property Exchange
    resources. All operations may be called from any thread (one mutex). */
class MIDI_CI_DeviceManager
{
public:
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

    bool isKnownMuid(int32_t muid) const;
    /** Enters a remote device unless its MUID is known already (the entry is
        then left as it is); true when entered. */
    bool addDevice(int32_t muid, const CiDevice& device);
    /** A copy of the remote device's record, or a default one (all-zero
        identity) for an unknown MUID. */
    CiDevice getDevice(int32_t muid) const;
    /** Removes a remote device; false when it was not known. */
    bool forgetMuid(int32_t muid);

private:
    mutable std::mutex lock;
    int32_t ownMuid = 0;
    CiDevice ownDevice;
    std::unordered_map<int32_t, CiDevice> knownDevices;
};

} // namespace Calypter::Midi::MidiCi
