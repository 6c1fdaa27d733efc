#pragma once

#include "MIDI/MidiMessage.h"

#include <string>

namespace Calypter
{

/** A named MIDI output: a sink of messages to send. Implementations say on
    which threads sendMessage may be called. */
class MidiOutputDevice
{
public:
    explicit MidiOutputDevice(std::string deviceName) : name(std::move(deviceName)) {}
    virtual ~MidiOutputDevice() = default;

    MidiOutputDevice(const MidiOutputDevice&) = delete;
    MidiOutputDevice& operator=(const MidiOutputDevice&) = delete;

    const std::string& getName() const { return name; }

    /** Sends one message. */
    virtual void sendMessage(const MidiMessage& message) = 0;

private:
    const std::string name;
};

} // namespace Calypter
