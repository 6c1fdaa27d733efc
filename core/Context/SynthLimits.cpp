/*
 * Keeps the synthesizer's limits in one static record that the getters read directly. A new
 * configuration replaces the record as a whole, and only after validation, so a rejected one
 * leaves no partial change. The record has no synchronisation, which is why configuring must be
 * over before other threads read it.
 */
#include "Context/SynthLimits.h"

#include <cstdio>

namespace Calypter
{
namespace
{
// Constant-initialised: valid before any other code of the process runs.
SynthLimits::Configuration limits{};

/** One failed test: its line on the standard error stream, and false. */
bool report(const char* condition)
{
    std::fprintf(stderr, "Error: SynthLimits::Configuration::Validate(): %s\n", condition);
    return false;
}
} // namespace

// Each failed test assigns the false that report returns and no test sets true again, so one
// failure decides the result while later tests still print their lines.
bool SynthLimits::Configuration::Validate() const
{
    // Sums and products in 64 bits: no field value can overflow them.
    bool valid = true;
    if (nominalMaxInstrumentTracks > UpperBounds::NumInstrumentTracks)
        valid = report("nominalMaxInstrumentTracks > UpperBounds::NumInstrumentTracks");
    // Widening the first operand makes the whole sum 64-bit. 16 instrument and 2 aux tracks just
    // pass; 16 and 3 do not.
    if (int64_t{nominalMaxInstrumentTracks} + nominalMaxAuxTracks > UpperBounds::NumPerformanceTracks)
        valid = report("nominalMaxInstrumentTracks + nominalMaxAuxTracks > UpperBounds::NumPerformanceTracks");
    // 96 voices fill 24 vectors of 4 lanes; 98 would leave a remainder of 2 and fail.
    if (maxNumVoices % NumVoiceLanes != 0)
        valid = report("maxNumVoices isn't divisible by VoiceVector::NumVoiceLanes");
    if (maxNumVoices > UpperBounds::NumVoices)
        valid = report("maxNumVoices > UpperBounds::NumVoices");
    if (maxNumPatchesPerProgram > UpperBounds::NumPatchesPerProgram)
        valid = report("maxNumPatchesPerProgram > UpperBounds::NumPatchesPerProgram");
    // Every performance that can sound at once needs its own slots: 160 patches give 320 and pass,
    // 161 give 322 and fail.
    if (int64_t{maxNumPatchesPerPerformance} * NumQftPerformances > UpperBounds::NumPatchSlots)
        valid = report("maxNumPatchesPerPerformance * NumQftPerformances > UpperBounds::NumPatchSlots");
    if (maxNumInsertEffectsPerRack > UpperBounds::NumInsertEffectsPerRack)
        valid = report("maxNumInsertEffectsPerRack > UpperBounds::NumInsertEffectsPerRack");
    if (maxNumPerformanceEffects > UpperBounds::NumPerformanceEffects)
        valid = report("maxNumPerformanceEffects > UpperBounds::NumPerformanceEffects");
    if (maxNumStreamingBuffers > UpperBounds::NumStreamingBuffers)
        valid = report("maxNumStreamingBuffers > UpperBounds::NumStreamingBuffers");
    return valid;
}

void SynthLimits::configure(const Configuration& configuration)
{
    if (configuration.Validate())
        limits = configuration;
}

int32_t SynthLimits::getNominalMaxInstrumentTracks()
{
    return limits.nominalMaxInstrumentTracks;
}

int32_t SynthLimits::getNominalMaxAuxTracks()
{
    return limits.nominalMaxAuxTracks;
}

int32_t SynthLimits::getNominalMaxPerformanceTracks()
{
    // Validate limits this sum to 18, so a configured record cannot push it past the performance
    // track bound.
    return limits.nominalMaxInstrumentTracks + limits.nominalMaxAuxTracks;
}

int32_t SynthLimits::getMaxNumVoices()
{
    return limits.maxNumVoices;
}

int32_t SynthLimits::getMaxNumPatchesPerProgram()
{
    return limits.maxNumPatchesPerProgram;
}

int32_t SynthLimits::getMaxNumPatchesPerPerformance()
{
    return limits.maxNumPatchesPerPerformance;
}

int32_t SynthLimits::getMaxNumInsertEffectsPerRack()
{
    return limits.maxNumInsertEffectsPerRack;
}

int32_t SynthLimits::getMaxNumPerformanceEffects()
{
    return limits.maxNumPerformanceEffects;
}

int32_t SynthLimits::getMaxNumStreamingBuffers()
{
    return limits.maxNumStreamingBuffers;
}

int32_t SynthLimits::getMaxNumNotes()
{
    // The fallback is resolved at each call, so it follows the configured voice count: with the
    // defaults, 0 notes yields 96.
    return limits.maxNumNotes != 0 ? limits.maxNumNotes : limits.maxNumVoices;
}

int32_t SynthLimits::getMaxNumVoicesPerKey()
{
    return limits.maxNumVoicesPerKey;
}

float SynthLimits::getMaxProgramVolume()
{
    return limits.maxProgramVolume;
}

int32_t SynthLimits::getSlotCapacity(int32_t limit, int32_t fixedSize)
{
    // Doubled in 64 bits so that a large limit cannot overflow before the range test. For a fixed
    // size of 68, a limit of 14 gives 28, while 40 gives 80 and falls back to 68, as does a limit
    // of 0.
    const int64_t doubled = int64_t{limit} * NumQftPerformances;
    return doubled >= 1 && doubled <= fixedSize ? static_cast<int32_t>(doubled) : fixedSize;
}

} // namespace Calypter
