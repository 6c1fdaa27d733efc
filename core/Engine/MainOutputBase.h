#pragma once

#include "Object/ServerObject.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace Calypter
{

class Context;
class MixerDsp;

/** "Main Output": the server object through which a product plugs its main
    output stage into the engine. The product makes it
    (ProductEngine::createMainOutput); the engine gives it its parameter block
    and stage (createOutput) during its initialisation, inserts it below the
    server, runs processBlock on the mixer thread once per audio block and
    hands it every received system-exclusive message.

    The parameter block is an array of floats in memory that the product
    allocates with std::aligned_alloc (or malloc) and that is released with
    std::free; entries 0 and 1 are two gain factors whose product is the
    output gain, the rest is the product's. */
class MainOutputBase : public ServerObject
{
public:
    struct FreeDeleter
    {
        void operator()(float* block) const { std::free(block); }
    };
    using ParameterBlock = std::unique_ptr<float, FreeDeleter>;

    /** The product's output stage. */
    class OutputStage
    {
    public:
        virtual ~OutputStage() = default;
        /** Before the first audio block, with the initialised parameter block. */
        virtual void initialise(float* block) = 0;
        /** Processes the main stereo block (interleaved left, right frames) in place. */
        virtual void process(Context& context, float* block, float* output) = 0;

        /** The product's two switches: either one applies the output gain
            ramp; the second one also lets the master-volume message in. */
        bool firstFlag = false;
        bool secondFlag = false;
        /** The gain applied to the last frame; ramps towards block[1] x block[0]. */
        double smoothedGain = 0.0;
    };

    MainOutputBase();
    /** Frees the block and deletes the stage. */
    ~MainOutputBase() override;

    /** Makes the parameter block and the stage, replacing any earlier ones.
        Engine's initialisation, once. */
    void createOutput();

    /** One audio block on the main stereo block of mixer (the context's): on
        the first call initialises the block and the stage; then updates the
        parameters, prepares the block (silence when the mix did not),
        processes it and applies the gain ramp (1/256 of the remaining step
        per frame). Mixer thread; allocates nothing, takes no lock. Nothing
        without a block, a stage or a mixer. */
    void processBlock(Context& context, MixerDsp* mixer);

    /** The universal real-time master volume, F0 7F <channel> 04 01 lsb msb
        F7, sets block[1] to (v x v) x 3.725745e-9 with v = msb << 7 | lsb,
        through the context's synchronous edit queue (returns once it ran).
        The channel byte is 0x7F or the low byte of globalChannel. Ignored
        unless the stage's second flag is set and the message is exactly
        that form (data bytes below 0x80). Not on an audio thread. */
    void handleSysEx(const uint8_t* bytes, int length, int32_t globalChannel);

    float* getParameterBlock() const { return parameterBlock.get(); }
    OutputStage* getOutputStage() const { return outputStage.get(); }
    bool isInitialised() const { return initialised; }

protected:
    virtual ParameterBlock createParameterBlock() = 0;
    virtual std::unique_ptr<OutputStage> createOutputStage() = 0;
    virtual void initialiseParameters(float* block) = 0;
    virtual void updateParameters(float* block) = 0;

private:
    bool initialised = false;
    ParameterBlock parameterBlock;
    std::unique_ptr<OutputStage> outputStage;
};

} // namespace Calypter
