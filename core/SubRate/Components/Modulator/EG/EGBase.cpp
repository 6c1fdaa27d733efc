/*
 * Drives envelopes with attack, decay, slope, sustain and release stages for four lanes at a time,
 * with the lane state held in an EGSubRateParams block. Parameters, modulation and voice modifiers
 * are turned into levels, tick counts and curves here, and the block carries out the segment
 * steps. Triggers enter through startLane, note-offs and trigger releases through releaseLane.
 * processSubRateBlock then moves the running lanes on and calls finishSegment where a segment
 * ends, which picks the next stage. Lane flags are 0 or -1 so that they combine as bit masks.
 */
#include "SubRate/Components/Modulator/EG/EGBase.h"

#include "Context/Context.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/Modulation/ModulationDataReads.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "Utility/SaturatingConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Calypter
{
namespace
{

float clampUnit(float value)
{
    return std::min(std::max(value, -1.0f), 1.0f);
}

bool any(const FourInts& mask)
{
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
}

/** The modulation state whose modifiers apply, or null; the envelope is asked
    whether they apply only when there are voices. */
const VoiceModulationState* modifiersFor(const ModulationSourceData* data, const EGBase& envelope)
{
    if (data == nullptr)
        return nullptr;
    const VoiceVectorView* voices = data->getVoiceVector();
    return voices != nullptr && envelope.appliesVoiceModifiers() ? voices->getVoiceModulationState() : nullptr;
}

} // namespace

EGBase::EGBase(const std::string& name, ServerObject* slot, int32_t tickDivider, bool bipolarLevels, bool perVoice)
    : ModulatorWithTriggerBase(name, tickDivider, slot, perVoice), segmentTimeDescriptor(tickDivider, 90.0f),
      releaseTimeDescriptor(tickDivider, 11.0f)
{
    ParameterDescriptor* level = bipolarLevels
                                     ? static_cast<ParameterDescriptor*>(&NamedDescriptors::egLevelBipolar())
                                     : static_cast<ParameterDescriptor*>(&NamedDescriptors::egLevelUnipolarExtended());
    levelDescriptor = level;
    // The limits for the short path in levelValues come from this descriptor. If the cast gives
    // null, levelValues takes the general path for each level.
    levelIntensity =
        dynamic_cast<const ModulationIntensityParameterDescriptor*>(level->getModulationIntensityDescriptor());
    ParameterDescriptor* curve = &NamedDescriptors::egCurveInteger();
    const auto value = [](int32_t v) { return ParameterValue(v); };
    startLevel.initialise("Start Level", level, value(0), 1);
    attackTime.initialise("Attack Time", &segmentTimeDescriptor, value(0), 1);
    attackCurve.initialise("Attack Curve", curve, value(0), 1);
    attackLevel.initialise("Attack Level", level, value(100), 1);
    // ticksOf reads segmentTimeDescriptor, which the initialiser list has already built, so the
    // defaults are given in seconds and stored in ticks of this divider.
    decayTime.initialise("Decay Time", &segmentTimeDescriptor, value(ticksOf(1.0f)), 1);
    decayCurve.initialise("Decay Curve", curve, value(0), 1);
    breakLevel.initialise("Break Level", level, value(100), 1);
    slopeTime.initialise("Slope Time", &segmentTimeDescriptor, value(ticksOf(1.0f)), 1);
    slopeCurve.initialise("Slope Curve", curve, value(0), 1);
    sustainLevel.initialise("Sustain Level", level, value(100), 1);
    releaseTime.initialise("Release Time", &releaseTimeDescriptor, value(ticksOf(0.05f)), 1);
    releaseCurve.initialise("Release Curve", curve, value(0), 1);
    releaseLevel.initialise("Release Level", level, value(0), 1);
}

// Members are destroyed before the base destructor runs, so the parameters have to leave the child
// list here, while they still exist.
EGBase::~EGBase()
{
    removeParameterChildren();
}

void EGBase::removeParameterChildren()
{
    // The parameters are members; only the trigger (first child) stays for the base.
    ServerObject* const parameters[] = {&startLevel,  &attackTime,  &attackCurve,  &attackLevel, &decayTime,
                                        &decayCurve,  &breakLevel,  &slopeTime,    &slopeCurve,  &sustainLevel,
                                        &releaseTime, &releaseCurve, &releaseLevel};
    for (ServerObject* parameter : parameters)
    {
        // The index is looked up anew for each parameter because every removal shifts the children
        // behind it. A parameter that is not in the list is skipped.
        const int index = indexOfChild(parameter);
        if (index >= 0)
            removeChildren(index, 1, false);
    }
}

int32_t EGBase::ticksOf(float seconds) const
{
    return saturatingRoundInt32(seconds * segmentTimeDescriptor.getTicksPerSecond());
}

// The children are deleted before the value is set, so the parameter ends up with the plain value
// and without children.
void EGBase::resetParameter(IntParameter& parameter, int32_t value)
{
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), Object::ChangedInternallyDirect);
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

