#pragma once

#include "MIDI/MidiDeviceSelectorBase.h"
#include "MIDI/MidiOutputDevice.h"

#include <boost/shared_ptr.hpp>

namespace Calypter
{

class MidiDeviceType;

/** Selects one output of a device type by name to send through. Its value
    is the output's index in the type's output list, -1 ("None") when none
    is selected. The selected output stays open while the selector holds
    it.

    Selection runs on the owner's thread; sendMessage may run on any thread
    (a MIDI thru forwards on its input's thread) and keeps the output it
    sends to alive for the send. */
class MidiOutputSelector : public MidiDeviceSelectorBase
{
public:
    /** Initialised with name, the type's output descriptor and the value -1, enabled. */
    MidiOutputSelector(const std::string& name, MidiDeviceType& type);
    ~MidiOutputSelector() override;

    MidiOutputDevice* getSelectedDevice() const;

    /** Sends message to the selected output; nothing when none is selected. */
    void sendMessage(const MidiMessage& message);

protected:
    /** Opens the output of that name (none for null) and lets go of the previous one. */
    void selectDevice(const std::string* name) override;

private:
    boost::shared_ptr<MidiOutputDevice> holder; // read and written with boost::atomic_load / atomic_store
};

} // namespace Calypter
