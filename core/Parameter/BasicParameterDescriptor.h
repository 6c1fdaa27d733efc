#pragma once

#include "Parameter/IntParameterDescriptor.h"

#include <memory>

namespace Calypter
{

class ModulationIntensityParameterDescriptor;

/** An integer descriptor with a fixed range and type; a modulatable one owns
    the descriptor of its modulation intensity. */
class BasicParameterDescriptor : public IntParameterDescriptor
{
public:
    /** A modulatable descriptor makes its modulation intensity (this
        descriptor's converters, default intensity 0, no limit). */
    BasicParameterDescriptor(const char* name, int32_t minimum, int32_t maximum,
                             const ParameterTextConverter* textConverter = nullptr,
                             ParameterType type = TypeNumericInt,
                             const ParameterStorageConverter* storageConverter = nullptr, bool modulatable = false,
                             bool continuous = true);
    /** Deletes the modulation intensity first. */
    ~BasicParameterDescriptor() override;

    int32_t getMinIntValue() const override { return minimum; }
    int32_t getMaxIntValue() const override { return maximum; }
    bool isContinuous() const override { return continuous && type == TypeNumericInt; }
    ParameterType getType() const override { return type; }
    bool canModulate() const override { return modulationIntensity != nullptr; }
    ParameterDescriptor* getModulationIntensityDescriptor() const override;

    ModulationIntensityParameterDescriptor* getModulationIntensity() const { return modulationIntensity.get(); }
    /** Replaces (or with null removes) the owned modulation intensity; while the descriptor is built. */
    void setModulationIntensity(std::unique_ptr<ModulationIntensityParameterDescriptor> intensity);

protected:
    /** Changes the range while the descriptor is built (before it is shared). */
    void setRange(int32_t newMinimum, int32_t newMaximum)
    {
        minimum = newMinimum;
        maximum = newMaximum;
    }

private:
    int32_t minimum;
    int32_t maximum;
    bool continuous;
    std::unique_ptr<ModulationIntensityParameterDescriptor> modulationIntensity;
    ParameterType type;
};

} // namespace Calypter