// Differs from the constructor's values in the decay, slope and release curves, which become 6
// instead of 0. Of the levels only the start level is reset; the attack, break, sustain and
// release levels keep what they have.
void EGBase::initDefaults()
{
    getTrigger().resetToDefaults();
    resetParameter(startLevel, 0);
    resetParameter(attackTime, 0);
    resetParameter(decayTime, ticksOf(1.0f));
    resetParameter(slopeTime, ticksOf(1.0f));
    resetParameter(releaseTime, ticksOf(0.05f));
    resetParameter(attackCurve, 0);
    resetParameter(decayCurve, 6);
    resetParameter(slopeCurve, 6);
    resetParameter(releaseCurve, 6);
}

// The change is handed to the transaction queue when there is one that accepts it, and is applied
// on the spot otherwise, so it takes effect once either way.
void EGBase::changeUseCount(int32_t delta)
{
    const auto apply = [this, delta] {
        // Load and store are two separate steps, so the count stays right only while no two
        // changes run at the same time. A decrease at count 0 is ignored.
        const int32_t count = builtInUseCount.load(std::memory_order_relaxed);
        if (delta > 0 || count > 0)
            builtInUseCount.store(count + delta, std::memory_order_relaxed);
    };
    EditTransactionFifoSet* fifos = getEditResources().editTransactionFifoSet;
    if (fifos == nullptr || !fifos->post(this, apply))
        apply();
}

// --- Parameters by stage ------------------------------------------------------------------

EGBase::EGTimeParameter& EGBase::getTimeParameter(int32_t stage)
{
    // The non-const getters reuse the const lookup. Casting const away is valid because the object
    // itself is not const in this call.
    return const_cast<EGTimeParameter&>(static_cast<const EGBase*>(this)->getTimeParameter(stage));
}

IntParameter& EGBase::getCurveParameter(int32_t stage)
{
    return const_cast<IntParameter&>(static_cast<const EGBase*>(this)->getCurveParameter(stage));
}

IntParameter& EGBase::getLevelParameter(int32_t stage)
{
    return const_cast<IntParameter&>(static_cast<const EGBase*>(this)->getLevelParameter(stage));
}

// Sustain has no time of its own and answers with the slope time, as it does for the curve. Stages
// outside attack..sustain fall through to the release parameter.
const EGBase::EGTimeParameter& EGBase::getTimeParameter(int32_t stage) const
{
    switch (stage)
    {
        case Stage::attack: return attackTime;
        case Stage::decay: return decayTime;
        case Stage::slope:
        case Stage::sustain: return slopeTime;
        default: return releaseTime;
    }
}

const IntParameter& EGBase::getCurveParameter(int32_t stage) const
{
    switch (stage)
    {
        case Stage::attack: return attackCurve;
        case Stage::decay: return decayCurve;
        case Stage::slope:
        case Stage::sustain: return slopeCurve;
        default: return releaseCurve;
    }
}

// A stage's level is the one it moves toward, so decay gives the break level, and slope and
// sustain share the sustain level. startLane uses this to find where a stage begins: at the level
// of the stage before it.
const IntParameter& EGBase::getLevelParameter(int32_t stage) const
{
    switch (stage)
    {
        case Stage::attack: return attackLevel;
        case Stage::decay: return breakLevel;
        case Stage::slope:
        case Stage::sustain: return sustainLevel;
        default: return releaseLevel;
    }
}

