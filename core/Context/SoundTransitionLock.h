#pragma once

#include <mutex>

namespace Calypter
{

/** The recursive lock that the sound-transition state machine, the delayed
    enabling of effects and equalisers, the sounding-track data and the voice
    pool take around their state changes. Made before the program's entry
    (or on first use); lives for the whole run. */
std::recursive_mutex& getSoundTransitionLock();

/** The sound-transition lock for the scope: waited for, or with tryOnly
    (audio, synthesis and block threads) only tried; check owns_lock. */
std::unique_lock<std::recursive_mutex> lockSoundTransitions(bool tryOnly);

} // namespace Calypter
