#pragma once

#include "SubRate/Components/EQ/ThreeBandEQDsp.h"
#include "SubRate/Components/EQ/ThreeBandEQSubRateParams.h"

#include <array>
#include <cstdint>

namespace Calypter
{

class Context;
class EffectSlotManager;

/** What the sub-rate side writes for one effect rack: the effect slot of
    each position (255 = none; a slot at or past the slot count is skipped
    too), where the rack's EQ runs and the EQ's record. */
struct EffectRackParams
{
    static constexpr int maxSlots = 4;
    static constexpr uint8_t noSlot = 255;
    static constexpr int32_t eqBeforeChain = 0;
    static constexpr int32_t eqAfterChain = 1;
    static constexpr int32_t noEq = 2;

    std::array<uint8_t, maxSlots> slotIndices{noSlot, noSlot, noSlot, noSlot};
    int32_t eqPosition = eqBeforeChain;
    ThreeBandEQSubRateParams eqParams;
};

/** The audio-side state of an effect rack: per-position bytes (passed
    along, unread) and the EQ's DSP state. */
struct alignas(16) EffectRackDsp
{
    std::array<uint8_t, EffectRackParams::maxSlots> positionBytes{};
    ThreeBandEQDsp eq;
};

/** The ping-pong blocks of one rack run: its own block, the rack's input
    and output, and the blocks the next stage reads and writes. */
struct EffectChainBuffers
{
    alignas(64) float own[128];
    const float* rackInput = nullptr;
    float* rackOutput = nullptr;
    const float* currentInput = nullptr;
    float* currentOutput = nullptr;

    /** After a stage wrote currentOutput: it becomes the next input. */
    void swap()
    {
        if (rackOutput == currentInput)
        {
            currentInput = own;
            currentOutput = rackOutput;
        }
        else
        {
            currentInput = rackOutput;
            currentOutput = own;
        }
    }
};

// One block of 64 interleaved stereo frames; audio thread; nothing allocated.
// slots: the context's effect slots (null: every slot passes through);
// context: what the slots' effects are run with.

/** Runs effect slot *slotIndex of slots from input to output (distinct); a
    slot at or past the slot count copies the input. */
void processEffectSlot(Context* context, EffectSlotManager* slots, const uint8_t* slotIndex, const float* input,
                       float* output);
/** Runs the rack's slots in position order (up to the per-rack limit),
    skipping 255 and slots past the slot count, each from currentInput to
    currentOutput, then swapping. */
void processEffectChain(Context* context, EffectSlotManager* slots, const uint8_t* slotIndices,
                        EffectChainBuffers& buffers);
/** The EQ (position 0), the chain, the EQ (position 1). */
void processEffectRackWithEQ(EffectRackDsp& rackDsp, Context* context, EffectSlotManager* slots,
                             const EffectRackParams& rackParams, EffectChainBuffers& buffers);
/** A whole rack from input to output (distinct). */
void processEffectRack(EffectRackDsp& rackDsp, Context* context, EffectSlotManager* slots,
                       const EffectRackParams& rackParams, const float* input, float* output);

} // namespace Calypter
