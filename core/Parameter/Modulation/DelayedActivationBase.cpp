#include "Parameter/Modulation/DelayedActivationBase.h"

namespace Calypter
{

bool DelayedActivationBase::isDue() const
{
    const uint32_t difference = getCurrentFrame() - static_cast<uint32_t>(getDueFrame());
    return static_cast<int32_t>(difference) > 0;
}

} // namespace Calypter
