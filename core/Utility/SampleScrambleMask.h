#pragma once

#include <cstdint>

namespace Calypter
{

/** The process-wide 16-bit mask with which scrambled sample data combines its
    16-bit sample words by exclusive or: the mask of the voices' render blocks,
    of the damper noise's start records and of the legacy upload's transfer.
    0x0000 until set; set it before any sample bank opens. Any thread. */
uint16_t getSampleScrambleMask();
void setSampleScrambleMask(uint16_t mask);

} // namespace Calypter
