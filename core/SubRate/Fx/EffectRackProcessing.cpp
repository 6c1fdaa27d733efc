/*
 * Runs one stereo block through a rack: the effect slots in position order, with the EQ before
 * them, after them or not at all. A stage reads currentInput and writes currentOutput, then swap
 * makes its result the next input, so the stages alternate between the rack's output and the
 * rack's own block. A skipped slot does not swap, and so costs no copy.
 */
#include "SubRate/Fx/EffectRackProcessing.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "SubRate/Fx/EffectSlotManager.h"

#include <algorithm>
#include <cstring>

namespace Calypter
{
namespace
{

constexpr size_t blockBytes = 128 * sizeof(float);

bool isRunnable(const EffectSlotManager* manager, uint8_t slot)
{
    // noSlot is tested on its own because a manager with more than 255 slots would let 255 pass
    // the count test.
    return manager != nullptr && slot != EffectRackParams::noSlot && slot < manager->getNumSlots();
}

void processEq(EffectRackDsp& rackDsp, const EffectRackParams& rackParams, EffectChainBuffers& buffers)
{
    rackDsp.eq.process(rackParams.eqParams, buffers.currentInput, buffers.currentOutput);
    buffers.swap();
}

} // namespace

void processEffectSlot(Context* context, EffectSlotManager* manager, const uint8_t* slotIndex, const float* input,
                       float* output)
{
    const uint8_t slot = *slotIndex;
    if (!isRunnable(manager, slot))
    {
        std::memcpy(output, input, blockBytes);
        return;
    }
    manager->getDsp(slot)->process(context, manager->readParams(slot), input, output);
}

void processEffectChain(Context* context, EffectSlotManager* manager, const uint8_t* slotIndices,
                        EffectChainBuffers& buffers)
{
    // slotIndices has maxSlots entries, so a larger limit from SynthLimits must not carry the loop
    // past them.
    const int count = std::min(SynthLimits::getMaxNumInsertEffectsPerRack(), EffectRackParams::maxSlots);
    for (int i = 0; i < count; ++i)
    {
        const uint8_t slot = slotIndices[i];
        if (!isRunnable(manager, slot))
            continue;
        manager->getDsp(slot)->process(context, manager->readParams(slot), buffers.currentInput,
                                       buffers.currentOutput);
        buffers.swap();
    }
}

void processEffectRackWithEQ(EffectRackDsp& rackDsp, Context* context, EffectSlotManager* slots,
                             const EffectRackParams& rackParams, EffectChainBuffers& buffers)
{
    if (rackParams.eqPosition == EffectRackParams::eqBeforeChain)
        processEq(rackDsp, rackParams, buffers);
    processEffectChain(context, slots, rackParams.slotIndices.data(), buffers);
    if (rackParams.eqPosition == EffectRackParams::eqAfterChain)
        processEq(rackDsp, rackParams, buffers);
}

void processEffectRack(EffectRackDsp& rackDsp, Context* context, EffectSlotManager* slots,
                       const EffectRackParams& rackParams, const float* input, float* output)
{
    EffectChainBuffers buffers;
    std::memset(buffers.own, 0, sizeof(buffers.own));
    // swap tells its two phases apart by comparing currentInput with the rack's output, so an
    // input equal to output would upset the alternation.
    buffers.rackInput = input;
    buffers.currentInput = input;
    buffers.rackOutput = output;
    buffers.currentOutput = output;
    processEffectRackWithEQ(rackDsp, context, slots, rackParams, buffers);
    // After an odd number of stages the result already lies in output. After an even number it
    // lies in the own block, or with no stage at all still in input, and has to be copied.
    if (buffers.currentInput != output)
        std::memcpy(output, buffers.currentInput, blockBytes);
}

} // namespace Calypter
