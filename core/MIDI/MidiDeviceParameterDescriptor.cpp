/*
 * Converts between a position in a device type's name list and the name itself. Values in use are
 * indices, while stored values are names, so each conversion searches or indexes the list as it is
 * at that moment. A change of the list is passed on to the descriptor's own listeners.
 */
#include "MIDI/MidiDeviceParameterDescriptor.h"

#include "MIDI/MidiDeviceType.h"
#include "Object/ParameterValue.h"

namespace Calypter
{

template <int IsInput>
MidiDeviceParameterDescriptor<IsInput>::MidiDeviceParameterDescriptor(const char* name, MidiDeviceType& owner)
    : IntParameterDescriptor(name), type(owner)
{
    // Runs while the type is still being constructed; its ChangeBroadcaster base and name lists
    // already exist by then.
    type.addChangeListener(this);
}

template <int IsInput>
MidiDeviceParameterDescriptor<IsInput>::~MidiDeviceParameterDescriptor()
{
    type.removeChangeListener(this);
}

template <int IsInput>
const std::vector<std::string>& MidiDeviceParameterDescriptor<IsInput>::getDeviceNames() const
{
    return IsInput != 0 ? type.getInputNames() : type.getOutputNames();
}

template <int IsInput>
ParameterValue MidiDeviceParameterDescriptor<IsInput>::convertTextToValue(const std::string& text) const
{
    const std::vector<std::string>& names = getDeviceNames();
    // With equal names the first wins: in {A, B, A} index 2 is stored as "A" and reads back as 0.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text)
            return ParameterValue(static_cast<int32_t>(i));
    return ParameterValue(int32_t(-1));
}

template <int IsInput>
std::string MidiDeviceParameterDescriptor<IsInput>::convertValueToText(const ParameterValue& value) const
{
    const std::vector<std::string>& names = getDeviceNames();
    const int32_t index = value.isInt() ? value.toInt() : 0;
    if (index < 0)
        return noneText;
    if (static_cast<std::size_t>(index) < names.size())
        return names[static_cast<std::size_t>(index)];
    return std::string();
}

template <int IsInput>
ParameterValue MidiDeviceParameterDescriptor<IsInput>::convertValueToStorage(const ParameterValue& value) const
{
    return ParameterValue(convertValueToText(value));
}

template <int IsInput>
ParameterValue MidiDeviceParameterDescriptor<IsInput>::convertValueFromStorage(const ParameterValue& stored) const
{
    return convertTextToValue(stored.isText() ? stored.toString() : std::string());
}

template <int IsInput>
void MidiDeviceParameterDescriptor<IsInput>::changeCallback(ChangeBroadcaster*)
{
    notifyChanged();
}

// The header declares these two instantiations extern, so the member code is generated here.
template class MidiDeviceParameterDescriptor<0>;
template class MidiDeviceParameterDescriptor<1>;

} // namespace Calypter
