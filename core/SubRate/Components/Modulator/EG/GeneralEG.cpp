/*
 * Assembles the four-segment envelope's parameters into a child list and converts them to and from
 * the stored message. Stages are stored by position alone, so writing and reading must walk them
 * in the same order: attack, decay, slope, release. Whether a release level takes part is fixed at
 * construction and decides the child list as well as both directions of storage. Reading resets
 * everything first and then overwrites it from the message.
 */
#include "SubRate/Components/Modulator/EG/GeneralEG.h"

#include "Parameter/ParameterBase.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"

#include <algorithm>

namespace Calypter
{

GeneralEG::GeneralEG(ServerObject* slot, int32_t tickDivider, bool perVoice, const std::string& name,
                     bool bipolarLevels, bool withReleaseLevel)
    : TypedStorableObjectBase(name, slot, tickDivider, bipolarLevels, perVoice), withReleaseLevel(withReleaseLevel)
{
    // This sets the order of the children in the list; the release level, if wanted, comes last.
    ServerObject* const children[] = {&startLevel,   &attackTime, &attackCurve, &attackLevel,  &decayTime,
                                      &decayCurve,   &breakLevel, &slopeTime,   &slopeCurve,   &sustainLevel,
                                      &releaseTime, &releaseCurve};
    for (ServerObject* child : children)
        appendChild(child);
    if (withReleaseLevel)
        appendChild(&releaseLevel);
    // A virtual call inside a constructor reaches this class's version, not a subclass's, so a
    // subclass with other defaults has to apply them in its own constructor.
    initDefaults();
}

GeneralEG::~GeneralEG() = default;

void GeneralEG::initDefaults()
{
    EGBase::initDefaults();
    resetParameter(attackLevel, 100);
    resetParameter(breakLevel, 0);
    resetParameter(sustainLevel, 0);
    // Reset even when the release level is not a child, so that the member holds a defined value.
    resetParameter(releaseLevel, 0);
}

void GeneralEG::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(startLevel, *message.mutable_start_level_signed_percent());
    for (const int32_t stage : {EGSubRateParams::attack, EGSubRateParams::decay, EGSubRateParams::slope,
                                EGSubRateParams::release})
    {
        ZarvProtocolMessage::EG_EGStage& entry = *message.add_stage();
        ParameterBase::getFloatValueInto(getTimeParameter(stage), *entry.mutable_time_seconds());
        ParameterBase::getFloatValueInto(getCurveParameter(stage), *entry.mutable_curve());
        // Without a release level the field stays unset in the message, and readFromMessage
        // ignores it in turn.
        if (stage != Stage::release || withReleaseLevel)
            ParameterBase::getFloatValueInto(getLevelParameter(stage), *entry.mutable_level_signed_percent());
    }
    getTrigger().writeToMessage(*message.mutable_trigger());
}

void GeneralEG::readFromMessage(const Message& message)
{
    initDefaults();
    ParameterBase::setValueFromFloat(startLevel, message.start_level_signed_percent());
    // Entries in the order Attack, Decay, Slope, Release.
    const int32_t stages[] = {EGSubRateParams::attack, EGSubRateParams::decay, EGSubRateParams::slope,
                              EGSubRateParams::release};
    // Entries past the fourth are ignored.
    const int present = std::min(message.stage_size(), 4);
    for (int index = 0; index < 4; ++index)
    {
        const int32_t stage = stages[index];
        const bool withLevel = stage != Stage::release || withReleaseLevel;
        if (index < present)
        {
            const ZarvProtocolMessage::EG_EGStage& entry = message.stage(index);
            ParameterBase::setValueFromFloat(getTimeParameter(stage), entry.time_seconds());
            ParameterBase::setValueFromFloat(getCurveParameter(stage), entry.curve());
            if (withLevel)
                ParameterBase::setValueFromFloat(getLevelParameter(stage), entry.level_signed_percent());
        }
        else
        {
            // Missing stages become 0 here instead of keeping their defaults. A message with two
            // entries sets attack and decay and leaves slope and release with time, curve and
            // level 0, even where initDefaults had put 100.
            resetParameter(getTimeParameter(stage), 0);
            resetParameter(getCurveParameter(stage), 0);
            resetParameter(getLevelParameter(stage), 0);
        }
    }
    getTrigger().readFromMessage(message.trigger());
}

void GeneralEG::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    writeToMessage(*message.mutable_eg());
}

void GeneralEG::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    // If the slot message has no envelope, protobuf hands out an empty one, so all four stages
    // read as missing.
    readFromMessage(message.eg());
}

} // namespace Calypter
