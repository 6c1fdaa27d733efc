/*
 * Keeps a selected index and a remembered device name in step. A new value flows through
 * objectValueChanged, which records its text and calls selectDevice; a new device list flows
 * through changeCallback, which looks the name up and sets the index, thereby reaching the first
 * path when the index differs.
 */
#include "MIDI/MidiDeviceSelectorBase.h"

#include "MIDI/MidiDeviceType.h"
#include "Object/ParameterDescriptor.h"
#include "Object/ParameterValue.h"

namespace Calypter
{

MidiDeviceSelectorBase::MidiDeviceSelectorBase(const std::string& name, MidiDeviceType& deviceType,
                                               ParameterDescriptor& descriptor)
    : IntParameter(std::string(), -1), type(deviceType)
{
    initialise(name, &descriptor, ParameterValue(int32_t(-1)), 1);
    type.addChangeListener(this);
    // Comes after initialise because objectValueChanged calls the pure virtual selectDevice, which
    // no derived class can serve yet.
    Object::addListener(this);
}

MidiDeviceSelectorBase::~MidiDeviceSelectorBase()
{
    Object::removeListener(this);
    type.removeChangeListener(this);
}

void MidiDeviceSelectorBase::changeCallback(ChangeBroadcaster*)
{
    const ParameterDescriptor* descriptor = getParameterDescriptor();
    const int32_t index = rememberedName.empty() || descriptor == nullptr
                              ? -1
                              : descriptor->convertTextToValue(rememberedName).toInt();
    // Set aside because setValue can run objectValueChanged, which overwrites rememberedName. If B
    // at index 1 vanishes, that call records "None", and B is put back below; a later list {B, A}
    // then selects index 0.
    std::string remembered = std::move(rememberedName);
    rememberedName.clear();
    const int32_t before = getValue().toInt();
    setValue(ParameterValue(index), ChangedInternallyDirect);
    // Absent: shows "None" but waits for the device under its name. Unchanged:
    // objectValueChanged did not run and the name still holds.
    if (index < 0 || getValue().toInt() == before)
        rememberedName = std::move(remembered);
}

void MidiDeviceSelectorBase::objectValueChanged(Object* object, int)
{
    if (object != this)
        return;
    const ParameterValue value = getValue();
    const ParameterDescriptor* descriptor = getParameterDescriptor();
    rememberedName = descriptor != nullptr ? descriptor->convertValueToText(value) : std::string();
    if (value.toInt() < 0)
        selectDevice(nullptr);
    else
        selectDevice(&rememberedName);
}

} // namespace Calypter
