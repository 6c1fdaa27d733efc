#pragma once

#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceData.h"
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
    /** The singleton when it was made already; never creates it. */
    static PerformanceModulationSource* getIfExists() { return holder.getIfExists(); }

    ~PerformanceModulationSource() override { holder.clear(this); }

    static bool isValidOutput(int32_t output) { return output >= 0 && output < numOutputs; }
    /** The output that a source id of the range selects. */
    static int32_t outputOf(int32_t sourceId) { return (sourceId - FirstId) % numOutputs; }

    /** The vector envelope: the voice state's outputs, else the
        performance's pool output. The physics: its output (X, Y, R, Theta);
        the unipolar outputs X, -X, Y, -Y limited to 0..1. 0 for an output
        outside 0..3 and without the performance's outputs. */
    FourFloats getValue(const ModulationSourceData* data, int32_t outputIndex) const override
    {
        if (!isValidOutput(outputIndex) || data == nullptr)
            return FourFloats{};
        const auto output = static_cast<size_t>(outputIndex);
        if (FirstId == 446)
            if (const VoiceModulationBlock* state = data->getVoiceState())
                return state->vectorEgOutputs[output];
        const PerformanceModulationOutputs* outputs = data->getPerformanceOutputs();
        if (outputs == nullptr)
            return FourFloats{};
        if (FirstId == 446)
            return fourFloats(outputs->vectorEg[output]);
        if (FirstId == 450)
            return fourFloats(outputs->physics[output]);
        // X+, X-, Y+, Y- of the physics' X and Y.
        const float axis = outputs->physics[output / 2];
        const float signedValue = (output & 1) != 0 ? -axis : axis;
        return fourFloats(signedValue < 0.0f ? 0.0f : (signedValue > 1.0f ? 1.0f : signedValue));
    }
    bool hasOutput(int32_t outputIndex) const override { return isValidOutput(outputIndex); }
    /** The name and the suffix of the id's output (of output 0 for ids below 318). */
    std::string getName(int32_t sourceId) const override
    {
        const int32_t output = sourceId >= 318 ? (sourceId - 2) % numOutputs : 0;
        return getDisplayName() + suffixOf(output);
    }

private:
    PerformanceModulationSource() : ModulationSource(nameOfRange()) {}

    static std::string nameOfRange()
    {
        return FirstId == 446 ? "Performance Vector EG" : "Performance Whirla Physics";
    }

    static const char* suffixOf(int32_t output)
    {
        static const char* const unipolar[] = {" X+", " X-", " Y+", " Y-"};
        static const char* const physics[] = {" X", " Y", " R", " Theta"};
        return FirstId == 450 ? physics[output & 3] : unipolar[output & 3];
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
