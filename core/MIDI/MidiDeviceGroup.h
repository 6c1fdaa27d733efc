#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Calypter
{

class Context;
class MidiClockSync;
class MidiInputDevice;

/** A named group of MIDI input devices: the engine's "Internal MIDI" (the
    instrument's own keys and controls) and "External MIDI" (ports and the
    event manager).

    Devices are added and removed under the group's mutex; the table is a
    fixed array of atomic entries, so the audio thread walks it without a
    lock. A device leaves the group before it is deleted, and only while no
    audio block walks the group (at start-up or shut-down, or from the
    engine's synchronous edit queue). */
class MidiDeviceGroup
{
public:
    static constexpr int maxInputDevices = 16;

    MidiDeviceGroup(Context* context, std::string name);
    virtual ~MidiDeviceGroup();

    MidiDeviceGroup(const MidiDeviceGroup&) = delete;
    MidiDeviceGroup& operator=(const MidiDeviceGroup&) = delete;

    const std::string& getName() const { return name; }
    Context* getContext() const { return context; }

    /** Adds the device once, with its MIDI clock receiver (none: null).
        @throws std::length_error when the group is full. */
    void addInputDevice(MidiInputDevice* device, MidiClockSync* clockSync = nullptr);
    /** Removes the device; nothing when it is not in the group. */
    void removeInputDevice(MidiInputDevice* device);
    /** Removes every device. */
    void resetDevices();

    bool containsInputDevice(const MidiInputDevice* device) const;
    /** The device in table entry index (0 .. maxInputDevices - 1), or null;
        the clock receiver of that entry, or null. Any thread, lock-free. */
    MidiInputDevice* getInputDevice(int index) const;
    MidiClockSync* getClockSync(int index) const;

private:
    Context* const context;
    const std::string name;
    mutable std::mutex mutex;
    std::array<std::atomic<MidiInputDevice*>, maxInputDevices> devices{};
    std::array<std::atomic<MidiClockSync*>, maxInputDevices> clockSyncs{};
};

} // namespace Calypter
