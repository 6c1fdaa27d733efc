#pragma once

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"

#include <cmath>

namespace Calypter
{

/** Holds the text converter of a scaled-value descriptor, built before the
    descriptor part that uses it. */
template <int N>
class ScaledValueParameterDescriptorSupport
{
public:
    /** Decimal text of scale N. */
    class DefaultParameterTextConverter : public DecimalNumberParameterTextConverter
    {
    public:
        explicit DefaultParameterTextConverter(bool showPlusSign) : DecimalNumberParameterTextConverter(N, showPlusSign)
        {
        }
    };

protected:
    explicit ScaledValueParameterDescriptorSupport(bool showPlusSign) : defaultTextConverter(showPlusSign) {}

    DefaultParameterTextConverter defaultTextConverter;
};

/** An integer that counts units of 1/N of the shown value, stored as a float
    of shown units. Built from the shown range; the plus sign is shown when the
    minimum is below 0. */
template <int N>
class ScaledValueParameterDescriptor : public ScaledValueParameterDescriptorSupport<N>, public BasicParameterDescriptor
{
public:
    ScaledValueParameterDescriptor(const char* name, float minimum, float maximum, bool modulatable = false,
                                   bool continuous = true)
        : ScaledValueParameterDescriptorSupport<N>(minimum < 0.0f),
          BasicParameterDescriptor(name, toUnits(minimum), toUnits(maximum), &this->defaultTextConverter,
                                   TypeNumericInt, &ScaledFloatParameterStorageConverter<N>::getSharedInstance(),
                                   modulatable, continuous)
    {
    }

    int32_t getCoarseStepSize() const override { return N; }

    /** Shown units to stored units, halves away from zero. */
    static int32_t toUnits(float shown) { return static_cast<int32_t>(std::lroundf(shown * static_cast<float>(N))); }
};

} // namespace Calypter
