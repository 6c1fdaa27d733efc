#pragma once

namespace Calypter
{

class Context;
class EffectSlotDsp;

/** The audio-rate object of an effect algorithm, built inside an effect
    slot's DSP storage when the slot starts the algorithm and abandoned
    (never destroyed) when it stops. Processes 64 interleaved stereo frames
    per call. Audio thread; allocates nothing. */
class EffectDspBase
{
public:
    virtual ~EffectDspBase() = default;

    /** One block from input to output (distinct or equal buffers). */
    virtual void process(Context* context, EffectSlotDsp& slot, const float* input, float* output) = 0;
    /** Once, when the slot enters its initialisation state. */
    virtual void start(EffectSlotDsp& /*slot*/) {}

    /** Handed over by the slot when it starts the algorithm. */
    double wetGain = 0.0;
    double dryGain = 0.0;
};

} // namespace Calypter
