#include "SubRate/Mixer/MixerDsp.h"

#include <algorithm>

namespace Calypter
{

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
    mainStereoBlock.prepared = false;
}

} // namespace Calypter
