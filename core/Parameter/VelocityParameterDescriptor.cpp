/*
 * Fixes the integer range to 1..127; MIDI treats a note-on with velocity 0 as a note-off.
 */
#include "Parameter/VelocityParameterDescriptor.h"

namespace Calypter
{

VelocityParameterDescriptor::VelocityParameterDescriptor(const char* descriptorName, bool modulatable)
    : IntegerParameterDescriptor(descriptorName, 1, 127, nullptr, modulatable)
{
}

} // namespace Calypter
