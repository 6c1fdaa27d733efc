#pragma once

#include "SubRate/VoiceModels/VoiceModelBase.h"

namespace Calypter
{

/** The empty voice model "Off": type 0, the built-in voice-model UUID of
    index 0; its patches hold nothing and make no sound. */
class VoiceModelOff : public VoiceModelBase
{
public:
    VoiceModelOff();
    std::string getName() const override { return "Off"; }
};

} // namespace Calypter
