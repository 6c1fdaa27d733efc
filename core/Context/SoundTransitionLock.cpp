#include "Context/SoundTransitionLock.h"

namespace Calypter
{

std::recursive_mutex& getSoundTransitionLock()
{
    static std::recursive_mutex lock;
    return lock;
}

namespace
{
[[maybe_unused]] std::recursive_mutex& madeAtStartUp = getSoundTransitionLock();
} // namespace

} // namespace Calypter
