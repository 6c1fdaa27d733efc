#pragma once

#include "Parameter/BasicParameterDescriptor.h"

namespace Calypter
{

/** On/off: range 0..1, type toggle, not continuous. */
class BoolParameterDescriptor : public BasicParameterDescriptor
{
public:
    explicit BoolParameterDescriptor(const char* name, bool modulatable = false);

    /** "On" for 1, "Off" for 0 or a value that is not an int, "" otherwise. */
    std::string convertValueToText(const ParameterValue& value) const override;
    int32_t getMaxTextLength() const override { return 3; }
};

} // namespace Calypter
