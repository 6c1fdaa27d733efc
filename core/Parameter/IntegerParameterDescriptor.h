#pragma once

#include "Parameter/BasicParameterDescriptor.h"

namespace Calypter
{

/** A plain integer in a fixed range: shown as its decimal number (with a
    text converter that adds a plus sign when the instance gives one), stored
    as itself; continuous only when built so. */
class IntegerParameterDescriptor : public BasicParameterDescriptor
{
public:
    /** A null text converter selects the plain IntegerNumberParameterTextConverter<0>. */
    IntegerParameterDescriptor(const char* name, int32_t minimum, int32_t maximum,
                               const ParameterTextConverter* textConverter = nullptr, bool modulatable = false,
                               bool continuous = false);
};

} // namespace Calypter
