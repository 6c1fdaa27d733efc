#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class AudioBusRegistry;

/** What the sounds (their transition machines), the track effect racks, the tracks and the performances' mixer
    use of their context: the engine's mixer channels. The engine context registers it at the start of its
    construction and empties the member before it deletes the registry (null before it is made and once torn
    down); a context without an engine answers an empty one.
*/
struct AudioBusResources
{
    static constexpr ContextRole role = ContextRole::audioBuses;

    /** The mixer channels of the sounding tracks. */
    AudioBusRegistry* audioBusRegistry = nullptr;
};

} // namespace Calypter
