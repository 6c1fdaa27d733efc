#pragma once

#include <cstdint>

namespace Calypter
{

// The instrument platform's USB gadget mode (0 RNDIS, 1 NCM). The desktop
// platform has no USB gadget: the setter does nothing and the getter answers
// NCM. Any thread.

void setPlatformUsbGadgetMode(int32_t mode);
int32_t getPlatformUsbGadgetMode();

} // namespace Calypter
