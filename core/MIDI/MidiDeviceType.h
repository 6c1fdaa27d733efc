#pragma once

#include "MIDI/MidiDeviceParameterDescriptor.h"
#include "Undo/ChangeBroadcaster.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
class MidiInputDevice;
class MidiOutputDevice;

/** One family of MIDI ports: it lists the names of the inputs and outputs
    it can open, opens them by name on demand and shares each open device
    among its users (at most one device per name is open; it closes when its
    last holder lets go). Its two descriptors present the lists as choices;
    a change of the lists (refreshDeviceLists) is broadcast to them, then to
    the selectors, in registration order.

    A type implements scanDevices, createInputDevice and createOutputDevice
    and calls refreshDeviceLists when ports come and go. Lists, maps and
    descriptors have no lock: callers serialise scanning, opening and
    selecting. */
class MidiDeviceType : public ChangeBroadcaster
{
public:
    /** name is not copied (a static text). */
    explicit MidiDeviceType(const char* name);
    /** Devices still open keep working but no longer belong to the type. */
    ~MidiDeviceType() override;

    const char* getName() const { return name; }

    /** The current port names, in the order the system gives them. */
    virtual void scanDevices(std::vector<std::string>& inputNames, std::vector<std::string>& outputNames) = 0;
    /** Opens an input (flags and thread are the type's), or null. */
    virtual MidiInputDevice* createInputDevice(Context* context, const std::string& name) = 0;
    /** Opens an output, or null (the default: the type has no outputs). */
    virtual MidiOutputDevice* createOutputDevice(const std::string& name);

    /** Scans again; when either list changed, tells every change listener
        and returns true. */
    bool refreshDeviceLists();

    /** The open input of that name, opened now when none is; empty when the
        type cannot open it. */
    boost::shared_ptr<MidiInputDevice> getInputDevice(Context* context, const std::string& name);
    boost::shared_ptr<MidiOutputDevice> getOutputDevice(const std::string& name);

    /** The index of the device's name in the last scan's list, -1 when absent. */
    int getInputDeviceIndex(const MidiInputDevice* device) const;
    int getOutputDeviceIndex(const MidiOutputDevice* device) const;

    const std::vector<std::string>& getInputNames() const { return inputNames; }
    const std::vector<std::string>& getOutputNames() const { return outputNames; }
    MidiDeviceParameterDescriptor<1>& getInputDescriptor() { return *inputDescriptor; }
    MidiDeviceParameterDescriptor<0>& getOutputDescriptor() { return *outputDescriptor; }

    /** From an open device's destructor: forgets the entry of its name
        unless it names another, live device. */
    void inputDeviceClosed(const std::string& deviceName);
    void outputDeviceClosed(const std::string& deviceName);

private:
    const char* const name;
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::map<std::string, boost::weak_ptr<MidiInputDevice>> inputDevices;
    std::map<std::string, boost::weak_ptr<MidiOutputDevice>> outputDevices;
    const std::string inputListName;
    const std::string outputListName;
    std::unique_ptr<MidiDeviceParameterDescriptor<1>> inputDescriptor;
    std::unique_ptr<MidiDeviceParameterDescriptor<0>> outputDescriptor;
};

} // namespace Calypter
