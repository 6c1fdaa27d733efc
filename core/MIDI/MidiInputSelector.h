#pragma once

#include "MIDI/MidiDeviceParameterDescriptor.h"
#include "MIDI/MidiInputDevice.h"
#include "Parameter/IntParameter.h"
#include "Utility/ListenerList.h"

namespace Calypter
{

/** An int parameter that selects one MIDI input and hands everything that
    input receives to the selector's own listeners, with the input as source.
    Its value is the input's index in its descriptor's device list, -1 ("None")
    when none is selected.

    selectDevice runs on the owner's thread (under the context's lock in a
    tree); messages arrive on the input's thread, and the listener list has
    its own mutex for that. The selected input is not owned and must outlive
    its selection. */
class MidiInputSelector : public IntParameter, public MidiInputDevice::Listener
{
public:
    static constexpr const char* listenerNamePrefix = "MidiInputSelector ";

    /** Initialised with name, descriptor and the value -1, enabled. */
    MidiInputSelector(const std::string& name, MidiDeviceParameterDescriptor<1>& descriptor);
    ~MidiInputSelector() override;

    /** Stops listening to the current input and listens to device (null: none). */
    void selectDevice(MidiInputDevice* device);
    MidiInputDevice* getSelectedDevice() const { return device; }

    /** Listeners of what the selected input receives; any thread. */
    void addListener(MidiInputDevice::Listener* listener) { listeners.add(listener); }
    void removeListener(MidiInputDevice::Listener* listener) { listeners.remove(listener); }
    bool hasListener(const MidiInputDevice::Listener* listener) const { return listeners.contains(listener); }

    /** From the selected input: a copy of the message to every listener. */
    void handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message) override;

private:
    ListenerList<MidiInputDevice::Listener> listeners;
    MidiInputDevice* device = nullptr;
};

} // namespace Calypter
