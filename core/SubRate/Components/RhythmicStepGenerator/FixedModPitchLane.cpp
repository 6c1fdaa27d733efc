/*
 * Binds the shared fixed-modulation pitch lane to pitch steps, its own two descriptors and its own
 * field of the generic lane message.
 */
#include "SubRate/Components/RhythmicStepGenerator/FixedModPitchLane.h"

#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

namespace Calypter
{

FixedModPitchLane::FixedModPitchLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : FixedModPitchLaneBase(name, laneIndex, loopRangeOnly, &NamedDescriptors::fixedModPitchLaneTypes(),
                            &NamedDescriptors::fixedModPitchLaneScaleType())
{
}

FixedModPitchLane::~FixedModPitchLane() = default;

void FixedModPitchLane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_fixed_mod_pitch());
}

void FixedModPitchLane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    // If the field is absent, the accessor yields the default message, so the settings are reset
    // to field defaults rather than left as they were.
    readFromMessage(message.fixed_mod_pitch());
}

} // namespace Calypter
