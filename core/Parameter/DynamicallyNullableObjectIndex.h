#pragma once

#include "Parameter/NullableObjectIndex.h"

#include <atomic>

namespace Calypter
{

/** A nullable object index that offers -1 ("None") only while there is
    nothing to select: its range is -1..-1 while the group is absent or
    empty, and 0..count-1 otherwise. The first child added selects itself
    (value 0); removing the last child brings the value back to -1. */
class DynamicallyNullableObjectIndex : public NullableObjectIndex
{
public:
    /** group may be null. The value starts at -1 with an absent or empty group, else at 0. */
    DynamicallyNullableObjectIndex(const std::string& name, ServerObject* group);

    /** -1 while nullable, else 0. */
    int32_t getMinIndex() const override;
    /** Recomputes whether the index is nullable and sets the value again, so
        that the clipping brings it into the new range. */
    void groupChanged() override;

    bool isNullable() const { return nullable.load(); }

    void objectChildAdded(Object* object, int startIndex, int count) override;
    void objectChildRemoved(Object* object, int startIndex, int count) override;

private:
    void updateNullable();

    std::atomic<bool> nullable{true};
};

} // namespace Calypter
