#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <cstdint>
#include <string>

namespace Calypter
{

class ModulationSourceData;
class ModulationSourceSelector;
class ServerObject;

/** Anything that can drive a modulation, addressed by a source id. Sources
    are evaluated at sub-rate for four voice lanes at a time, on the engine's
    threads: the evaluation operations neither allocate nor lock.

    The display name is fixed at construction.
*/
class ModulationSource
{
public:
    /** The filter categories of sources, as the filtered source descriptors
        select them. */
    enum Category
    {
        CategoryOff = 0,
        CategoryEG = 1,
        CategoryLFO = 2,
        CategoryKeyTrack = 3,
        CategoryOther = 4
    };

    explicit ModulationSource(std::string displayName = std::string());
    virtual ~ModulationSource();

    ModulationSource(const ModulationSource&) = delete;
    ModulationSource& operator=(const ModulationSource&) = delete;

    /** The value of one output for the four voice lanes of data (may be null). */
    virtual FourFloats getValue(const ModulationSourceData* data, int32_t outputIndex) const = 0;
    /** A value and its change over the last sub-rate block. */
    struct ValueAndDelta
    {
        FourFloats value;
        FourFloats delta;
    };
    /** getValue and no change, by default; modulators give their stored pair. */
    virtual ValueAndDelta getValueAndDelta(const ModulationSourceData* data, int32_t outputIndex) const;
    /** Whether the source delivers a value for data; true by default. */
    virtual bool isActive(const ModulationSourceData* data) const;
    /** Whether the output exists; only output 0 by default. */
    virtual bool hasOutput(int32_t outputIndex) const;
    /** The name shown for a source id that resolves to this source: the stored
        name by default; multi-output sources add the output's suffix. */
    virtual std::string getName(int32_t sourceId) const;
    /** The filter category (Category); CategoryOther by default. */
    virtual int32_t getCategory() const;
    /** The object that provides the source (a modulator); null by default. */
    virtual ServerObject* getSourceObject() const;
    /** A selector starts / stops pointing at this source (edit side); sources
        that renumber or reset their selectors keep them, the others ignore it. */
    virtual void addSelector(ModulationSourceSelector* selector);
    virtual void removeSelector(ModulationSourceSelector* selector);
    /** A consumer that needs the source computed even when no modulation
        uses it starts / stops using it; nothing by default. */
    virtual void addUser();
    virtual void removeUser();

    const std::string& getDisplayName() const { return displayName; }

private:
    const std::string displayName;
};

} // namespace Calypter
