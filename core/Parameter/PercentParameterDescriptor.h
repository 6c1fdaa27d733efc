/*
 * Describes percentages that are stored as integers, in three resolutions of 1, 10 or 100 units
 * per percent. Each class joins two bases with the same N: one supplies the unit text and coarse
 * step, the other converts the range and carries the text and storage converters. Ranges are given
 * in percent and multiplied by N on the way in, so a maximum of 12.5 in tenths is stored as 125.
 * Both bases have to use the same N, or the coarse step no longer fits the stored units.
 */
#pragma once

#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Calypter
{

/** What the percent descriptors of N units per percent share. */
template <int N>
class PercentParameterDescriptorBase
{
public:
    static constexpr const char* unitText = "%";
    /** Whole percents and tenths move by 10 units, hundredths by 100. */
    static constexpr int32_t coarseStepSize = N == 100 ? 100 : 10;
};

/** A percentage in whole percents. */
class PercentParameterDescriptor : public PercentParameterDescriptorBase<1>, public ScaledValueParameterDescriptor<1>
{
public:
    PercentParameterDescriptor(const char* name, float minimum, float maximum, bool modulatable = false,
                               bool continuous = true)
        : ScaledValueParameterDescriptor<1>(name, minimum, maximum, modulatable, continuous)
    {
    }
    // Replaces the scaled base's answer of N, which would be 1 here: a coarse step is 10 %.
    int32_t getCoarseStepSize() const override { return coarseStepSize; }
    std::string getUnitText() const override { return unitText; }
};

/** A percentage in tenths of a percent. */
class PercentTenthsParameterDescriptor : public PercentParameterDescriptorBase<10>,
                                         public ScaledValueParameterDescriptor<10>
{
public:
    PercentTenthsParameterDescriptor(const char* name, float minimum, float maximum, bool modulatable = false,
                                     bool continuous = true)
        : ScaledValueParameterDescriptor<10>(name, minimum, maximum, modulatable, continuous)
    {
    }
    int32_t getCoarseStepSize() const override { return coarseStepSize; }
    std::string getUnitText() const override { return unitText; }
};

/** A percentage in hundredths of a percent. */
class PercentHundredthsParameterDescriptor : public PercentParameterDescriptorBase<100>,
                                             public ScaledValueParameterDescriptor<100>
{
public:
    PercentHundredthsParameterDescriptor(const char* name, float minimum, float maximum, bool modulatable = false,
                                         bool continuous = true)
        : ScaledValueParameterDescriptor<100>(name, minimum, maximum, modulatable, continuous)
    {
    }
    // 100 units are 1 %, the same coarse step as 10 units in tenths.
    int32_t getCoarseStepSize() const override { return coarseStepSize; }
    std::string getUnitText() const override { return unitText; }
};

} // namespace Calypter
