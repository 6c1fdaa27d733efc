#pragma once

#include "SubRate/Components/RhythmicStepGenerator/PitchStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"

namespace Calypter
{

/** A step of the pitch and fixed-modulation pitch lanes. Stored as
    ZarvProtocolMessage::PitchStep. Threads: as the step base. */
class PitchStep : public PitchStepBase<ZarvProtocolMessage::PitchStep>
{
public:
    explicit PitchStep(const std::string& name = std::string());
    ~PitchStep() override;
};

} // namespace Calypter
