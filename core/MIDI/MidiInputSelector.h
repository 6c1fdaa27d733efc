#pragma once

#include "MIDI/MidiDeviceSelectorBase.h"
#include "MIDI/MidiInputDevice.h"
#include "Utility/ListenerList.h"

#include <boost/shared_ptr.hpp>

namespace Calypter
{

class MidiDeviceType;

/** Selects one input of a device type by name and hands everything that
    input receives to the selector's own listeners, with the input as
    source. Its value is the input's index in the type's input list, -1
    ("None") when none is selected. The selected input stays open while the
    selector holds it; selectors choosing the same input share it.

    Selection runs on the owner's thread (under the context's lock in a
    tree); messages arrive on the input's thread, and the listener list has
    its own mutex for that. */
class MidiInputSelector : public MidiDeviceSelectorBase, public MidiInputDevice::Listener
{
public:
    static constexpr const char* listenerNamePrefix = "MidiInputSelector ";

    /** Initialised with name, the type's input descriptor and the value -1, enabled. */
    MidiInputSelector(const std::string& name, MidiDeviceType& type);
    ~MidiInputSelector() override;

    MidiInputDevice* getSelectedDevice() const { return device; }

    /** Listeners of what the selected input receives; any thread. */
    void addListener(MidiInputDevice::Listener* listener) { listeners.add(listener); }
    void removeListener(MidiInputDevice::Listener* listener) { listeners.remove(listener); }
    bool hasListener(const MidiInputDevice::Listener* listener) const { return listeners.contains(listener); }

    /** From the selected input: a copy of the message to every listener. */
    void handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message) override;

protected:
    /** Stops listening to the current input, opens the one of that name
        (none for null) and listens to it. */
    void selectDevice(const std::string* name) override;

private:
    ListenerList<MidiInputDevice::Listener, ListenerListRules::waitForRunningCalls> listeners;
    MidiInputDevice* device = nullptr;
    boost::shared_ptr<MidiInputDevice> holder;
};

} // namespace Calypter
