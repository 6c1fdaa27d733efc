#pragma once

#include "MIDI/MidiDeviceType.h"

namespace Calypter
{

/** The placeholder device type "Dummy": it lists no devices and opens none. */
class DummyMidiDeviceType : public MidiDeviceType
{
public:
    static constexpr const char* typeName = "Dummy";

    DummyMidiDeviceType() : MidiDeviceType(typeName) {}

    void scanDevices(std::vector<std::string>& inputNames, std::vector<std::string>& outputNames) override
    {
        inputNames.clear();
        outputNames.clear();
    }
    MidiInputDevice* createInputDevice(Context*, const std::string&) override { return nullptr; }
};

} // namespace Calypter
