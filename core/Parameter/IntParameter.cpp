/*
 * Keeps three things in step: the int value, its normalised base and the flag for modulation
 * children. Value changes write the first two, changes of the child list the flag.
 */
#include "Parameter/IntParameter.h"

namespace Calypter
{

IntParameter::IntParameter(const std::string& name, int initial)
    : ParameterBaseWithValue<int>(name, initial), ModulatableIntParameterBase(static_cast<ParameterBase&>(*this))
{
    storeNormalisedBase(initial);
}

void IntParameter::setValueFromVariant(const ParameterValue& value)
{
    const int32_t newValue = value.isInt() ? value.toInt() : 0;
    storeValue(newValue);
    storeNormalisedBase(newValue);
}

void IntParameter::onChildrenInserted(int index, int count)
{
    addModulationRows(index, count);
    ParameterBaseWithValue<int>::onChildrenInserted(index, count);
    modulated.store(getNumChildren() > 0, std::memory_order_relaxed);
}

void IntParameter::onChildrenRemoved(int index, int count)
{
    // The flag follows the child count, so removing one of several modulations leaves it true.
    ParameterBaseWithValue<int>::onChildrenRemoved(index, count);
    modulated.store(getNumChildren() > 0, std::memory_order_relaxed);
}

} // namespace Calypter
