#pragma once

#include "Parameter/ObjectIndex.h"

namespace Calypter
{

/** An object index that may also select nothing: -1, shown as "None". Any
    text that is no number, "None" among them, reads as -1. */
class NullableObjectIndex : public ObjectIndex
{
public:
    /** group may be null. The value starts at -1. */
    NullableObjectIndex(const std::string& name, ServerObject* group);

    /** -1. */
    int32_t getMinIndex() const override;
    /** "None" for -1, else as ObjectIndex. */
    std::string convertIndexToText(int32_t value) const override;
};

} // namespace Calypter
