#pragma once

#include "Parameter/IntParameterDescriptor.h"

#include <string>
#include <vector>

namespace Calypter
{

/** The choice list of the MIDI devices of one kind (IsInput 1: inputs,
    0: outputs) that a selector picks from: -1 is "None", 0.. the device
    names in list order. Stored as the device's name (so a stored choice
    follows its device when the list changes); a stored name that is not in
    the list reads back as -1. The list is fixed at construction; any thread. */
template <int IsInput>
class MidiDeviceParameterDescriptor : public IntParameterDescriptor
{
public:
    static constexpr const char* noneText = "None";

    /** name is not copied (a static text). */
    explicit MidiDeviceParameterDescriptor(const char* name, std::vector<std::string> deviceNames = {});

    int32_t getMinIntValue() const override { return -1; }
    int32_t getMaxIntValue() const override { return static_cast<int32_t>(names.size()) - 1; }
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

    const std::vector<std::string>& getDeviceNames() const { return names; }

private:
    const std::vector<std::string> names;
};

extern template class MidiDeviceParameterDescriptor<0>;
extern template class MidiDeviceParameterDescriptor<1>;

} // namespace Calypter
