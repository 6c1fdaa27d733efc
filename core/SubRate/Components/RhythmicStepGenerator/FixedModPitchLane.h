#pragma once

#include "SubRate/Components/RhythmicStepGenerator/FixedModPitchLaneBase.h"

namespace Calypter
{

/** The fixed-modulation pitch lane (lane type 10), of pitch steps. Stored
    as ZarvProtocolMessage::FixedModPitchLane. Threads: as the value lanes. */
class FixedModPitchLane : public FixedModPitchLaneBase<PitchStepList, ZarvProtocolMessage::FixedModPitchLane>
{
public:
    FixedModPitchLane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~FixedModPitchLane() override;

    std::string getDefaultNamePrefix() const override { return "Fixed Mod Pitch Lane "; }
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;
};

} // namespace Calypter
