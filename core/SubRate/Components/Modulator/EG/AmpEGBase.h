#pragma once

#include "Parameter/Modulation/ModulationSourceData.h"
#include "SubRate/Components/Modulator/EG/EGSubRateParams.h"

#include <string>
#include <utility>

namespace Calypter
{

/** An amplitude envelope of a voice engine over one of the envelope
    classes: it adds the voice's end at once, without a release segment.
    Threads: as EGBase. */
template <class Base>
class AmpEGBase : public Base
{
public:
    template <class... Args>
    explicit AmpEGBase(Args&&... args) : Base(std::forward<Args>(args)...)
    {
    }

protected:
    /** The lane goes straight to its end stage: finished from the current
        block plus the tick divider on, output and level target 0. */
    void endLaneAtOnce(const ModulationSourceData* data, EGSubRateParams& block, int lane)
    {
        const auto i = static_cast<size_t>(lane & 3);
        block.outputDelta()[i] = -block.outputValue()[i];
        block.outputValue()[i] = 0.0f;
        block.target[i] = 0.0f;
        this->finishLane(data, block, lane);
    }
};

} // namespace Calypter
