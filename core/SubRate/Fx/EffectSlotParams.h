#pragma once

#include "SubRate/Fx/EffectBaseAudioRateParams.h"

#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** What the sub-rate side tells an effect slot's DSP for one frame: the
    frame it was written in, the rack it serves (255: idle, the slot passes
    its input through), whether the effect is on, a counter raised at every
    change of on, and the algorithm's parameter block, built inside the
    record. A copy is a whole record with its own block. */
struct alignas(64) EffectSlotParams
{
    static constexpr size_t blockStorageSize = 544;
    static constexpr uint8_t idleRack = 255;

    EffectSlotParams() = default;
    EffectSlotParams(const EffectSlotParams& other) { *this = other; }
    EffectSlotParams& operator=(const EffectSlotParams& other);

    /** Builds the block of the algorithm at index (the bypass for an index
        outside the registry) unless the record already holds it. */
    void setAlgorithm(int32_t index);

    int32_t frameStamp = 0;
    uint8_t rackByte = idleRack;
    bool on = false;
    int32_t changeCounter = 0;
    int32_t algorithmIndex = -1;
    EffectBaseAudioRateParams* audioRateParams = nullptr;
    alignas(16) unsigned char blockStorage[blockStorageSize];
};

} // namespace Calypter
