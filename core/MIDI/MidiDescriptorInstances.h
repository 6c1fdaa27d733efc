#pragma once

#include "MIDI/MidiDeviceParameterDescriptor.h"

namespace Calypter
{

/** The named instances of the MIDI descriptor classes (the rules of
    NamedDescriptors in Parameter/ParameterDescriptorInstances.h apply). */
namespace NamedDescriptors
{

// The device lists of the placeholder device type, which lists no device:
// every selector over them reads -1 ("None").
MidiDeviceParameterDescriptor<1>& dummyMidiInput();  // "Dummy Input"
MidiDeviceParameterDescriptor<0>& dummyMidiOutput(); // "Dummy Output"

} // namespace NamedDescriptors
} // namespace Calypter
