#pragma once

#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiOutputDevice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
class MidiClockSync;

/** A named group of MIDI devices: the engine's "Internal MIDI" (the
    instrument's own keys and controls) and "External MIDI" (ports and the
    event manager), with one combined output.

    Receive side: the messages of every input device in the group reach the
    group's listeners (the engine) on the receiving thread; no lock of the
    group is held while they are called.

    Devices are added and removed under the group's mutex; the device table
    is a fixed array of atomic entries, so the audio thread walks it without
    a lock. A device leaves the group before it is deleted, and only while no
    audio block walks the group (start-up, shut-down, or the engine's
    synchronous edit queue). */
class MidiDeviceGroup : private MidiInputDevice::Listener
{
public:
    static constexpr int maxInputDevices = 16;

    /** The group's combined output: a message sent to it goes to every
        output added to it, under its mutex (sends of several threads do not
        interleave). */
    class Output : public MidiOutputDevice
    {
    public:
        explicit Output(const std::string& name) : MidiOutputDevice(name) {}

        void sendMessage(const MidiMessage& message) override;
        /** Adds an output once (not owned; removed before it goes). */
        void addOutput(MidiOutputDevice* output);
        void removeOutput(MidiOutputDevice* output);
        void removeAllOutputs();

    private:
        std::mutex mutex;
        std::vector<MidiOutputDevice*> outputs;
    };

    MidiDeviceGroup(Context* context, std::string name);
    ~MidiDeviceGroup() override;

    MidiDeviceGroup(const MidiDeviceGroup&) = delete;
    MidiDeviceGroup& operator=(const MidiDeviceGroup&) = delete;

    const std::string& getName() const { return name; }
    Context* getContext() const { return context; }
    Output& getOutput() { return output; }

    /** Adds a receive listener once (not owned). Any thread. */
    void addListener(MidiInputDevice::Listener* listener);
    void removeListener(MidiInputDevice::Listener* listener);

    /** Adds the device once, with its MIDI clock receiver when it has one;
        its messages reach the group's listeners from now on.
        @throws std::length_error when the group is full. */
    void addInputDevice(MidiInputDevice* device);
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
    void handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message) override;
    void clearEntry(size_t index);

    Context* const context;
    const std::string name;
    Output output;
    mutable std::mutex mutex;
    std::array<std::atomic<MidiInputDevice*>, maxInputDevices> devices{};
    std::array<std::atomic<MidiClockSync*>, maxInputDevices> clockSyncs{};
    std::mutex listenerMutex;
    std::vector<MidiInputDevice::Listener*> listeners;
};

} // namespace Calypter
