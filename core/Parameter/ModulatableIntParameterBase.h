#pragma once

#include "Parameter/ModulatedIntValueSource.h"
#include "Parameter/Modulation/FourLanes.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

class ModulationIntensityParameterDescriptor;
class ParameterBase;
class ModulationSourceData;

/** The modulated reads of an int parameter, answered from its base value, the
    sum of what its modulation children contribute and the limits of its
    descriptor's modulation intensity.

    Values run in normalised units: the parameter keeps its int value times the
    intensity descriptor's step (1 / the larger magnitude of its range ends)
    as its normalised base; modulated values are limited to the intensity's
    normalised minimum (low) and maximum (high) and turn back into ints with
    the scale N (the larger magnitude). A parameter whose descriptor cannot
    modulate has base 0 and limits 0.

    The reads run on the engine's sub-rate threads for four voices at a time:
    they only read, allocate nothing and take no lock. The concrete parameter
    (IntParameter, BoolParameter) stores the base whenever it stores its value.
*/
class ModulatableIntParameterBase : public ModulatedIntValueSource
{
public:
    /** The caller's record for getLatestValue. */
    struct LatestValueState
    {
        float lastBase = 0.0f;
        float lastModulated = 0.0f;
        bool modulated = false;
        float lastOutput = 0.0f;
    };

    /** parameter is the object that holds the value and the modulation
        children (the derived object itself). */
    explicit ModulatableIntParameterBase(ParameterBase& parameter);

    /** The lane-wise sum of the children's contributions (unit scale); 0 without children. */
    FourFloats getModulationSum(const ModulationSourceData* voices) const;
    /** base + sum x scale, limited to low..high; the sum is 0 without voices. */
    FourFloats getModulatedValue(const ModulationSourceData* voices, const FourFloats& scale) const;
    /** Without children the int value in every lane; otherwise
        floor(0.5 + limited(base + sum) x N), the sum being 0 without voices. */
    FourInts getModulatedIntValues(const ModulationSourceData* voices) const;
    const int32_t* getModulatedIntValues(int32_t result[4], const ModulationSourceData* voices) const override;
    /** The base moved toward high (offset > 0) or low (offset < 0) by the
        offset's size, plus the sum, limited to low..high. */
    FourFloats getModulatedValueWithOffset(const ModulationSourceData* voices, float offset) const;
    /** The value moved toward high or low as above, without limits or modulation. */
    float applyOffset(float value, float offset) const;
    /** Whichever changed last: the base, or the limited lane-0 sum while a
        child's source is active. state is kept by the caller between calls. */
    float getLatestValue(const ModulationSourceData* voices, LatestValueState& state) const;

    /** A child's source or intensity source is a per-voice one (ids 312 to 316 or 714 to 969). */
    bool usesVoiceModulationSources() const;
    /** There are children and one of their sources is active for the voices. */
    bool isModulationActive(const ModulationSourceData* voices) const;
    /** A child selects a source (id not 0) with an intensity other than 0. */
    bool hasEffectiveModulation() const;

    float getNormalisedBase() const { return normalisedBase.load(std::memory_order_relaxed); }

    /** The modulation-intensity descriptor of the parameter's descriptor, or null. */
    ModulationIntensityParameterDescriptor* getIntensityDescriptor() const;

protected:
    /** Keeps value x step as the normalised base (0 without an intensity descriptor). */
    void storeNormalisedBase(int32_t value);
    /** Adds the modulation children at index .. index + count - 1 as dynamic
        rows to the matrix of the parameter's modulation scope (none without a scope). */
    void addModulationRows(int index, int count);

private:
    struct Limits
    {
        float low = 0.0f;
        float high = 0.0f;
        float scale = 0.0f;
    };
    Limits getLimits() const;
    static float limit(float value, const Limits& limits);

    ParameterBase& parameter;
    std::atomic<float> normalisedBase{0.0f};
};

} // namespace Calypter
