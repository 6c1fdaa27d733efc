/*
 * Computes the levels and release times of an amplitude envelope for four voice lanes at a time,
 * on top of the general envelope. Start and attack level share one helper and differ only in the
 * formula they pass to it, which blends the stored level with the voice's attack modifier. The
 * release takes the ticks that GeneralEG has already adjusted and multiplies them by a damper
 * factor through the virtual scaleReleaseTime, so a subclass can swap the curve and keep the
 * conditions around it. Voice data are looked up in the record on each call; nothing is cached
 * here.
 */
#include "SubRate/Components/Modulator/EG/GeneralAmpEGBase.h"

#include "Parameter/Modulation/AmpVoiceLanes.h"
#include "Parameter/Modulation/ModulationDataReads.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"

#include <algorithm>
#include <limits>

namespace Calypter
{

namespace
{

/** The normalised range of the level's descriptor; 0..1 without one. */
float clampToLevelRange(const IntParameter& level, float value)
{
    float low = 0.0f;
    float high = 1.0f;
    if (const ModulationIntensityParameterDescriptor* intensity = level.getIntensityDescriptor())
    {
        low = intensity->getNormalisedMinimum();
        high = intensity->getNormalisedMaximum();
    }
    return std::min(std::max(value, low), high);
}

/** The level per lane: modulated where the lane's attack modifier a is 0 or
    less, otherwise base(L, a) plus (1 - 4a) x the lane's modulation while
    a < 0.25, within the level's range. */
template <typename Base>
FourFloats levelWithAttackModifiers(const IntParameter& level, const ModulationSourceData* data,
                                    const FourFloats& modifiers, Base base)
{
    // These values stand for the lanes without a modifier; the loop replaces only the others.
    FourFloats levels = ModulationDataReads::modulatedValues(level, data);
    const float stored = static_cast<float>(level.getStoredValue()) / 100.0f;
    FourFloats sums{};
    bool summed = false;
    for (int lane = 0; lane < 4; ++lane)
    {
        const float a = modifiers[static_cast<size_t>(lane)];
        // Written as a negation so that a modifier that is not a number also keeps the plain
        // modulated level.
        if (!(a > 0.0f))
            continue;
        float x = base(stored, a);
        if (a < 0.25f)
        {
            // The sum covers all four lanes, so it is fetched once, and only if some lane has a
            // modifier between 0 and 0.25.
            if (!summed)
            {
                sums = ModulationDataReads::modulationSum(level, data);
                summed = true;
            }
            // With a stored level of 50 and a = 0.125 the weight is 0.5: the start level is 0.25
            // and the attack level 0.75, each plus half the lane's modulation.
            x += (1.0f - 4.0f * a) * sums[static_cast<size_t>(lane)];
        }
        // Above a = 0.25 the formulas overshoot: a stored 50 at a = 1 gives -1.5 for the start and
        // 2.5 for the attack level. The clamp turns these into the ends of the range.
        levels[static_cast<size_t>(lane)] = clampToLevelRange(level, x);
    }
    return levels;
}

} // namespace

GeneralAmpEGBase::GeneralAmpEGBase(ServerObject* owner, const std::string& name, int32_t tickDivider)
    : GeneralEG(owner, tickDivider, false, name, false, false)
{
    // The base's constructor ran the base's defaults.
    initDefaults();
}

GeneralAmpEGBase::~GeneralAmpEGBase() = default;

void GeneralAmpEGBase::initDefaults()
{
    // Must come first, because GeneralEG sets the break and sustain levels to 0 and would undo the
    // values below.
    GeneralEG::initDefaults();
    resetParameter(attackLevel, 100);
    resetParameter(breakLevel, 100);
    resetParameter(sustainLevel, 100);
}

const AmpVoiceLanes* GeneralAmpEGBase::lanesOf(const ModulationSourceData* data)
{
    return data != nullptr ? data->getAmpVoiceLanes() : nullptr;
}

float GeneralAmpEGBase::attackModifierOf(const ModulationSourceData* data, int lane) const
{
    const AmpVoiceLanes* lanes = lanesOf(data);
    // The virtual appliesVoiceModifiers lets the concrete envelope switch the modifier off; 0 then
    // selects the plain modulated level in levelWithAttackModifiers.
    if (lanes == nullptr || !appliesVoiceModifiers())
        return 0.0f;
    return lanes->getAttackModifier(data->getValueSetSelector(), lane);
}

FourFloats GeneralAmpEGBase::attackModifiersOf(const ModulationSourceData* data) const
{
    FourFloats modifiers{};
    for (int lane = 0; lane < 4; ++lane)
        modifiers[static_cast<size_t>(lane)] = attackModifierOf(data, lane);
    return modifiers;
}

FourFloats GeneralAmpEGBase::getStartLevel(const ModulationSourceData* data) const
{
    return levelWithAttackModifiers(startLevel, data, attackModifiersOf(data),
                                    [](float stored, float a) { return stored * (1.0f - 4.0f * a); });
}

FourFloats GeneralAmpEGBase::getAttackLevel(const ModulationSourceData* data) const
{
    return levelWithAttackModifiers(attackLevel, data, attackModifiersOf(data),
                                    [](float stored, float a) { return stored + (1.0f - stored) * 4.0f * a; });
}

FourFloats GeneralAmpEGBase::getStageLevel(int32_t stage, const ModulationSourceData* data) const
{
    if (stage == Stage::attack)
        return getAttackLevel(data);
    return GeneralEG::getStageLevel(stage, data);
}

double GeneralAmpEGBase::generalDamperFactor(int32_t d, bool extended)
{
    // The pieces meet without a jump: 64 gives 3.2 and 80 gives 5.9 from either side. At 127 the
    // plain curve still gives 3.2, the extended one about 53.98.
    if (!extended)
        return std::min(d, 64) * 0.034375 + 1.0;
    if (d < 64)
        return d * 0.034375 + 1.0;
    if (d < 80)
        return (d - 64) * 0.16875 + 3.2;
    return (d - 80) * 1.0229166666666667 + 5.9;
}

int32_t GeneralAmpEGBase::scaleTicks(double factor, int32_t ticks)
{
    const double scaled = factor * static_cast<double>(ticks);
    // Only a value that is not a number differs from itself. This and the two limits below come
    // before the cast, since converting a double outside the int32_t range is undefined.
    if (!(scaled == scaled))
        return 0;
    if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    // The cast cuts the fraction off: 1.034375 x 100 ticks gives 103.
    return static_cast<int32_t>(scaled);
}

int32_t GeneralAmpEGBase::scaleReleaseTime(const ModulationSourceData* data, const AmpVoiceLanes& lanes, int lane,
                                           int32_t ticks) const
{
    bool extended = false;
    // The modulated sustain level is read only when the extended curve is allowed, and the lane
    // must be at exactly 0 to get it.
    if (lanes.extendedDamperCurve)
        extended = ModulationDataReads::modulatedValues(sustainLevel, data)[static_cast<size_t>(lane & 3)] == 0.0f;
    return scaleTicks(generalDamperFactor(lanes.damperValue & 127, extended), ticks);
}

FourInts GeneralAmpEGBase::adjustReleaseTicks(const ModulationSourceData* data, const EGSubRateParams& block,
                                              const FourInts& ticks) const
{
    // The damper multiplies the result of the base's adjustment, not the ticks passed in.
    const FourInts base = GeneralEG::adjustReleaseTicks(data, block, ticks);
    const AmpVoiceLanes* lanes = lanesOf(data);
    if (lanes == nullptr || !lanes->damperAccepted || lanes->damperValue == 0)
        return base;
    FourInts scaled;
    for (int lane = 0; lane < 4; ++lane)
        scaled[static_cast<size_t>(lane)] = scaleReleaseTime(data, *lanes, lane, base[static_cast<size_t>(lane)]);
    return scaled;
}

} // namespace Calypter
