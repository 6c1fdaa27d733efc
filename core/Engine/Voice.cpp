/*
 * Ties a new voice to a vector that must outlive it.
 */
#include "Engine/Voice.h"

namespace Calypter
{

Voice::Voice(SoundingVoiceVector& owner, int32_t index) : vector(owner), voiceIndex(index)
{
}

} // namespace Calypter
