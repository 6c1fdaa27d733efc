/*
 * Copies effect parameter records and builds the algorithm's block inside them. Since
 * audioRateParams refers to the record's own blockStorage, both methods construct the block in
 * place and take the pointer from that construction.
 */
#include "SubRate/Fx/EffectSlotParams.h"

#include "SubRate/Fx/EffectAlgorithmManager.h"

namespace Calypter
{

EffectSlotParams& EffectSlotParams::operator=(const EffectSlotParams& other)
{
    if (this == &other)
        return *this;
    frameStamp = other.frameStamp;
    rackByte = other.rackByte;
    on = other.on;
    changeCounter = other.changeCounter;
    if (other.audioRateParams != nullptr)
    {
        // Copying the pointer itself would leave this record using the other record's storage.
        audioRateParams = other.audioRateParams->copyInto(blockStorage);
        algorithmIndex = other.algorithmIndex;
    }
    else
    {
        audioRateParams = nullptr;
        algorithmIndex = -1;
    }
    return *this;
}

void EffectSlotParams::setAlgorithm(int32_t index)
{
    if (index == algorithmIndex && audioRateParams != nullptr)
        return;
    const EffectAlgorithmManager& manager = *EffectAlgorithmManager::getInstance();
    if (index < 0 || index >= manager.getNumAlgorithms())
        index = 0;
    const EffectAlgorithmBase& algorithm = manager.getAlgorithm(index);
    // The previous block is overwritten, not destroyed.
    audioRateParams = algorithm.getAudioRateParamsSize() <= static_cast<int32_t>(blockStorageSize)
                          ? algorithm.constructAudioRateParams(blockStorage)
                          : manager.getAlgorithm(0).constructAudioRateParams(blockStorage);
    // An index in range is kept even when its block exceeds 544 bytes and the bypass's was built
    // instead, so repeating the call returns early.
    algorithmIndex = index;
}

} // namespace Calypter
