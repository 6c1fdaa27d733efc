#include "Performance/Scales/ScaleAndKeyList.h"

#include "Performance/Scales/ScaleAndKey.h"

namespace Calypter
{

ScaleAndKeyList::ScaleAndKeyList(const std::string& name, bool globalSettingsList)
    : DynamicSizeObjectGroupBase(name), globalSettings(globalSettingsList)
{
}

std::string ScaleAndKeyList::getChildStorageTypeName() const
{
    return ScaleAndKey::Message::descriptor()->full_name();
}

ServerObject* ScaleAndKeyList::createChild(int index)
{
    return new ScaleAndKey(getIndexName(index), globalSettings);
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
