/*
 * Hands the source id range and name prefix unchanged to the list template and defines the
 * destructor.
 */
#include "SubRate/Components/Modulator/VoiceModulatorList.h"

namespace Calypter
{

VoiceModulatorList::VoiceModulatorList(int32_t firstSourceId, int32_t idCount, const std::string& namePrefix)
    : DynamicModulatorList(firstSourceId, idCount, namePrefix)
{
}

VoiceModulatorList::~VoiceModulatorList() = default;

} // namespace Calypter
