#pragma once

#include <array>
#include <cstddef>

namespace Calypter
{

/** One block of 64 stereo frames of float, interleaved, and whether it holds
    this block's signal (the valid flag): a buffer without signal reads as
    silence; the first writer of a block overwrites it, later writers add. */
struct SignalBuffer
{
    static constexpr int blockSamples = 128;

    alignas(64) std::array<float, blockSamples> frames{};
    bool hasSignal = false;

    /** Adds source when the buffer holds signal, else copies it; then it holds signal. */
    void accumulate(const float* source)
    {
        if (hasSignal)
            for (int i = 0; i < blockSamples; ++i)
                frames[static_cast<std::size_t>(i)] += source[i];
        else
            for (int i = 0; i < blockSamples; ++i)
                frames[static_cast<std::size_t>(i)] = source[i];
        hasSignal = true;
    }
};

} // namespace Calypter
