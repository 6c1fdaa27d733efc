#pragma once

#include "Parameter/IntParameterDescriptor.h"
#include "Undo/ChangeBroadcaster.h"

#include <string>
#include <vector>

namespace Calypter
{

class MidiDeviceType;

/** The choice list of the MIDI devices of one kind of a device type
    (IsInput 1: its inputs, 0: its outputs) that a selector picks from: -1 is
    "None", 0.. the device names in the type's list order. Stored as the
    device's name (so a stored choice follows its device when the list
    changes); a stored name that is not in the list reads back as -1.

    Made and owned by its type, whose list changes it follows: it then tells
    its own descriptor listeners (notifyChanged), so that views and clients
    read the choices again. Read wherever the type's lists are (callers
    serialise list changes with their use). */
template <int IsInput>
class MidiDeviceParameterDescriptor : public IntParameterDescriptor, public ChangeListener
{
public:
    static constexpr const char* noneText = "None";

    /** name is not copied (the type keeps it). Listens to type. */
    MidiDeviceParameterDescriptor(const char* name, MidiDeviceType& type);
    ~MidiDeviceParameterDescriptor() override;

    int32_t getMinIntValue() const override { return -1; }
    int32_t getMaxIntValue() const override { return static_cast<int32_t>(getDeviceNames().size()) - 1; }
    ParameterType getType() const override { return TypeStringList; }
    /** The index of the first name equal to text (case sensitive), else -1. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    /** "None" below 0, the name of an index in the list, "" past its end; a
        value that is no int counts as index 0. */
    std::string convertValueToText(const ParameterValue& value) const override;
    /** The text of the value, as a text value. */
    ParameterValue convertValueToStorage(const ParameterValue& value) const override;
    /** The stored text (empty when it is no text) read as by convertTextToValue. */
    ParameterValue convertValueFromStorage(const ParameterValue& stored) const override;

    /** The type's list of this kind. */
    const std::vector<std::string>& getDeviceNames() const;
    MidiDeviceType& getDeviceType() const { return type; }

    /** The type's lists changed: tells the descriptor's listeners. */
    void changeCallback(ChangeBroadcaster* source) override;

private:
    MidiDeviceType& type;
};

extern template class MidiDeviceParameterDescriptor<0>;
extern template class MidiDeviceParameterDescriptor<1>;

} // namespace Calypter