// --- Hooks -------------------------------------------------------------------------------------

FourFloats EGBase::levelValues(const IntParameter& parameter, const ModulationSourceData* data) const
{
    // The short path needs the limits in levelIntensity, which belong to levelDescriptor, so a
    // parameter with another descriptor has to go the general way.
    if (parameter.isModulated() || levelIntensity == nullptr || parameter.getParameterDescriptor() != levelDescriptor)
        return ModulationDataReads::modulatedValues(parameter, data);
    // No modulation: the sum is 0 in every lane, the base within the limits.
    const float value = std::min(std::max(parameter.getNormalisedBase() + 0.0f, levelIntensity->getNormalisedMinimum()),
                                 levelIntensity->getNormalisedMaximum());
    return fourFloats(value);
}

FourFloats EGBase::getStartLevel(const ModulationSourceData* data) const
{
    return levelValues(startLevel, data);
}

FourFloats EGBase::getAttackLevel(const ModulationSourceData* data) const
{
    return levelValues(attackLevel, data);
}

// With voice modifiers in force only the slope and sustain stages get an offset, limited to -1..1.
// Decay and release read their plain parameter level even then.
FourFloats EGBase::getStageLevel(int32_t stage, const ModulationSourceData* data) const
{
    if (const VoiceModulationState* state = modifiersFor(data, *this))
    {
        if (stage == Stage::attack)
            return getAttackLevel(data);
        if (stage == Stage::slope || stage == Stage::sustain)
            return sustainLevel.getModulatedValueWithOffset(data, clampUnit(state->sustainLevelModifier));
    }
    return levelValues(getLevelParameter(stage), data);
}

// Gives the length of a stage in ticks for all four lanes. The release modifier is limited to
// -1..1, while the attack and decay modifiers go into the scaling as they are. The slope uses the
// decay modifier too.
FourInts EGBase::getSegmentTicks(int32_t stage, const ModulationSourceData* data, const EGSubRateParams& block) const
{
    const EGTimeParameter& parameter = getTimeParameter(stage);
    const bool isRelease = stage < Stage::attack || stage > Stage::sustain;
    const auto& descriptor = isRelease ? releaseTimeDescriptor : segmentTimeDescriptor;
    float scaling = 0.0f;
    bool shorten = false;
    if (const VoiceModulationState* state = modifiersFor(data, *this))
    {
        if (stage == Stage::attack)
        {
            scaling = state->attackTimeModifier;
            shorten = limitsAttackTimeModulation();
        }
        else if (!isRelease)
            scaling = state->decayTimeModifier;
        else
            scaling = clampUnit(state->releaseTimeModifier);
    }
    const float base = static_cast<float>(parameter.getStoredValue());
    FourInts ticks;
    // Without modulation and scaling each lane has the stored value, so the time calculation can
    // be left out.
    if (!parameter.isModulated() && scaling == 0.0f)
    {
        // Two equal 64-bit halves: the lanes are returned in two registers,
        // and four 32-bit stores read back as halves would stall the return.
        const uint64_t half = static_cast<uint64_t>(static_cast<uint32_t>(saturatingInt32(base))) * 0x100000001u;
        // Multiplying by 0x100000001 copies the low 32 bits into the upper half: 750 is 0x2EE and
        // becomes 0x000002EE000002EE. The cast to uint32_t comes first so that the sign of a
        // negative value cannot spread into the upper half. This copy fills lanes 0 and 1, the
        // next one lanes 2 and 3.
        std::memcpy(&ticks[0], &half, sizeof(half));
        std::memcpy(&ticks[2], &half, sizeof(half));
    }
    else
    {
        FourFloats sums = ModulationDataReads::modulationSum(parameter, data);
        // For the attack the modulation sum is weighted per lane before it enters the time, so
        // lanes with equal modulation can still get different lengths.
        if (stage == Stage::attack)
            for (size_t lane = 0; lane < 4; ++lane)
                sums[lane] *= getAttackTimeModulationFactor(data, static_cast<int>(lane));
        for (size_t lane = 0; lane < 4; ++lane)
            ticks[lane] = saturatingRoundInt32(descriptor.scaledModulatedTime(base, sums[lane], scaling, shorten));
    }
    // Both paths above come through here, so an override of adjustReleaseTicks sees unmodulated
    // release times as well.
    return isRelease ? adjustReleaseTicks(data, block, ticks) : ticks;
}

