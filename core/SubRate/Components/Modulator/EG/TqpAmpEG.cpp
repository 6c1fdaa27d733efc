/*
 * Shapes the amplitude envelope of piano voices by letting the base compute a result for all four
 * lanes and then overwriting the flagged ones. Segment ticks, stage levels and start level must
 * agree on the flag, since together they form one fixed shape: 48 ticks at 0, then a rise to 1.0
 * that ends after 865 ticks. The release has its own damper curve and a shortcut that ends silent
 * lanes at once.
 */
#include "SubRate/Components/Modulator/EG/TqpAmpEG.h"

#include "Parameter/Modulation/AmpVoiceLanes.h"
#include "Parameter/Modulation/VoiceVectorView.h"

#include <algorithm>

namespace Calypter
{

TqpAmpEG::TqpAmpEG(ServerObject* owner, const std::string& name, int32_t tickDivider)
    : AmpEGBase(owner, name, tickDivider)
{
}

TqpAmpEG::~TqpAmpEG() = default;

FourInts TqpAmpEG::getSegmentTicks(int32_t stage, const ModulationSourceData* data, const EGSubRateParams& block) const
{
    FourInts ticks = AmpEGBase::getSegmentTicks(stage, data, block);
    // Later stages keep their normal times even in flagged lanes.
    if (stage != Stage::attack && stage != Stage::decay)
        return ticks;
    if (const AmpVoiceLanes* lanes = lanesOf(data))
        for (int lane = 0; lane < 4; ++lane)
            if (lanes->isFlagged(lane))
                ticks[static_cast<size_t>(lane)] = stage == Stage::attack ? flaggedAttackTicks : flaggedDecayTicks;
    return ticks;
}

FourFloats TqpAmpEG::getStageLevel(int32_t stage, const ModulationSourceData* data) const
{
    FourFloats levels = AmpEGBase::getStageLevel(stage, data);
    // Sustain is left out on purpose of the fixed shape, so releaseLane sees the real sustain
    // level of a flagged lane too.
    if (stage != Stage::attack && stage != Stage::decay && stage != Stage::slope)
        return levels;
    if (const AmpVoiceLanes* lanes = lanesOf(data))
        for (int lane = 0; lane < 4; ++lane)
            if (lanes->isFlagged(lane))
                levels[static_cast<size_t>(lane)] = stage == Stage::attack ? 0.0f : 1.0f;
    return levels;
}

FourFloats TqpAmpEG::getStartLevel(const ModulationSourceData* data) const
{
    FourFloats levels = AmpEGBase::getStartLevel(data);
    if (const AmpVoiceLanes* lanes = lanesOf(data))
        for (int lane = 0; lane < 4; ++lane)
            if (lanes->isFlagged(lane))
                levels[static_cast<size_t>(lane)] = 0.0f;
    return levels;
}

float TqpAmpEG::getAttackTimeModulationFactor(const ModulationSourceData* data, int lane) const
{
    // A negative modifier counts as 0; otherwise -0.125 would enlarge the modulation to 1.5 times.
    // At 0.125 the factor is 0.5.
    const float a = std::max(attackModifierOf(data, lane), 0.0f);
    return std::max(1.0f - 4.0f * a, 0.0f);
}

double TqpAmpEG::pianoDamperFactor(int32_t d)
{
    if (d < 64)
        return d * 0.034375 + 1.0;
    if (d < 80)
        return (d - 64) * 0.16875 + 3.2;
    // Up to 80 this matches the extended general curve; beyond it the climb is far steeper,
    // reaching about 979.29 at 127.
    return (d - 80) * 20.710416666666667 + 5.9;
}

int32_t TqpAmpEG::scaleReleaseTime(const ModulationSourceData* /*data*/, const AmpVoiceLanes& lanes, int /*lane*/,
                                   int32_t ticks) const
{
    return scaleTicks(pianoDamperFactor(lanes.damperValue & 127), ticks);
}

void TqpAmpEG::releaseLane(const ModulationSourceData* data, EGSubRateParams& block, int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    // A lane already in release or past it is left alone, so a repeated call does not start the
    // release again. This relies on the order of the stage values.
    if (block.stage[i] >= Stage::release)
        return;
    const VoiceVectorView* voices = data != nullptr ? data->getVoiceVector() : nullptr;
    const AmpVoiceLanes* lanes = lanesOf(data);
    if (voices != nullptr && voices->isLaneActive(lane) && getStageLevel(Stage::sustain, data)[i] == 0.0f)
    {
        ModulatorTrigger& trigger = getTrigger();
        // A trigger counts as in use only if it is enabled and also has a source other than id 0.
        const bool triggerInUse = trigger.getEnableParameter().isOn() && trigger.getSourceSelector().getSourceId() != 0;
        // A held lane takes the normal release even at sustain level 0; without lane data no lane
        // counts as held.
        if (!triggerInUse && (lanes == nullptr || !lanes->isHeld(lane)))
        {
            endLaneAtOnce(data, block, lane);
            return;
        }
    }
    AmpEGBase::releaseLane(data, block, lane);
}

} // namespace Calypter
