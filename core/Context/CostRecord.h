#pragma once

#include <cstdint>

namespace Calypter
{

/** Processor cycles per audio block of one owner, by kind. */
struct CostRecord
{
    int32_t voice = 0;
    int32_t fixedSynthesis = 0;
    int32_t fixedMixer = 0;
};

} // namespace Calypter
