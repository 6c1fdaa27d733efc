#pragma once

#include "MIDI/MidiDeviceParameterDescriptor.h"
#include "MIDI/MidiOutputDevice.h"
#include "Parameter/IntParameter.h"

#include <atomic>

namespace Calypter
{

/** An int parameter that selects one MIDI output to send through. Its value
    is the output's index in its descriptor's device list, -1 ("None") when
    none is selected.

    selectDevice runs on the owner's thread; sendMessage may run on any
    thread (a MIDI thru forwards on its input's thread). The selected output
    is not owned and must outlive its selection and every send through it. */
class MidiOutputSelector : public IntParameter
{
public:
    /** Initialised with name, descriptor and the value -1, enabled. */
    MidiOutputSelector(const std::string& name, MidiDeviceParameterDescriptor<0>& descriptor);

    /** Sends through device from now on (null: nothing is sent). */
    void selectDevice(MidiOutputDevice* device) { selected.store(device); }
    MidiOutputDevice* getSelectedDevice() const { return selected.load(); }

    /** Sends message to the selected output; nothing when none is selected. */
    void sendMessage(const MidiMessage& message);

private:
    std::atomic<MidiOutputDevice*> selected{nullptr};
};

} // namespace Calypter
