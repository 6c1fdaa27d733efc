/*
 * Binds the shared fixed-modulation pitch lane to its own list of step types, its scale list and
 * its field in the lane message. The two lane-message methods only choose that field, which must
 * be the same in both, and leave the contents to the base class.
 */
#include "SubRate/Components/RhythmicStepGenerator/FixedModQuoxPitchLane.h"

#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

namespace Calypter
{

FixedModQuoxPitchLane::FixedModQuoxPitchLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : FixedModPitchLaneBase(name, laneIndex, loopRangeOnly, &NamedDescriptors::quoxPitchLaneTypes(),
                            &NamedDescriptors::quoxPitchLaneScaleType())
{
}

FixedModQuoxPitchLane::~FixedModQuoxPitchLane() = default;

void FixedModQuoxPitchLane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_fixed_mod_quox_pitch());
}

void FixedModQuoxPitchLane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    readFromMessage(message.fixed_mod_quox_pitch());
}

} // namespace Calypter
