#pragma once

#include "Parameter/Modulation/ModulationSource.h"

#include <atomic>
#include <string>

namespace Calypter
{

class ModulationSourceData;

/** The source part of a macro: it publishes the macro's value as it was at
    its last update (current) and the one before (previous). The second
    record of a channel-value pair reads the previous value.

    updateValue runs once per sub-rate tick on the owner's sub-rate thread;
    the values are plain single-word stores read by the same processing
    pass, so nothing locks or allocates. */
class MacroModulationSource : public ModulationSource
{
public:
    explicit MacroModulationSource(std::string displayName = std::string());
    ~MacroModulationSource() override;

    /** The current value in every lane; the previous one for the second
        value set of a pair. */
    FourFloats getValue(const ModulationSourceData* data, int32_t outputIndex) const override;
    int32_t getCategory() const override;

    /** Takes the macro's value for the voice data: the current value becomes
        the previous one. */
    virtual void updateValue(const ModulationSourceData* voices) = 0;

    float getCurrentValue() const { return current.load(std::memory_order_relaxed); }
    float getPreviousValue() const { return previous.load(std::memory_order_relaxed); }

protected:
    /** previous := current, current := value. */
    void pushValue(float value);

private:
    std::atomic<float> current{0.0f};
    std::atomic<float> previous{0.0f};
};

} // namespace Calypter
