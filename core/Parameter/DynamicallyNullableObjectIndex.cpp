/*
 * Keeps an object index at -1 while its group is absent or empty, and within 0 to count-1
 * otherwise. The flag behind getMinIndex is updated before a value is set, since the value is
 * clipped to the range in force at that moment.
 */
#include "Parameter/DynamicallyNullableObjectIndex.h"

namespace Calypter
{

DynamicallyNullableObjectIndex::DynamicallyNullableObjectIndex(const std::string& name, ServerObject* indexedGroup)
    : NullableObjectIndex(name, indexedGroup)
{
    updateNullable();
    // The base constructor cannot reach this class's getMinIndex, so the value is set again under
    // the right minimum.
    setIndexValue(getStoredValue());
}

int32_t DynamicallyNullableObjectIndex::getMinIndex() const
{
    return nullable.load() ? -1 : 0;
}

void DynamicallyNullableObjectIndex::updateNullable()
{
    nullable.store(getIndexedGroup() == nullptr || getGroupSize() == 0);
}

void DynamicallyNullableObjectIndex::groupChanged()
{
    updateNullable();
    setIndexValue(getStoredValue());
}

void DynamicallyNullableObjectIndex::objectChildAdded(Object* object, int startIndex, int count)
{
    if (object != getIndexedGroup())
        return;
    // The range leaves -1 before its change is announced.
    const bool wasNullable = nullable.exchange(false);
    NullableObjectIndex::objectChildAdded(object, startIndex, count);
    if (wasNullable)
        setIndexValue(0);
}

void DynamicallyNullableObjectIndex::objectChildRemoved(Object* object, int startIndex, int count)
{
    if (object != getIndexedGroup())
        return;
    const bool empty = getGroupSize() == 0;
    // The minimum must already be -1 when the base class handles the removal and when -1 is set
    // below.
    if (empty)
        nullable.store(true);
    NullableObjectIndex::objectChildRemoved(object, startIndex, count);
    if (empty)
        setIndexValue(-1);
}

} // namespace Calypter
