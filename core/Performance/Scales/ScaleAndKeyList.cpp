/*
 * Answers the pitch offset of a note through the list entry that an index parameter selects. The
 * static lookups differ only in where the index comes from, its stored value or its modulated one;
 * both end in the member getScaleOffset, which treats a missing entry as no shift.
 */
#include "Performance/Scales/ScaleAndKeyList.h"

#include "Parameter/ObjectIndex.h"
#include "Performance/Scales/ScaleAndKey.h"

#include <algorithm>

namespace Calypter
{

ScaleAndKeyList::ScaleAndKeyList(const std::string& name, bool globalSettingsList)
    : DynamicSizeObjectGroupBase(name), globalSettings(globalSettingsList)
{
}

std::string ScaleAndKeyList::getChildStorageTypeName() const
{
    // Taken from the message's own descriptor, so the name cannot drift from the type that the
    // entries store.
    return ScaleAndKey::Message::descriptor()->full_name();
}

ServerObject* ScaleAndKeyList::createChild(int index)
{
    return new ScaleAndKey(getIndexName(index), globalSettings);
}

ScaleAndKey* ScaleAndKeyList::getEntry(int index) const
{
    // The range is tested before getChild is called, and the cast yields null for a child of
    // another type.
    return index >= 0 && index < getNumChildren() ? dynamic_cast<ScaleAndKey*>(getChild(index)) : nullptr;
}

float ScaleAndKeyList::getScaleOffset(int index, int note) const
{
    const ScaleAndKey* entry = getEntry(index);
    return entry != nullptr ? entry->getPitchOffset(note) : 0.0f;
}

float ScaleAndKeyList::getScaleOffset(const ScaleAndKeyList& list, const ObjectIndex& index, int note)
{
    return list.getScaleOffset(index.getStoredValue(), note);
}

float ScaleAndKeyList::getModulatedScaleOffset(const ScaleAndKeyList& list, const ObjectIndex& index,
                                               const ModulationSourceData* voices, int note)
{
    // Modulation may push the index past its range, but the range may also be longer than the
    // list. With a range of 0 to 7 and three entries, a modulated 9 becomes 7, getEntry finds
    // nothing and the offset is 0.
    const int32_t selected = std::clamp(index.getModulatedIntValue(voices), index.getMinIndex(), index.getMaxIndex());
    return list.getScaleOffset(selected, note);
}

} // namespace Calypter
