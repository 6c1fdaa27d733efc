/*
 * Narrows the segment envelope of EGBase to attack, decay, sustain and release. The constructor
 * publishes seven parameters as children, while the slope and the other levels only receive the
 * values that initDefaults gives them. While a voice runs, the level getters tell the base where
 * each segment starts and heads, and finishSegment takes a lane from the end of its decay directly
 * to the sustain decision. The message methods carry the seven parameters and the trigger, and the
 * slot methods place that message in the modulator's "adsr" field.
 */
#include "SubRate/Components/Modulator/EG/AdsrEG.h"

#include "Parameter/ParameterBase.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"

#include <algorithm>

namespace Calypter
{

AdsrEG::AdsrEG(ServerObject* slot, int32_t tickDivider, bool perVoice, const std::string& name, bool bipolarLevels)
    : TypedStorableObjectBase(name, slot, tickDivider, bipolarLevels, perVoice)
{
    // The order here is the order of the children. Slope time and curve and the start, attack,
    // break and release levels are not appended, so they do not appear among this envelope's
    // children.
    ServerObject* const children[] = {&attackTime, &attackCurve, &decayTime,   &decayCurve,
                                      &sustainLevel, &releaseTime, &releaseCurve};
    for (ServerObject* child : children)
        appendChild(child);
    // During construction this virtual call resolves to the version in this class, not to an
    // override in a derived class.
    initDefaults();
}

AdsrEG::~AdsrEG() = default;

void AdsrEG::initDefaults()
{
    // The base goes first, so that the values below win wherever both set the same parameter.
    EGBase::initDefaults();
    resetParameter(attackTime, 20);
    resetParameter(decayTime, 20);
    resetParameter(slopeTime, 0);
    resetParameter(releaseTime, 40);
    resetParameter(attackCurve, 3);
    resetParameter(decayCurve, 6);
    resetParameter(slopeCurve, 0);
    resetParameter(releaseCurve, 6);
    resetParameter(startLevel, 0);
    resetParameter(attackLevel, 100);
    resetParameter(breakLevel, 50);
    resetParameter(sustainLevel, 50);
    resetParameter(releaseLevel, 0);
}

FourFloats AdsrEG::getStartLevel(const ModulationSourceData* /*data*/) const
{
    // The start and attack levels are constants here, so the startLevel and attackLevel parameters
    // have no influence on these two getters.
    return fourFloats(0.0f);
}

FourFloats AdsrEG::getAttackLevel(const ModulationSourceData* /*data*/) const
{
    return fourFloats(1.0f);
}

FourFloats AdsrEG::getStageLevel(int32_t stage, const ModulationSourceData* data) const
{
    // A decay asks for the level of the sustain stage, so the segment ends where the sustain
    // begins and the output does not jump between them.
    return EGBase::getStageLevel(stage == Stage::decay ? Stage::sustain : stage, data);
}

void AdsrEG::finishSegment(const ModulationSourceData* data, EGSubRateParams& block, int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    // Only the end of a decay differs from the base; the other stages keep its sequence.
    if (block.stage[i] != Stage::decay)
    {
        EGBase::finishSegment(data, block, lane);
        return;
    }
    // The output is put on the exact end of the segment, limited to -1 to 1: a decay from 1.0 with
    // a span of -0.5 ends on 0.5. This comes before reachSustain, so the lane enters the sustain
    // decision with its final value.
    block.outputValue()[i] = std::min(std::max(block.segmentStart[i] + block.span[i], -1.0f), 1.0f);
    reachSustain(data, block, lane);
}

void AdsrEG::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(attackTime, *message.mutable_attack_time_secs());
    ParameterBase::getFloatValueInto(decayTime, *message.mutable_decay_time_secs());
    ParameterBase::getFloatValueInto(sustainLevel, *message.mutable_sustain_level_percent());
    ParameterBase::getFloatValueInto(releaseTime, *message.mutable_release_time_secs());
    ParameterBase::getFloatValueInto(attackCurve, *message.mutable_attack_curve());
    ParameterBase::getFloatValueInto(decayCurve, *message.mutable_decay_curve());
    ParameterBase::getFloatValueInto(releaseCurve, *message.mutable_release_curve());
    getTrigger().writeToMessage(*message.mutable_trigger());
}

void AdsrEG::readFromMessage(const Message& message)
{
    // Nothing below sets the slope or the start, attack, break and release levels, so this reset
    // is what brings them back to the values this envelope expects.
    initDefaults();
    ParameterBase::setValueFromFloat(attackTime, message.attack_time_secs());
    ParameterBase::setValueFromFloat(decayTime, message.decay_time_secs());
    ParameterBase::setValueFromFloat(sustainLevel, message.sustain_level_percent());
    ParameterBase::setValueFromFloat(releaseTime, message.release_time_secs());
    ParameterBase::setValueFromFloat(attackCurve, message.attack_curve());
    ParameterBase::setValueFromFloat(decayCurve, message.decay_curve());
    ParameterBase::setValueFromFloat(releaseCurve, message.release_curve());
    if (message.has_trigger())
        getTrigger().readFromMessage(message.trigger());
}

void AdsrEG::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    writeToMessage(*message.mutable_adsr());
}

void AdsrEG::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    readFromMessage(message.adsr());
}

} // namespace Calypter
