#pragma once

#include "SubRate/Components/RhythmicStepGenerator/FixedModPitchLaneBase.h"

namespace Calypter
{

/** The fixed-modulation Quox pitch lane (lane type 13): the fixed-modulation
    pitch lane over pitch-sequencer steps, whose step type it does not read.
    Stored as ZarvProtocolMessage::FixedModQuoxPitchLane. Threads: as the
    value lanes. */
class FixedModQuoxPitchLane
    : public FixedModPitchLaneBase<PitchSequencerStepList, ZarvProtocolMessage::FixedModQuoxPitchLane>
{
public:
    FixedModQuoxPitchLane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~FixedModQuoxPitchLane() override;

    std::string getDefaultNamePrefix() const override { return "Fixed Mod Pitch Lane "; }
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;
};

} // namespace Calypter
