#pragma once

#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/ParameterBaseWithValue.h"

#include <atomic>

namespace Calypter
{

/** The parameter of integer settings: an int value read by the engine thread,
    with up to 31 modulation children (when its descriptor can modulate) and
    the modulated reads of ModulatableIntParameterBase. Classes that override
    the child hooks call these, which keep isModulated. */
class IntParameter : public ParameterBaseWithValue<int>, public ModulatableIntParameterBase
{
public:
    explicit IntParameter(const std::string& name = std::string(), int initial = 0);

    /** Stores the int of the value (0 for any other value) and its normalised base. */
    void setValueFromVariant(const ParameterValue& value) override;
    bool isEngineValue() const override { return true; }
    /** Adds the inserted modulations as dynamic rows to the scope's matrix,
        then renames the children after them. */
    void onChildrenInserted(int index, int count) override;
    void onChildrenRemoved(int index, int count) override;

    /** Whether it has modulation children: voice code reads no child list
        while it has none. Any thread. */
    bool isModulated() const { return modulated.load(std::memory_order_relaxed); }
    /** Lane 0 of getModulatedIntValues(voices); the stored value without
        voices or modulation children, read without a value object. */
    int32_t getModulatedIntValue(const ModulationSourceData* voices) const
    {
        return voices != nullptr && isModulated() ? getModulatedIntValues(voices)[0] : getStoredValue();
    }

private:
    std::atomic<bool> modulated{false};
};

} // namespace Calypter
