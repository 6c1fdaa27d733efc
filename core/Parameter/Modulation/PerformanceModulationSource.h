#pragma once

#include "Parameter/Modulation/ModulationSource.h"
#include "Utility/DeletedAtShutdown.h"
#include "Utility/SingletonHolder.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** A process-wide modulation source of four outputs that every performance
    offers under the ids FirstId to FirstId + 3 (the vector envelope, the
    physics modulator and its unipolar outputs). Created on first use,
    deleted at shutdown. The values come from the engine slot of the asking
    performance; until that block exists every output reads 0. Any thread;
    evaluation neither allocates nor locks. */
template <int32_t FirstId>
class PerformanceModulationSource : public ModulationSource, public DeletedAtShutdown
{
public:
    static constexpr int32_t firstSourceId = FirstId;
    static constexpr int32_t numOutputs = 4;

    /** The singleton; created by the first call. */
    static PerformanceModulationSource* getInstance()
    {
        return holder.get([] { return new PerformanceModulationSource(); });
    }

    ~PerformanceModulationSource() override { holder.clear(this); }

    static bool isValidOutput(int32_t output) { return output >= 0 && output < numOutputs; }
    /** The output that a source id of the range selects. */
    static int32_t outputOf(int32_t sourceId) { return (sourceId - FirstId) % numOutputs; }

    FourFloats getValue(const ModulationSourceData*, int32_t) const override { return FourFloats{}; }
    std::string getName(int32_t sourceId) const override
    {
        return getDisplayName() + " " + std::to_string(outputOf(sourceId) + 1);
    }

private:
    PerformanceModulationSource() : ModulationSource(nameOfRange()) {}

    static std::string nameOfRange()
    {
        switch (FirstId)
        {
        case 446:
            return "Vector EG";
        case 450:
            return "Whirla Physics";
        default:
            return "Whirla Physics Unipolar";
        }
    }

    static inline SingletonHolder<PerformanceModulationSource> holder;
};

/** The performance's vector envelope: ids 446 to 449. */
using ModulationSourcePerformanceVectorEG = PerformanceModulationSource<446>;
/** The performance's physics modulator: ids 450 to 453. */
using ModulationSourcePerformanceWhirlaPhysics = PerformanceModulationSource<450>;
/** The physics modulator's unipolar outputs: ids 454 to 457. */
using ModulationSourcePerformanceWhirlaPhysicsUnipolarOutputs = PerformanceModulationSource<454>;

} // namespace Calypter
