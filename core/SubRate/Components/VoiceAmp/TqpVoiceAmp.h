#pragma once

#include "SubRate/Components/VoiceAmp/VoiceAmp.h"

#include <string>

namespace Calypter
{

/** The amplifier of the piano voice type ("Amp": level 100 %, with
    "Velocity Intensity"). It differs from VoiceAmp only in a voice's start
    gain. Threads: as VoiceAmp. */
class TqpVoiceAmp : public VoiceAmp
{
public:
    explicit TqpVoiceAmp(ModulationContext* owner, const std::string& name = "Amp");
    ~TqpVoiceAmp() override;

    /** The record's start gain x its second factor, x its third for a flagged voice. */
    float getStartGain(const VoiceAmpVoiceRecord& voice) const override;
};

} // namespace Calypter
