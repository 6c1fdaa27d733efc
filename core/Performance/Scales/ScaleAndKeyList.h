#pragma once

#include "Parameter/DynamicSizeObjectGroupBase.h"

namespace Calypter
{

class ModulationSourceData;
class ObjectIndex;
class ScaleAndKey;

/** "Scale List": a list of ScaleAndKey children, named by their index,
    created and deleted at the end as the stored list asks. The system
    preferences' list (globalSettings) hands its entries the flag that has
    their changes written to the settings. */
class ScaleAndKeyList : public DynamicSizeObjectGroupBase
{
public:
    explicit ScaleAndKeyList(const std::string& name = "Scale List", bool globalSettings = false);

    /** "ZarvProtocolMessage.ScaleAndKey": clients create entries of it. */
    std::string getChildStorageTypeName() const override;
    ServerObject* createChild(int index) override;
    /** The entry at index, or null. */
    ScaleAndKey* getEntry(int index) const;
    /** The offset of note by the entry that index selects; 0 for an index
        outside the list or an entry without a loaded scale. Any thread; reads only. */
    static float getScaleOffset(const ScaleAndKeyList& list, const ObjectIndex& index, int note);
    /** The same with the index's modulated value for the voice block (its
        first lane, limited to the index's range). */
    static float getModulatedScaleOffset(const ScaleAndKeyList& list, const ObjectIndex& index,
                                         const ModulationSourceData* voices, int note);

private:
    float getScaleOffset(int index, int note) const;

    const bool globalSettings;
};

} // namespace Calypter
