#pragma once

#include "Parameter/IntParameterDescriptor.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** A signal peak in hundredths of a decibel, -9600..1200 whatever else is
    set; "dB", shown as the plain integer, stored as itself, not
    modulatable. Continuous like any integer descriptor. Any thread. */
class PeakLevelMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    static constexpr int32_t minimum = -9600;
    static constexpr int32_t maximum = 1200;

    explicit PeakLevelMeterParameterDescriptor(const char* name);

    int32_t getMinIntValue() const override { return minimum; }
    int32_t getMaxIntValue() const override { return maximum; }
    std::string getUnitText() const override { return "dB"; }
};

} // namespace Calypter
