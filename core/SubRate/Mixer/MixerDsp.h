#pragma once

#include "Utility/AlignedAllocation.h"

#include <array>

namespace Calypter
{

/** The context's mixer state for the audio block: the engine's four audio
    outputs (the first one is the main output), per performance slot and
    output channel a buffer pair for the channel strips, and the two output
    pointers of the driver.

    The caller sets the driver pointers to the driver's output buffers before
    beginBlock and back to the mixer's own two internal buffers after the
    block. Audio threads; allocates nothing. */
class MixerDsp : public AlignedAllocation<MixerDsp>
{
public:
    static constexpr int blockFrames = 64;
    static constexpr int blockSamples = 2 * blockFrames;
    static constexpr int numEngineOutputs = 4;
    /** The engine output of the registry's main output ("Main"). */
    static constexpr int mainOutput = 0;
    static constexpr int numPerformanceSlots = 2;
    /** Audio output channels of one performance. */
    static constexpr int maxOutputChannels = 4;

    /** blockFrames frames of (left, right) floats and whether they hold
        this block's signal. */
    struct StereoBlock
    {
        alignas(64) std::array<float, blockSamples> frames{};
        bool hasSignal = false;
    };

    /** One output channel of a performance slot: the block the bus chain
        fills for the channel's strip, and the strip's output. */
    struct ChannelBuffers
    {
        StereoBlock input;
        alignas(64) std::array<float, blockSamples> output{};
    };

    MixerDsp();

    /** The buffers the block's mix writes (blockFrames floats each, not owned). */
    void setOutputs(float* left, float* right);
    /** Points the outputs back at the mixer's internal buffers. */
    void resetOutputs();
    /** Starts the mixer's block: the driver outputs start silent and no
        engine output holds signal. */
    void beginBlock();
    /** Processes the buses of performance slot slot in their chain order,
        filling the slot's channel inputs. There are no buses yet: nothing
        is processed and the inputs stay as they are. */
    void processBusChain(int slot);

    float* getOutputLeft() const { return outputLeft; }
    float* getOutputRight() const { return outputRight; }
    bool isWritingInternalBuffers() const { return outputLeft == internalLeft.data(); }

    /** Engine output index (0 to numEngineOutputs - 1). */
    StereoBlock& getEngineOutput(int index) { return engineOutputs[static_cast<size_t>(index)]; }
    StereoBlock& getMainStereoBlock() { return engineOutputs[mainOutput]; }
    /** The buffers of output channel channel of performance slot slot. */
    ChannelBuffers& getChannelBuffers(int slot, int channel)
    {
        return channelBuffers[static_cast<size_t>(slot)][static_cast<size_t>(channel)];
    }
    /** A block of silence, for inputs without signal. */
    static const float* getSilentBlock();

private:
    alignas(64) std::array<float, blockFrames> internalLeft{};
    alignas(64) std::array<float, blockFrames> internalRight{};
    std::array<StereoBlock, numEngineOutputs> engineOutputs;
    std::array<std::array<ChannelBuffers, maxOutputChannels>, numPerformanceSlots> channelBuffers;
    float* outputLeft;
    float* outputRight;
};

} // namespace Calypter
