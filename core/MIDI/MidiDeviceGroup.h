#pragma once

#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiOutputDevice.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
class FunctionCallTimer;
class MidiClockSync;

/** A named group of MIDI devices, both an input and an output: the engine's
    "Internal MIDI" (the instrument's own keys and controls) and "External
    MIDI" (ports and the event manager).

    Input face: the group's receive listener is attached to every input added
    to it and hands each message on to the group's own listeners with the
    input as source (time stamp 0). The group's flags are 0, so realtime
    messages (F8 to FF) of its inputs stop at the group. The inputs are kept
    in a fixed table of maxInputDevices atomic entries that the sub-rate
    thread walks without a lock; list changes take the inputs mutex.

    Output face: a message sent to the group goes to every output added to
    it, under the outputs mutex (sends of several threads never interleave;
    an output must not change the group's outputs from within its send). The
    transmit listener, attached by the group's users to an input, sends what
    that input receives through the group. With active sensing on, an FE
    leaves after every active-sensing period without another message.

    Devices given by raw pointer are not owned and leave the group before
    they are deleted; devices given by shared pointer are kept alive while
    they are in the group. */
class MidiDeviceGroup : public MidiInputDevice, public MidiOutputDevice
{
public:
    static constexpr int maxInputDevices = 16;
    static constexpr int32_t defaultActiveSensingPeriodMs = 270;

    /** Attached by the group to its inputs. */
    class ReceiveListener : public MidiInputDevice::Listener
    {
    public:
        explicit ReceiveListener(MidiDeviceGroup& group);
        void handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message) override;

    private:
        MidiDeviceGroup& group;
    };

    /** Attached by the group's users to inputs whose messages leave through the group. */
    class TransmitListener : public MidiInputDevice::Listener
    {
    public:
        explicit TransmitListener(MidiDeviceGroup& group);
        void handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message) override;

    private:
        MidiDeviceGroup& group;
    };

    /** context may be null (no active-sensing output then). */
    MidiDeviceGroup(Context* context, const std::string& name);
    /** Stops the active-sensing output and leaves the inputs still in the group. */
    ~MidiDeviceGroup() override;

    MidiDeviceGroup(const MidiDeviceGroup&) = delete;
    MidiDeviceGroup& operator=(const MidiDeviceGroup&) = delete;

    const std::string& getName() const { return MidiInputDevice::getName(); }

    /** Adds the input once and attaches the receive listener to it; false
        for null, for an input already there and when the table is full. */
    bool addInput(MidiInputDevice* device);
    /** As the raw form, and keeps the device alive while it is in the group. */
    bool addInput(boost::shared_ptr<MidiInputDevice> device);
    /** Removes the input (and its holder) and detaches the receive listener
        from it; unknown inputs are ignored. */
    void removeInput(MidiInputDevice* device);
    /** Adds the output once; null and the group itself are ignored. */
    void addOutput(MidiOutputDevice* device);
    void addOutput(boost::shared_ptr<MidiOutputDevice> device);
    void removeOutput(MidiOutputDevice* device);
    /** Empties the input lists, then the output lists, releasing the
        holders; listeners stay attached (the engine calls it at shut-down
        once the inputs are gone). */
    void clear();

    /** Sends message to every output in list order, then re-arms the
        active-sensing output. Any thread. */
    void sendMessage(const MidiMessage& message) override;

    /** Active-sensing output: from the next message sent, an FE leaves after
        every period without another message. */
    void enableActiveSensing();
    void disableActiveSensing();
    bool isActiveSensingEnabled() const { return activeSensing.load(); }
    void restartActiveSensingTimer();
    void sendActiveSensing();
    /** The period of the active-sensing output (270 ms unless set). */
    void setActiveSensingPeriodMs(int32_t milliseconds) { activeSensingPeriodMs.store(milliseconds); }

    ReceiveListener& getReceiveListener() { return receiveListener; }
    TransmitListener& getTransmitListener() { return transmitListener; }

    bool containsInputDevice(const MidiInputDevice* device) const;
    bool containsOutputDevice(const MidiOutputDevice* device) const;
    /** The device in table entry index (0 .. maxInputDevices - 1), or null;
        the clock receiver of that entry, or null. Any thread, lock-free. */
    MidiInputDevice* getInputDevice(int index) const;
    MidiClockSync* getClockSync(int index) const;

private:
    bool addInputLocked(MidiInputDevice* device);
    void clearEntry(std::size_t index);

    mutable std::mutex inputsMutex;
    std::array<std::atomic<MidiInputDevice*>, maxInputDevices> inputs{};
    std::array<std::atomic<MidiClockSync*>, maxInputDevices> clockSyncs{};
    std::vector<boost::shared_ptr<MidiInputDevice>> inputHolders;
    ReceiveListener receiveListener;
    mutable std::mutex outputsMutex;
    std::vector<MidiOutputDevice*> outputs;
    std::vector<boost::shared_ptr<MidiOutputDevice>> outputHolders;
    TransmitListener transmitListener;
    std::atomic<bool> activeSensing{false};
    std::atomic<int32_t> activeSensingPeriodMs{defaultActiveSensingPeriodMs};
    std::unique_ptr<FunctionCallTimer> activeSensingTimer;
};

} // namespace Calypter
