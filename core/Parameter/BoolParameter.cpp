#include "Parameter/BoolParameter.h"

namespace Calypter
{

BoolParameter::BoolParameter(const std::string& name, int initial)
    : ParameterBaseWithValue<int>(name, initial), ModulatableIntParameterBase(static_cast<ParameterBase&>(*this))
{
    storeNormalisedBase(initial);
}

void BoolParameter::setValueFromVariant(const ParameterValue& value)
{
    const int32_t newValue = value.isInt() ? value.toInt() : 0;
    storeValue(newValue);
    storeNormalisedBase(newValue);
}

void BoolParameter::onChildrenInserted(int index, int count)
{
    addModulationRows(index, count);
    ParameterBaseWithValue<int>::onChildrenInserted(index, count);
}

} // namespace Calypter
