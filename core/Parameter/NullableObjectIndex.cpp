/*
 * Extends the index range down to -1, so that the index can point at no child.
 */
#include "Parameter/NullableObjectIndex.h"

namespace Calypter
{

NullableObjectIndex::NullableObjectIndex(const std::string& name, ServerObject* indexedGroup)
    : ObjectIndex(name, indexedGroup)
{
    // Set in this body because during the base constructor getMinIndex still answers 0.
    setIndexValue(-1);
}

int32_t NullableObjectIndex::getMinIndex() const
{
    return -1;
}

std::string NullableObjectIndex::convertIndexToText(int32_t value) const
{
    return value == -1 ? std::string("None") : ObjectIndex::convertIndexToText(value);
}

} // namespace Calypter
