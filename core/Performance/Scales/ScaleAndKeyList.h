#pragma once

#include "Parameter/DynamicSizeObjectGroupBase.h"

namespace Calypter
{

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
    /** The offset of note by the entry at index; 0 for an index outside the
        list or an entry without a scale. */
    float getScaleOffset(int index, int note) const;

private:
    const bool globalSettings;
};

} // namespace Calypter
