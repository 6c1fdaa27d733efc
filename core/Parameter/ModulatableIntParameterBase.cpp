/*
 * Computes modulated values as a normalised base plus the contributions of the modulation
 * children, limited by the intensity descriptor. Most reads take the limits, load the base, walk
 * the children for the sum and then finish each lane by itself. The base is the one value written
 * here and read by other threads, so it is a relaxed atomic; it goes stale if a value is stored
 * without storeNormalisedBase. The history that getLatestValue needs stays with the caller.
 */
#include "Parameter/ModulatableIntParameterBase.h"

#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterBase.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace
{

bool isVoiceSourceId(int32_t sourceId)
{
    return (sourceId >= 312 && sourceId <= 316) || (sourceId >= 714 && sourceId <= 969);
}

/** Calls visit for every modulation child of the parameter, in child order. */
template <typename Visit>
void forEachModulation(const ParameterBase& parameter, Visit visit)
{
    // Spares a parameter without children the visit. Children of other types are passed over
    // below.
    if (parameter.getNumChildren() == 0)
        return;
    parameter.visitChildren([&](const ServerObject::ChildArray* children) {
        if (children == nullptr)
            return;
        for (ServerObject* child : *children)
            if (const auto* modulation = dynamic_cast<const ModulationBase*>(child))
                visit(*modulation);
    });
}

} // namespace

ModulatableIntParameterBase::ModulatableIntParameterBase(ParameterBase& owner) : parameter(owner)
{
}

ModulationIntensityParameterDescriptor* ModulatableIntParameterBase::getIntensityDescriptor() const
{
    return dynamic_cast<ModulationIntensityParameterDescriptor*>(
        parameter.getParameterDescriptor()->getModulationIntensityDescriptor());
}

// Without an intensity descriptor the zeros of the struct remain, so every limited value becomes
// 0.
ModulatableIntParameterBase::Limits ModulatableIntParameterBase::getLimits() const
{
    Limits limits;
    if (const ModulationIntensityParameterDescriptor* intensity = getIntensityDescriptor())
    {
        limits.low = intensity->getNormalisedMinimum();
        limits.high = intensity->getNormalisedMaximum();
        limits.scale = static_cast<float>(intensity->getLargestMagnitude());
    }
    return limits;
}

float ModulatableIntParameterBase::limit(float value, const Limits& limits)
{
    return std::min(std::max(value, limits.low), limits.high);
}

// With a largest magnitude of 10, the value 5 is kept as 0.5.
void ModulatableIntParameterBase::storeNormalisedBase(int32_t value)
{
    const ModulationIntensityParameterDescriptor* intensity = getIntensityDescriptor();
    const float step = intensity != nullptr ? static_cast<float>(intensity->getReciprocal()) : 0.0f;
    normalisedBase.store(static_cast<float>(value) * step, std::memory_order_relaxed);
}

// Every child is computed with a factor of 1 in each lane. The sum is not limited here and may
// leave low..high, so callers limit it after adding their base.
FourFloats ModulatableIntParameterBase::getModulationSum(const ModulationSourceData* voices) const
{
    FourFloats sum = fourFloats(0.0f);
    const FourFloats unit = fourFloats(1.0f);
    forEachModulation(parameter, [&](const ModulationBase& modulation) {
        const FourFloats contribution = modulation.computeModulation(voices, unit);
        for (size_t lane = 0; lane < 4; ++lane)
            sum[lane] += contribution[lane];
    });
    return sum;
}

FourFloats ModulatableIntParameterBase::getModulatedValue(const ModulationSourceData* voices,
                                                          const FourFloats& scale) const
{
    const Limits limits = getLimits();
    const float base = getNormalisedBase();
    const FourFloats sum = voices != nullptr ? getModulationSum(voices) : fourFloats(0.0f);
    FourFloats result;
    // The scale weights only the modulation, never the base: base 0.5, sum 0.4 and scale 0.5 give
    // 0.7.
    for (size_t lane = 0; lane < 4; ++lane)
        result[lane] = limit(base + sum[lane] * scale[lane], limits);
    return result;
}

FourInts ModulatableIntParameterBase::getModulatedIntValues(const ModulationSourceData* voices) const
{
    // Reading the int directly matters for descriptors that cannot modulate: their limits are 0
    // and would turn any value into 0. This path does not limit the value.
    if (parameter.getNumChildren() == 0)
    {
        const int32_t value = ParameterDescriptor::intOf(parameter.getValue());
        return {value, value, value, value};
    }
    const Limits limits = getLimits();
    const float base = getNormalisedBase();
    const FourFloats sum = voices != nullptr ? getModulationSum(voices) : fourFloats(0.0f);
    FourInts result;
    // With N = 10, base 0.5 and sum 0.26 give 7.6, then 8.1, so 8. The floor is needed below zero:
    // -7.6 becomes -7.1 and then -8, where the cast alone would give -7.
    for (size_t lane = 0; lane < 4; ++lane)
        result[lane] = static_cast<int32_t>(std::floor(0.5f + limit(base + sum[lane], limits) * limits.scale));
    return result;
}

