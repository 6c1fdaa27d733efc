#pragma once

#include "MIDI/MidiMessage.h"

#include <string>

namespace Calypter
{

class MidiDeviceType;

/** A named MIDI output: a sink of messages to send. Implementations say on
    which threads sendMessage may be called. */
class MidiOutputDevice
{
public:
    /** type is the device type that made it, or null. */
    explicit MidiOutputDevice(std::string deviceName, MidiDeviceType* type = nullptr);
    /** Leaves its type's list of open devices. */
    virtual ~MidiOutputDevice();

    MidiOutputDevice(const MidiOutputDevice&) = delete;
    MidiOutputDevice& operator=(const MidiOutputDevice&) = delete;

    const std::string& getName() const { return name; }
    MidiDeviceType* getDeviceType() const { return type; }
    /** The type goes before the device: the device no longer tells it when it closes. */
    void forgetDeviceType() { type = nullptr; }

    /** Sends one message. */
    virtual void sendMessage(const MidiMessage& message) = 0;

private:
    MidiDeviceType* type;
    const std::string name;
};

} // namespace Calypter
