/*
 * Provides one process-wide recursive mutex, held as a function-local static that C++ initialises
 * once even under concurrent first calls.
 */
#include "Context/SoundTransitionLock.h"

namespace Calypter
{

std::recursive_mutex& getSoundTransitionLock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::unique_lock<std::recursive_mutex> lockSoundTransitions(bool tryOnly)
{
    if (tryOnly)
        return std::unique_lock<std::recursive_mutex>(getSoundTransitionLock(), std::try_to_lock);
    return std::unique_lock<std::recursive_mutex>(getSoundTransitionLock());
}

namespace
{
// Forces that initialisation during static start-up.
[[maybe_unused]] std::recursive_mutex& madeAtStartUp = getSoundTransitionLock();
} // namespace

} // namespace Calypter
