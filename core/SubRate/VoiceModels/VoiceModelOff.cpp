/*
 * Gives the empty model its type number and its UUID, both from index 0.
 */
#include "SubRate/VoiceModels/VoiceModelOff.h"

#include "Utility/SoundLibraryNames.h"

namespace Calypter
{

VoiceModelOff::VoiceModelOff() : VoiceModelBase(0, makeBuiltInVoiceModelUuid(0)) {}

} // namespace Calypter
