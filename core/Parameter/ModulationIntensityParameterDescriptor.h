#pragma once

#include "Parameter/IntParameterDescriptor.h"

#include <atomic>
#include <string>

namespace Calypter
{

/** The depth of modulation applied to a target descriptor: intensities from
    -range to range, where range is the span of the target's modulation range,
    limited by limit when that is positive. Owned by its target. The range may
    be recomputed (updateRange) while the descriptor is in use; its fields are
    read without a lock. */
class ModulationIntensityParameterDescriptor : public IntParameterDescriptor
{
public:
    /** A null converter is replaced by the target's converter of the same
        kind (when the target is an integer descriptor), else by the default.
        The name is the target's name followed by " Modulation Intensity". */
    ModulationIntensityParameterDescriptor(ParameterDescriptor* target,
                                           const ParameterTextConverter* textConverter = nullptr,
                                           const ParameterStorageConverter* storageConverter = nullptr,
                                           int32_t defaultIntensity = 0, int32_t limit = 0);

    int32_t getMinIntValue() const override { return minimum.load(); }
    int32_t getMaxIntValue() const override { return maximum.load(); }
    int32_t getCoarseStepSize() const override;
    std::string getUnitText() const override;
    virtual int32_t getDefaultIntensity() const { return defaultIntensity; }

    /** Recomputes the range from the target and notifies the listeners. */
    void updateRange();

    ParameterDescriptor* getTarget() const { return target; }
    int32_t getLimit() const { return limit; }
    int32_t getLargestMagnitude() const { return largestMagnitude.load(); }
    double getReciprocal() const { return reciprocal.load(); }
    float getNormalisedMinimum() const { return normalisedMinimum.load(); }
    float getNormalisedMaximum() const { return normalisedMaximum.load(); }

private:
    void computeRange();

    int32_t limit;
    std::atomic<int32_t> minimum{0};
    std::atomic<int32_t> maximum{0};
    int32_t defaultIntensity;
    ParameterDescriptor* target;
    std::atomic<int32_t> largestMagnitude{0};
    std::atomic<double> reciprocal{0.0};
    std::atomic<float> normalisedMinimum{0.0f};
    std::atomic<float> normalisedMaximum{0.0f};
    std::string nameText;
};

} // namespace Calypter