FourInts EGBase::adjustReleaseTicks(const ModulationSourceData* /*data*/, const EGSubRateParams& /*block*/,
                                    const FourInts& ticks) const
{
    return ticks;
}

FourInts EGBase::curveOf(int32_t stage, const ModulationSourceData* data) const
{
    // Modulation can push a curve out of its range, so each lane is brought back to 0..10.
    FourInts curves = ModulationDataReads::modulatedInts(getCurveParameter(stage), data);
    for (int32_t& curve : curves)
        curve = std::min(std::max(curve, 0), 10);
    return curves;
}

// --- Lane operations ---------------------------------------------------------------------------

void EGBase::startSegment(const ModulationSourceData* data, EGSubRateParams& block, int lane, int32_t stage)
{
    // The getters work on four lanes at once; only this lane's entry is used, and the other lanes'
    // segments are not touched.
    const auto i = static_cast<size_t>(lane & 3);
    const float level = getStageLevel(stage, data)[i];
    const int32_t length = getSegmentTicks(stage, data, block)[i];
    block.beginSegment(lane, level, length, curveOf(stage, data)[i]);
}

// Stages of length 0 are skipped, and the output begins at the level the last skipped stage would
// have reached. With attack 0 and decay 750 the lane starts in decay at the attack level; with no
// stage skipped it starts at the start level. This relies on attack, decay, slope and sustain
// being numbered in sequence.
void EGBase::startLane(const ModulationSourceData* data, EGSubRateParams& block, int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    block.running()[i] = -1;
    int32_t stage = Stage::attack;
    int32_t length = getSegmentTicks(stage, data, block)[i];
    while (length == 0 && stage < Stage::sustain)
    {
        ++stage;
        if (stage < Stage::sustain)
            length = getSegmentTicks(stage, data, block)[i];
    }
    block.stage[i] = stage;
    const float level = stage == Stage::attack ? getStartLevel(data)[i] : getStageLevel(stage - 1, data)[i];
    block.outputValue()[i] = clampUnit(level);
    block.outputDelta()[i] = 0.0f;
    block.target[i] = level;
    // With attack, decay and slope all 0 the lane is already at the sustain level, and
    // reachSustain decides whether it stays there or goes into release.
    if (stage == Stage::sustain)
    {
        reachSustain(data, block, lane);
        return;
    }
    block.beginSegment(lane, getStageLevel(stage, data)[i], length, curveOf(stage, data)[i]);
}

// A lane that is releasing or finished is left alone, so a second release does not start the
// segment again.
void EGBase::releaseLane(const ModulationSourceData* data, EGSubRateParams& block, int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    if (block.stage[i] >= Stage::release)
        return;
    block.stage[i] = Stage::release;
    startSegment(data, block, lane, Stage::release);
}

void EGBase::finishLane(const ModulationSourceData* /*data*/, EGSubRateParams& block, int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    block.stage[i] = Stage::finished;
    const Context* context = getContext();
    const uint32_t now = context != nullptr ? context->getBlockCounter() : 0;
    // The sum is formed in unsigned arithmetic, where a wrap of the block counter is well defined.
    // Without a context the counter counts as 0.
    block.finishTick[i] = static_cast<int32_t>(now + static_cast<uint32_t>(getTickDivider()));
    // Clearing the flag takes the lane out of the mask in processSubRateBlock, so its output is no
    // longer updated there.
    block.running()[i] = 0;
}

void EGBase::finishSegment(const ModulationSourceData* data, EGSubRateParams& block, int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    // Sets the exact end value first, so that rounding from the single steps does not carry over
    // into the next segment.
    block.outputValue()[i] = clampUnit(block.segmentStart[i] + block.span[i]);
    switch (block.stage[i])
    {
        case Stage::attack:
            block.stage[i] = Stage::decay;
            startSegment(data, block, lane, Stage::decay);
            break;
        case Stage::decay:
            block.stage[i] = Stage::slope;
            startSegment(data, block, lane, Stage::slope);
            break;
        case Stage::slope: reachSustain(data, block, lane); break;
        case Stage::release: finishLane(data, block, lane); break;
        default: break;
    }
}

