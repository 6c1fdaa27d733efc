#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <cstdint>
#include <string>

namespace Calypter
{

class ModulationSourceData;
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
    /** Whether the source delivers a value for data; true by default. */
    virtual bool isActive(const ModulationSourceData* data) const;
    /** The name shown for a source id that resolves to this source: the stored
        name by default; multi-output sources add the output's suffix. */
    virtual std::string getName(int32_t sourceId) const;
    /** The filter category (Category); CategoryOther by default. */
    virtual int32_t getCategory() const;
    /** The object that provides the source (a modulator); null by default. */
    virtual ServerObject* getSourceObject() const;

    const std::string& getDisplayName() const { return displayName; }

private:
    const std::string displayName;
};

} // namespace Calypter
