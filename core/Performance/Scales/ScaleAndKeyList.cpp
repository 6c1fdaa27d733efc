#include "Performance/Scales/ScaleAndKeyList.h"

#include "Performance/Scales/ScaleAndKey.h"

namespace Calypter
{

ScaleAndKeyList::ScaleAndKeyList(const std::string& name) : DynamicSizeObjectGroupBase(name)
{
}

ServerObject* ScaleAndKeyList::createChild(int index)
{
    return new ScaleAndKey(getIndexName(index));
}

ScaleAndKey* ScaleAndKeyList::getEntry(int index) const
{
    return index >= 0 && index < getNumChildren() ? dynamic_cast<ScaleAndKey*>(getChild(index)) : nullptr;
}

float ScaleAndKeyList::getScaleOffset(int index, int note) const
{
    const ScaleAndKey* entry = getEntry(index);
    return entry != nullptr ? entry->getPitchOffset(note) : 0.0f;
}

} // namespace Calypter
