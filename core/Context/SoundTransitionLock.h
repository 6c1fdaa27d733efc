#pragma once

#include <mutex>

namespace Calypter
{

/** The recursive lock that the sound-transition state machine, the delayed
    enabling of effects and equalisers, the sounding-track data and the voice
    pool take around their state changes. Made before the program's entry
    (or on first use); lives for the whole run. */
std::recursive_mutex& getSoundTransitionLock();

} // namespace Calypter