// A voice whose note is already released, or whose trigger ignores note-on, goes on into release
// instead of waiting. Without voices, or without a note in the lane, the envelope stays in sustain
// until a release comes.
void EGBase::reachSustain(const ModulationSourceData* data, EGSubRateParams& block, int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    const VoiceVectorView* voices = data != nullptr ? data->getVoiceVector() : nullptr;
    if (voices != nullptr && voices->laneHasNote(lane))
    {
        ModulatorTrigger& trigger = getTrigger();
        const bool triggerOnly = trigger.hasNoteOnParameter() && !trigger.getNoteOnParameter().isOn();
        if (voices->isLaneNoteReleased(lane) || triggerOnly)
        {
            releaseLane(data, block, lane);
            return;
        }
    }
    block.stage[i] = Stage::sustain;
}

// --- Modulator ---------------------------------------------------------------------------------

void EGBase::startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane)
{
    // The lane is cleared before the base start, so whatever that start sets up in the lane is
    // kept.
    static_cast<EGSubRateParams&>(block).clearEnvelopeLane(lane);
    ModulatorWithTriggerBase::startVoice(data, block, lane);
}

void EGBase::onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane)
{
    startLane(data, static_cast<EGSubRateParams&>(block), lane);
}

void EGBase::releaseVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block)
{
    ModulatorTrigger& trigger = getTrigger();
    // With the note-on trigger switched off, note-offs do not matter: the envelope runs its full
    // course, and reachSustain sends it into release.
    if (trigger.hasNoteOnParameter() && !trigger.getNoteOnParameter().isOn())
        return;
    releaseLane(&voices, static_cast<EGSubRateParams&>(block), lane);
}

bool EGBase::advanceUniformSegment(const ModulationSourceData* data, EGSubRateParams& block, const FourInts& mask)
{
    // The common case: every lane of the mask in the same timed segment, no
    // target and no length changed. Anything else takes the general path.
    size_t first = 0;
    // The mask must have at least one lane set, or this search would run past the end. The caller
    // returns early on an empty mask.
    while (mask[first] == 0)
        ++first;
    const int32_t stage = block.stage[first];
    // Sustain has no timed segment and a finished lane nothing to advance, so both are left to the
    // general path.
    if (stage < Stage::attack || stage == Stage::sustain || stage > Stage::release)
        return false;
    bool same = true;
    for (size_t i = first + 1; i < 4; ++i)
        same &= mask[i] == 0 || block.stage[i] == stage;
    if (!same)
        return false;
    const FourFloats levels = getStageLevel(stage, data);
    for (size_t i = first; i < 4; ++i)
        same &= mask[i] == 0 || levels[i] == block.target[i];
    if (!same)
        return false;
    // These checks leave the block unchanged, so on false the general path starts from the same
    // state. Ticks are read last, after the stages and levels have matched.
    const FourInts ticks = getSegmentTicks(stage, data, block);
    for (size_t i = first; i < 4; ++i)
        same &= mask[i] == 0 || ticks[i] == block.evaluatedLength[i];
    if (!same)
        return false;
    block.advance(mask);
    bool done = false;
    for (size_t i = first; i < 4; ++i)
        done |= mask[i] != 0 && block.isSegmentDone(static_cast<int>(i));
    // A lane that is done moves on by one stage here, and its new segment is first advanced in the
    // next block.
    if (done)
        for (int lane = 0; lane < 4; ++lane)
            if (mask[static_cast<size_t>(lane)] != 0 && block.isSegmentDone(lane))
                finishSegment(data, block, lane);
    return true;
}

