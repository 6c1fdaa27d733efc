/*
 * Keeps the last two values of a macro and hands one of them to all four lanes, chosen by the
 * voice data's value set.
 */
#include "Parameter/Modulation/MacroModulationSource.h"

#include "Parameter/Modulation/ModulationSourceData.h"

namespace Calypter
{

MacroModulationSource::MacroModulationSource(std::string displayName) : ModulationSource(std::move(displayName))
{
}

MacroModulationSource::~MacroModulationSource() = default;

FourFloats MacroModulationSource::getValue(const ModulationSourceData* data, int32_t) const
{
    // Without voice data the current value is read.
    const bool secondSet = data != nullptr && data->getValueSetSelector();
    return fourFloats(secondSet ? getPreviousValue() : getCurrentValue());
}

int32_t MacroModulationSource::getCategory() const
{
    return CategoryOther;
}

void MacroModulationSource::pushValue(float value)
{
    // The old value is saved before it is overwritten: pushing 0.5 over 0.2 leaves previous at
    // 0.2.
    previous.store(current.load(std::memory_order_relaxed), std::memory_order_relaxed);
    current.store(value, std::memory_order_relaxed);
}

} // namespace Calypter
