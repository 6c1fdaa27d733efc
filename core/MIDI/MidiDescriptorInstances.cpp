/*
 * Builds the two dummy device descriptors as function-local statics, each on the first call of its
 * accessor, and makes those calls at start-up.
 */
#include "MIDI/MidiDescriptorInstances.h"

namespace Calypter
{
namespace NamedDescriptors
{

MidiDeviceParameterDescriptor<1>& dummyMidiInput()
{
    static MidiDeviceParameterDescriptor<1> descriptor("Dummy Input");
    return descriptor;
}

MidiDeviceParameterDescriptor<0>& dummyMidiOutput()
{
    static MidiDeviceParameterDescriptor<0> descriptor("Dummy Output");
    return descriptor;
}

namespace
{
// The initializer runs for its side effect; the value itself is not needed.
[[maybe_unused]] const bool builtAtStartUp = [] {
    dummyMidiInput();
    dummyMidiOutput();
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
