#pragma once

#include "Object/ParameterControlTaper.h"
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

    /** Control travel for a quantity in hertz that spreads each ratio of
        frequencies evenly: (m + 1)^(1-p) x (M + 1)^p - 1 over the range m..M,
        mirrored below 0 Hz when the range crosses it. Break points at the
        ends (the descriptor's range) and at every quarter of each side, each
        value rounded to units of 1/N Hz; no detents. Built once from the
        range; immutable afterwards. */
    class ExpPiecewiseControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        /** minimumHz and maximumHz: the descriptor's range in hertz, which
            must already be set in the descriptor; base: the curve's base
            (3.0 for frequencies), kept but cancelling out of the values. */
        ExpPiecewiseControlTaper(const ParameterDescriptor& descriptor, float minimumHz, float maximumHz,
                                 float curveBase = 3.0f)
            : base(curveBase)
        {
            static constexpr float quarters[3] = {0.25f, 0.5f, 0.75f};
            const float m = minimumHz;
            const float M = maximumHz;
            const float b = base;
            addBreakPoint(0.0f, descriptor.getMinIntValue());
            if (m >= 0.0f)
            {
                const float g = std::log((m + 1.0f) / b);
                const float h = std::log((M + 1.0f) / b);
                for (float p : quarters)
                    addBreakPoint(p, toUnits(std::exp(g + p * (h - g)) * b - 1.0f));
            }
            else if (M >= 0.0f)
            {
                const float centre = 0.5f - (m + M) * 0.5f / (M - m);
                const float h = std::log((1.0f - m) / b);
                const float logBase = std::log(b);
                for (float p : quarters)
                    addBreakPoint(centre * p, toUnits(1.0f - std::exp(h - p * (h + logBase)) * b));
                addBreakPoint(centre, 0);
                const float g = std::log((M + 1.0f) / b) + logBase;
                for (float p : quarters)
                    addBreakPoint(centre + (1.0f - centre) * p, toUnits(std::exp(g * p - logBase) * b - 1.0f));
            }
            else
            {
                const float h = std::log((1.0f - m) / b);
                const float l = std::log((1.0f - M) / b);
                for (float p : quarters)
                    addBreakPoint(p, toUnits(1.0f - std::exp(h + p * (l - h)) * b));
            }
            addBreakPoint(1.0f, descriptor.getMaxIntValue());
        }

        float getBase() const { return base; }

    private:
        static int32_t toUnits(float hertz)
        {
            return static_cast<int32_t>(std::lroundf(hertz * static_cast<float>(N)));
        }

        float base;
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

    /** Units per shown unit, for readers that normalise the value. */
    virtual float getValueScale() const { return static_cast<float>(N); }

    /** Shown units to stored units, halves away from zero. */
    static int32_t toUnits(float shown) { return static_cast<int32_t>(std::lroundf(shown * static_cast<float>(N))); }
};

} // namespace Calypter
