/*
 * Follows a modulation value with separate speeds for rising and falling. For each voice lane the
 * follower's position lives in a state block outside this object, so one process serves several
 * voices. createSubRateParams builds that block, resetLanes then seeds it from the input, and
 * process advances it; a block that was not seeded would start its glide from zero.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmoothSubRateParams.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessStateMemory.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"
#include "Utility/FastExp2.h"

#include <algorithm>

namespace Calypter
{

namespace
{
// 2 to this power is about 0.041, the part of a step still left after the set number of ticks.
constexpr float coverage = -4.6051702f;
// 2 to the -127 vanishes next to 1 in float precision, so the coefficient becomes exactly 1 and
// the follower jumps straight to its input.
constexpr float lowestExponent = -127.0f;

float exponentFor(float ticks)
{
    // The test keeps a time of 0 out of the division; the floor bounds the exponent for tiny
    // positive times.
    return ticks > 0.0f ? std::max(coverage / ticks, lowestExponent) : lowestExponent;
}
} // namespace

// Both parameters hold a raw pointer to the descriptor. It is declared before them in the class,
// so it is built first and destroyed last; keep that order.
ModulationProcessSmooth::ModulationProcessSmooth(int32_t rateDivider)
    : timeDescriptor(std::make_unique<AttackDecayTimeParameterDescriptor>(rateDivider))
{
    addParameter(&attack, "Attack", timeDescriptor.get(), ParameterValue(int32_t(0)), 1);
    addParameter(&decay, "Decay", timeDescriptor.get(), ParameterValue(int32_t(0)), 1);
}

ModulationProcessSmooth::~ModulationProcessSmooth()
{
    removeChildren(0, getNumChildren(), false);
}

FourFloats ModulationProcessSmooth::coefficients(float attackTicks, float decayTicks)
{
    // Ten ticks give an exponent of about -0.46, a power of 0.727 and a coefficient of 0.273. Ten
    // such steps leave 0.727 to the tenth, about 0.041. Lanes 2 and 3 are fillers for the
    // four-lane power.
    const float exponents[4] = {exponentFor(attackTicks), exponentFor(decayTicks), 0.0f, 0.0f};
    float powers[4];
    fastExp2x4(exponents, powers);
    return {1.0f - powers[0], 1.0f - powers[1], 0.0f, 0.0f};
}

ModulationProcessBaseSubRateParams* ModulationProcessSmooth::createSubRateParams(
    ModulationProcessStateMemory& memory) const
{
    return memory.construct<ModulationProcessSmoothSubRateParams>();
}

void ModulationProcessSmooth::resetLanes(const FourFloats& input, const ModulationSourceData*,
                                         ModulationProcessBaseSubRateParams& params, const FourInts& laneMask)
{
    auto& state = static_cast<ModulationProcessSmoothSubRateParams&>(params).state;
    // Only masked lanes are seeded, because the others may belong to voices already under way.
    for (size_t lane = 0; lane < 4; ++lane)
        if (laneMask[lane] != 0)
            state[lane] = static_cast<double>(input[lane]);
}

FourFloats ModulationProcessSmooth::process(const FourFloats& input, const ModulationSourceData*,
                                            ModulationProcessBaseSubRateParams& params, const FourInts&)
{
    auto& state = static_cast<ModulationProcessSmoothSubRateParams&>(params).state;
    const FourFloats k = coefficients(static_cast<float>(attack.getStoredValue()),
                                      static_cast<float>(decay.getStoredValue()));
    FourFloats laneCoefficients;
    // The direction is chosen anew per lane on each call: a state at or below the input takes the
    // attack coefficient, one above it the decay coefficient.
    for (size_t lane = 0; lane < 4; ++lane)
        laneCoefficients[lane] = static_cast<float>(state[lane]) <= input[lane] ? k[0] : k[1];
    FourFloats output;
    smoothTowards(output, laneCoefficients, input, state);
    return output;
}

void ModulationProcessSmooth::writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const
{
    auto& own = *message.mutable_smooth();
    own.set_attack_secs(attack.getValueForStorage().toFloat());
    own.set_decay_secs(decay.getValueForStorage().toFloat());
}

void ModulationProcessSmooth::readFromMessage(const ZarvProtocolMessage::ModulationProcess& message)
{
    const auto& own = message.smooth();
    SaturatedStorageReads::setValueFromStoredFloat(attack, own.attack_secs());
    SaturatedStorageReads::setValueFromStoredFloat(decay, own.decay_secs());
}

} // namespace Calypter
