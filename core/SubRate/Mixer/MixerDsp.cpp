#include "SubRate/Mixer/MixerDsp.h"

#include <algorithm>

namespace Calypter
{
namespace
{
alignas(64) const std::array<float, MixerDsp::blockSamples> silentBlock{};
} // namespace

MixerDsp::MixerDsp() : outputLeft(internalLeft.data()), outputRight(internalRight.data())
{
}

void MixerDsp::setOutputs(float* left, float* right)
{
    outputLeft = left != nullptr ? left : internalLeft.data();
    outputRight = right != nullptr ? right : internalRight.data();
}

void MixerDsp::resetOutputs()
{
    outputLeft = internalLeft.data();
    outputRight = internalRight.data();
}

void MixerDsp::beginBlock()
{
    std::fill(outputLeft, outputLeft + blockFrames, 0.0f);
    std::fill(outputRight, outputRight + blockFrames, 0.0f);
    for (StereoBlock& output : engineOutputs)
        output.hasSignal = false;
}

void MixerDsp::processBusChain(int)
{
}

const float* MixerDsp::getSilentBlock()
{
    return silentBlock.data();
}

} // namespace Calypter