const int32_t* ModulatableIntParameterBase::getModulatedIntValues(int32_t result[4],
                                                                  const ModulationSourceData* voices) const
{
    // result needs room for four ints; the pointer returned is result itself.
    const FourInts values = getModulatedIntValues(voices);
    std::copy(values.begin(), values.end(), result);
    return result;
}

float ModulatableIntParameterBase::applyOffset(float value, float offset) const
{
    const Limits limits = getLimits();
    if (offset > 0.0f)
        return value + (limits.high - value) * offset;
    if (offset < 0.0f)
        return value - (limits.low - value) * offset;
    return value;
}

FourFloats ModulatableIntParameterBase::getModulatedValueWithOffset(const ModulationSourceData* voices,
                                                                    float offset) const
{
    const Limits limits = getLimits();
    // The base is shifted before the sum is added, so modulation acts around the shifted base and
    // only the total is limited.
    const float base = applyOffset(getNormalisedBase(), offset);
    const FourFloats sum = getModulationSum(voices);
    FourFloats result;
    for (size_t lane = 0; lane < 4; ++lane)
        result[lane] = limit(base + sum[lane], limits);
    return result;
}

float ModulatableIntParameterBase::getLatestValue(const ModulationSourceData* voices, LatestValueState& state) const
{
    const float base = getNormalisedBase();
    float output = base;
    if (isModulationActive(voices))
    {
        // This is the modulation alone, without the base, since the two compete for the output
        // instead of adding up.
        const float modulated = limit(getModulationSum(voices)[0], getLimits());
        // With modulation unchanged, a changed base wins, and if neither changed the last output
        // is repeated. For example, base 0.2 and modulation 0.6 give 0.6; moving the base to 0.3
        // gives 0.3, which holds until the modulation moves. If both change in one call, the
        // modulation wins.
        if (state.modulated && modulated == state.lastModulated)
            output = base != state.lastBase ? base : state.lastOutput;
        else
            output = modulated;
        state.lastBase = base;
        state.lastModulated = modulated;
        state.modulated = true;
    }
    else
    {
        // Clearing the flag makes the next active call start from the modulation, even if its
        // value equals an earlier one.
        state.lastBase = base;
        state.lastModulated = 0.0f;
        state.modulated = false;
    }
    state.lastOutput = output;
    return output;
}

bool ModulatableIntParameterBase::usesVoiceModulationSources() const
{
    bool uses = false;
    // The visit cannot stop early, but once a match is found the id checks are skipped for the
    // remaining children.
    forEachModulation(parameter, [&](const ModulationBase& modulation) {
        uses = uses || isVoiceSourceId(modulation.getSourceId())
            || isVoiceSourceId(modulation.getIntensityModSourceId());
    });
    return uses;
}

bool ModulatableIntParameterBase::isModulationActive(const ModulationSourceData* voices) const
{
    // Stays false without children, as the visitor then never runs.
    bool active = false;
    forEachModulation(parameter,
                      [&](const ModulationBase& modulation) { active = active || modulation.isSourceActive(voices); });
    return active;
}

bool ModulatableIntParameterBase::hasEffectiveModulation() const
{
    bool effective = false;
    // Both conditions must hold for the same child: a source on one and an intensity on another do
    // not count.
    forEachModulation(parameter, [&](const ModulationBase& modulation) {
        effective = effective
            || (modulation.getSourceId() != 0 && ParameterDescriptor::intOf(modulation.getIntensityValue()) != 0);
    });
    return effective;
}

void ModulatableIntParameterBase::addModulationRows(int index, int count)
{
    // The parameter chooses the scope, so one that excludes voice modulation lists its rows in a
    // non-voice context.
    ModulationContext* scope = parameter.getModulationScope();
    if (scope == nullptr)
        return;
    // The indexes must still denote the inserted children when this runs. Children that are not a
    // Modulation get no row.
    for (int i = index; i < index + count; ++i)
        if (auto* modulation = dynamic_cast<Modulation*>(parameter.getChild(i)))
            scope->getModulationMatrix().addDynamicRow(*modulation);
}

} // namespace Calypter
