#pragma once

#include "SubRate/Components/Modulator/DynamicModulatorList.h"
#include "SubRate/Components/Modulator/DynamicVoiceModulator.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The voice modulators of a patch: slots computed per voice by the voice
    model, which sets the list's tick divider. Edit side. */
class VoiceModulatorList : public DynamicModulatorList<DynamicVoiceModulator>
{
public:
    VoiceModulatorList(int32_t firstSourceId, int32_t idCount, const std::string& namePrefix);
    ~VoiceModulatorList() override;
};

} // namespace Calypter
