/*
 * Defines the name lists and storage numbers of the modulator settings, and the text form of a
 * key-track slope. Each list descriptor hands its static names and its numbers to a base class,
 * which pairs them by position. That position is the parameter's value, while the number beside it
 * is what gets stored.
 */
#include "SubRate/Components/Modulator/ModulatorParameterDescriptors.h"

namespace Calypter
{

const char* const ParameterDescriptorModulatorTypeBase::names[11] = {
    "Off",       "LFO",            "EG",               "ADSR",
    "Analog ADSR", "Key Track",    "Note Table",       "Step Sequencer",
    "Number Generator", "Modulation Processor", "Vector EG"};

// Index 4, "Analog ADSR", is stored as 23. ModulatorFactory searches the same table, so the
// numbers must stay distinct.
const std::array<int32_t, 11> ParameterDescriptorModulatorTypeBase::caseNumbers = {0,  10, 20, 21, 23, 30,
                                                                                  31, 42, 50, 60, 71};

ParameterDescriptorModulatorTypeBase::ParameterDescriptorModulatorTypeBase(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, caseNumbers)
{
}

std::string KeyTrackSlopeParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    // Clipping first makes values beyond the range read as its ends: with a maximum of 10 shown
    // units, 1000 and 1200 both give "+Inf", while 999 is formatted as a number.
    const int32_t slope = intOf(clipped(value));
    if (slope <= getMinIntValue())
        return "-Inf";
    if (slope >= getMaxIntValue())
        return "+Inf";
    return ScaledValueParameterDescriptor<100>::convertValueToText(value);
}

const char* const ModulationProcessTypeParameterDescriptor::names[8] = {"Off",   "Gate",   "Offset", "Scale",
                                                                        "Shape", "Smooth", "Sum",    "Quantize"};

// "Off" is stored as 2 and "Scale", value 3, as 7. An entry left out of the braces would silently
// become 0, because std::array zero-fills the rest.
ModulationProcessTypeParameterDescriptor::ModulationProcessTypeParameterDescriptor(const char* descriptorName)
    : ModulationProcessListParameterDescriptor(descriptorName, names, {2, 5, 6, 7, 8, 9, 10, 11})
{
}

const char* const GateControlSourceModeParameterDescriptor::names[2] = {"Control Source", "Process Input"};

GateControlSourceModeParameterDescriptor::GateControlSourceModeParameterDescriptor(const char* descriptorName)
    : ModulationProcessListParameterDescriptor(descriptorName, names, {0, 1})
{
}

const char* const GateOutputModeParameterDescriptor::names[3] = {"Fixed Value", "Source Value",
                                                                 "Process Input Value"};

GateOutputModeParameterDescriptor::GateOutputModeParameterDescriptor(const char* descriptorName)
    : ModulationProcessListParameterDescriptor(descriptorName, names, {0, 1, 2})
{
}

const char* const ShapeModeParameterDescriptor::names[2] = {"Symmetric", "Asymmetric"};

ShapeModeParameterDescriptor::ShapeModeParameterDescriptor(const char* descriptorName)
    : ModulationProcessListParameterDescriptor(descriptorName, names, {0, 1})
{
}

} // namespace Calypter
