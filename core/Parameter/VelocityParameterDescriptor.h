#pragma once

#include "Parameter/IntegerParameterDescriptor.h"

namespace Calypter
{

/** A MIDI note velocity, 1 to 127, shown and stored as the plain integer. */
class VelocityParameterDescriptor : public IntegerParameterDescriptor
{
public:
    explicit VelocityParameterDescriptor(const char* name, bool modulatable = false);
};

} // namespace Calypter
