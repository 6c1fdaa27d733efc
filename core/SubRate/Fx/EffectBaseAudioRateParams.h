#pragma once

#include <cstdint>
#include <new>

namespace Calypter
{

/** The per-frame block an effect algorithm hands from the sub-rate side to
    its DSP object: the wet and dry gains, as floats and in Q31 (times 2^31,
    saturated). Built in place inside slot records; copyInto copies the
    whole block of the concrete type into other storage. */
struct EffectBaseAudioRateParams
{
    virtual ~EffectBaseAudioRateParams() = default;
    /** A copy of this block built in storage (of at least the algorithm's
        block size, 16-byte aligned). */
    virtual EffectBaseAudioRateParams* copyInto(void* storage) const = 0;

    int32_t wetGainQ31 = 0;
    int32_t dryGainQ31 = 2147483647;
    float wetGain = 0.0f;
    float dryGain = 1.0f;
};

/** The bypass's block: the gains only. */
struct BypassEffectAudioRateParams : EffectBaseAudioRateParams
{
    EffectBaseAudioRateParams* copyInto(void* storage) const override
    {
        return new (storage) BypassEffectAudioRateParams(*this);
    }
};

/** A gain times 2^31, saturated to the int32 range (1.0 gives 2147483647). */
inline int32_t gainToQ31(float gain)
{
    const double scaled = static_cast<double>(gain) * 2147483648.0;
    if (scaled >= 2147483647.0)
        return 2147483647;
    if (scaled <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

} // namespace Calypter
