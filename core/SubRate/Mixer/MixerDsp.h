#pragma once

#include "Utility/AlignedAllocation.h"

#include <array>

namespace Calypter
{

/** The context's mixer state, as far as the audio block needs it so far:
    the two output pointers the mix writes to. The caller sets them to the
    driver's output buffers before beginBlock and back to the mixer's own two
    internal buffers after the block. Audio threads; allocates nothing. */
class MixerDsp : public AlignedAllocation<MixerDsp>
{
public:
    static constexpr int blockFrames = 64;

    /** The main stereo output: blockFrames frames of (left, right) floats
        and whether the block's mix prepared them. */
    struct MainStereoBlock
    {
        alignas(64) std::array<float, 2 * blockFrames> frames{};
        bool prepared = false;
    };

    MixerDsp();

    /** The buffers the block's mix writes (blockFrames floats each, not owned). */
    void setOutputs(float* left, float* right);
    /** Points the outputs back at the mixer's internal buffers. */
    void resetOutputs();
    /** Starts the mixer's block: the outputs start silent and the main
        stereo block unprepared. */
    void beginBlock();

    float* getOutputLeft() const { return outputLeft; }
    float* getOutputRight() const { return outputRight; }
    bool isWritingInternalBuffers() const { return outputLeft == internalLeft.data(); }
    MainStereoBlock& getMainStereoBlock() { return mainStereoBlock; }

private:
    alignas(64) std::array<float, blockFrames> internalLeft{};
    alignas(64) std::array<float, blockFrames> internalRight{};
    MainStereoBlock mainStereoBlock;
    float* outputLeft;
    float* outputRight;
};

} // namespace Calypter
