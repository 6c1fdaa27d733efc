#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class VoiceAllocatorTable;
class VoiceProvider;

/** What the voice allocators and a track's sounding data use of their context. The engine context registers it
    at the start of its construction and empties a member before it deletes what the member names (null before
    it is made and once torn down); a context without an engine answers an empty one.
*/
struct VoiceResources
{
    static constexpr ContextRole role = ContextRole::voices;

    /** The voice pool as the voice allocators use it. */
    VoiceProvider* voiceProvider = nullptr;
    /** The voice allocators of the sounding tracks. */
    VoiceAllocatorTable* voiceAllocatorTable = nullptr;
};

} // namespace Calypter
