#pragma once

#include "Parameter/IntParameter.h"

namespace Calypter
{

/** The parameter of switches: an IntParameter whose descriptor allows 0
    (off) and 1 (on); modulatable like any int parameter. */
class BoolParameter : public IntParameter
{
public:
    explicit BoolParameter(const std::string& name = std::string(), int initial = 0);

    bool isOn() const { return getStoredValue() != 0; }
};

} // namespace Calypter