void EGBase::processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& base,
                                 const FourInts& laneMask)
{
    auto& block = static_cast<EGSubRateParams&>(base);
    FourInts fire;
    FourInts release;
    getTrigger().detectOnOffCrossings(data, block, laneMask, fire, release);
    // Where released lanes may not be triggered again, a fire counts only for lanes in a stage
    // before release.
    if (any(fire) && !canRetriggerReleased())
        for (size_t i = 0; i < 4; ++i)
            fire[i] &= block.stage[i] < Stage::release ? -1 : 0;

    FourInts mask = laneMask;
    if (any(fire) || any(release))
    {
        // In a voice vector releases come from note-off, not from the trigger.
        const bool voiceVector = data != nullptr && data->getVoiceVector() != nullptr;
        // Lanes started or released here leave the mask, so their new segment is not advanced in
        // the same block. If a lane has both crossings, the start wins.
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto i = static_cast<size_t>(lane);
            if (fire[i] != 0)
            {
                startLane(data, block, lane);
                mask[i] = 0;
            }
            else if (release[i] != 0 && !voiceVector)
            {
                releaseLane(data, block, lane);
                mask[i] = 0;
            }
        }
    }
    // Lanes that are not running drop out, which may leave nothing to do.
    for (size_t i = 0; i < 4; ++i)
        mask[i] &= block.running()[i];
    if (!any(mask))
        return;
    if (advanceUniformSegment(data, block, mask))
        return;

    // New targets: one level read per stage present.
    FourFloats newTarget = block.target;
    // Only the last read is kept, so neighbouring lanes in the same stage share it, while the
    // stages attack, decay, attack cost three reads.
    int32_t readStage = -1;
    FourFloats levels{};
    for (size_t i = 0; i < 4; ++i)
    {
        if (mask[i] == 0 || block.stage[i] == Stage::finished)
            continue;
        if (block.stage[i] != readStage)
        {
            readStage = block.stage[i];
            levels = getStageLevel(readStage, data);
        }
        newTarget[i] = levels[i];
    }

    FourInts advancing = mask;
    for (size_t i = 0; i < 4; ++i)
    {
        // A sustaining lane has no segment to run: its output takes the current level directly, so
        // modulation of the sustain level shows in each block.
        if (mask[i] != 0 && (block.stage[i] == Stage::sustain || block.stage[i] == Stage::finished))
        {
            block.outputValue()[i] = newTarget[i];
            block.outputDelta()[i] = 0.0f;
            advancing[i] = 0;
        }
    }

    if (any(advancing))
    {
        FourInts changed{};
        int changedCount = 0;
        for (size_t i = 0; i < 4; ++i)
        {
            changed[i] = advancing[i] != 0 && newTarget[i] != block.target[i] ? -1 : 0;
            changedCount += changed[i] != 0 ? 1 : 0;
        }
        FourInts lengthChanged{};
        // When all four lanes have new targets the lengths are not read. evaluatedLength then
        // keeps its old values, so a changed length is still noticed in a later block.
        if (changedCount < 4)
        {
            int32_t timeStage = -1;
            FourInts ticks{};
            for (size_t i = 0; i < 4; ++i)
            {
                if (advancing[i] == 0)
                    continue;
                if (block.stage[i] != timeStage)
                {
                    timeStage = block.stage[i];
                    ticks = getSegmentTicks(timeStage, data, block);
                }
                lengthChanged[i] = ticks[i] != block.evaluatedLength[i] ? -1 : 0;
                block.evaluatedLength[i] = ticks[i];
            }
        }
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto i = static_cast<size_t>(lane);
            // A lane gets one of the two calls at most, and a new target goes before a new length.
            // By then evaluatedLength already holds the length just read.
            if (changed[i] != 0)
                block.replanSegment(lane, newTarget[i]);
            else if (lengthChanged[i] != 0)
                block.changeSegmentLength(lane, block.evaluatedLength[i]);
        }
        block.advance(advancing);
    }
    // The targets are stored after the comparison above, which needs the old ones, and before the
    // loop below, which can move a lane to another stage. newTarget belongs to the stage the lane
    // had until then, so storing it later would put a stale level into the new stage.
    for (size_t i = 0; i < 4; ++i)
        if (mask[i] != 0)
            block.target[i] = newTarget[i];
    for (int lane = 0; lane < 4; ++lane)
        if (advancing[static_cast<size_t>(lane)] != 0 && block.isSegmentDone(lane))
            finishSegment(data, block, lane);
}

} // namespace Calypter
