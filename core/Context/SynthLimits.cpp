#include "Context/SynthLimits.h"

namespace Calypter
{
namespace
{
// Constant-initialised: valid before any other code of the process runs.
constexpr SynthLimits::Configuration limits{};
} // namespace

int32_t SynthLimits::getNominalMaxPerformanceTracks()
{
    return limits.nominalMaxInstrumentTracks + limits.nominalMaxAuxTracks;
}

int32_t SynthLimits::getNominalMaxInstrumentTracks()
{
    return limits.nominalMaxInstrumentTracks;
}

int32_t SynthLimits::getMaxNumPatchesPerPerformance()
{
    return limits.maxNumPatchesPerPerformance;
}

int32_t SynthLimits::getMaxNumVoicesPerKey()
{
    return limits.maxNumVoicesPerKey;
}

int32_t SynthLimits::getMaxNumVoices()
{
    return limits.maxNumVoices;
}

int32_t SynthLimits::getMaxNumStreamingBuffers()
{
    return limits.maxNumStreamingBuffers;
}

int32_t SynthLimits::getMaxNumNotes()
{
    return limits.maxNumNotes != 0 ? limits.maxNumNotes : limits.maxNumVoices;
}

} // namespace Calypter
