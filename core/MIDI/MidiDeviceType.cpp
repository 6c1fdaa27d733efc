/*
 * Scans port names and hands out shared devices opened on demand. The maps hold weak pointers, so
 * users alone decide how long a device lives, and a closing device reports back to have its
 * expired entry erased. Both directions share the template helpers, and index lookups use the
 * names of the last scan.
 */
#include "MIDI/MidiDeviceType.h"

#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiOutputDevice.h"

#include <algorithm>

namespace Calypter
{
namespace
{

template <class Device, class Create>
boost::shared_ptr<Device> openShared(std::map<std::string, boost::weak_ptr<Device>>& devices, const std::string& name,
                                     Create&& create)
{
    const auto found = devices.find(name);
    if (found != devices.end())
        if (boost::shared_ptr<Device> open = found->second.lock())
            return open;
    // Reached when the name has no entry or its device has expired. A failed creation stores
    // nothing, so the next request tries again.
    Device* created = create();
    if (created == nullptr)
        return boost::shared_ptr<Device>();
    boost::shared_ptr<Device> shared(created);
    devices[name] = shared;
    return shared;
}

template <class Device>
void forget(std::map<std::string, boost::weak_ptr<Device>>& devices, const std::string& name)
{
    const auto found = devices.find(name);
    // Called from the device's destructor, when its own weak pointer has already expired. An entry
    // that is still live belongs to a newer device opened under the same name and must stay.
    if (found != devices.end() && found->second.expired())
        devices.erase(found);
}

template <class Device>
void disown(std::map<std::string, boost::weak_ptr<Device>>& devices)
{
    // The lock keeps the device alive while its type pointer is cleared. Should this be the last
    // reference, its destructor no longer calls back to erase from the map being walked.
    for (auto& entry : devices)
        if (boost::shared_ptr<Device> open = entry.second.lock())
            open->forgetDeviceType();
    devices.clear();
}

int indexOf(const std::vector<std::string>& names, const std::string& name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

} // namespace

// The descriptors keep the c_str() pointers, so the list names must be declared, and thus built,
// before them and never change.
MidiDeviceType::MidiDeviceType(const char* typeName)
    : name(typeName),
      inputListName(std::string(typeName) + " Input"),
      outputListName(std::string(typeName) + " Output"),
      inputDescriptor(std::make_unique<MidiDeviceParameterDescriptor<1>>(inputListName.c_str(), *this)),
      outputDescriptor(std::make_unique<MidiDeviceParameterDescriptor<0>>(outputListName.c_str(), *this))
{
}

MidiDeviceType::~MidiDeviceType()
{
    // Each descriptor unregisters from this type as it is destroyed, which needs the broadcaster
    // base still intact.
    outputDescriptor.reset();
    inputDescriptor.reset();
    disown(inputDevices);
    disown(outputDevices);
}

MidiOutputDevice* MidiDeviceType::createOutputDevice(const std::string&)
{
    return nullptr;
}

bool MidiDeviceType::refreshDeviceLists()
{
    std::vector<std::string> oldInputs = std::move(inputNames);
    std::vector<std::string> oldOutputs = std::move(outputNames);
    inputNames.clear();
    outputNames.clear();
    scanDevices(inputNames, outputNames);
    // Order counts too: {A, B} becoming {B, A} is a change, since selectors hold indices.
    if (inputNames == oldInputs && outputNames == oldOutputs)
        return false;
    sendChangeMessage();
    return true;
}

boost::shared_ptr<MidiInputDevice> MidiDeviceType::getInputDevice(Context* context, const std::string& deviceName)
{
    // context matters only when the device is opened here; a device already open is returned with
    // the context it was created with.
    return openShared(inputDevices, deviceName, [&] { return createInputDevice(context, deviceName); });
}

boost::shared_ptr<MidiOutputDevice> MidiDeviceType::getOutputDevice(const std::string& deviceName)
{
    return openShared(outputDevices, deviceName, [&] { return createOutputDevice(deviceName); });
}

int MidiDeviceType::getInputDeviceIndex(const MidiInputDevice* device) const
{
    return device != nullptr ? indexOf(inputNames, device->getName()) : -1;
}

int MidiDeviceType::getOutputDeviceIndex(const MidiOutputDevice* device) const
{
    return device != nullptr ? indexOf(outputNames, device->getName()) : -1;
}

void MidiDeviceType::inputDeviceClosed(const std::string& deviceName)
{
    forget(inputDevices, deviceName);
}

void MidiDeviceType::outputDeviceClosed(const std::string& deviceName)
{
    forget(outputDevices, deviceName);
}

} // namespace Calypter
