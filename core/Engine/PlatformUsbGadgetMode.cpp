/*
 * Keeps no state: a mode that is set is discarded.
 */
#include "Engine/PlatformUsbGadgetMode.h"

namespace Calypter
{

void setPlatformUsbGadgetMode(int32_t)
{
}

int32_t getPlatformUsbGadgetMode()
{
    return 1;
}

} // namespace Calypter
