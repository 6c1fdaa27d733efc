#pragma once

#include "SubRate/Mixer/BusDspRecord.h"
#include "SubRate/Mixer/MixerChannelAudioRateParams.h"
#include "SubRate/Mixer/MixerChannelLink.h"
#include "SubRate/Mixer/SignalBuffer.h"
#include "Utility/AlignedAllocation.h"

#include <array>
#include <cstdint>

namespace Calypter
{

class Context;
class EffectSlotManager;
struct MixerResources;

/** The context's mixer for the audio block: the engine's four audio
    outputs (the first one is the main output) and the two output pointers
    of the driver; the signal buffers through which tracks, buses and
    outputs exchange audio, in two tables swapped every block (current and
    previous: 36 bus buffers, and per performance slot 4 performance buffers
    and 4 output slots, each the input of an output channel's strip and the
    strip's output); 4 input blocks; and per synthesis thread a set of
    pending bus buffers that the synthesis side adds to and beginBlock
    folds into the current table. It runs the buses: input, effect rack
    with EQ, main route and four sends through smoothed gain matrices.

    The caller sets the driver pointers to the driver's output buffers
    before beginBlock and back to the mixer's own two internal buffers after
    the block. Synthesis threads write only their own pending set; all else
    is the mixer thread's. Allocates nothing after construction. */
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
    static constexpr int numPerformanceBuffers = 4;
    static constexpr int numBusBuffers = 36;
    static constexpr int numInputBlocks = 4;
    static constexpr int numSynthesisThreads = 3;

    using StereoBlock = SignalBuffer;

    /** One output slot of a performance slot: the block the buses fill for
        the output channel's strip, and the strip's output. */
    struct ChannelBuffers
    {
        StereoBlock input;
        int32_t state = 0;
        alignas(64) std::array<float, blockSamples> output{};
    };

    struct PerformanceArea
    {
        std::array<SignalBuffer, numPerformanceBuffers> buffers;
        std::array<ChannelBuffers, maxOutputChannels> outputSlots;
    };

    struct SignalTable
    {
        std::array<SignalBuffer, numBusBuffers> buses;
        std::array<PerformanceArea, numPerformanceSlots> areas;
    };

    /** context: whose effect slots the buses' racks run (may be null). */
    explicit MixerDsp(Context* context = nullptr);

    /** The context's effect slots, run by the racks (null while there are none). */
    EffectSlotManager* getEffectSlotManager() const;

    /** The buffers the block's mix writes (blockFrames floats each, not owned). */
    void setOutputs(float* left, float* right);
    /** Points the outputs back at the mixer's internal buffers. */
    void resetOutputs();
    /** Starts the mixer's block: the driver outputs start silent and no
        engine output holds signal; the tables swap, the current one starts
        without signal but for the pending bus contributions folded in. */
    void beginBlock();

    /** Runs the chain of buses from head (links[i].next links them;
        negative ends it) for performance slot a; count bounds the indices
        and the chain's length. */
    void processBusChain(const MixerChannelAudioRateParams* records, const MixerChannelLink* links,
                         BusDspRecord* buses, int count, int16_t head, int a);
    /** One block of one bus: input (gain ramped over the block, channel
        select), effect rack, main route (its peaks), sends; a released bus
        plays this block and then no more. */
    void processBus(BusDspRecord& bus, const MixerChannelAudioRateParams& params, int a);
    /** The block a source reads (silence for none or a buffer without signal). */
    const float* resolveSignal(const MixerSignal& source, int a);
    /** The buffer a destination writes; null for none. */
    SignalBuffer* findDestination(const MixerSignal& destination, int a);
    /** Routes input (gains g following targets by 1/256 per frame, the level
        ramped by step from level) into the destination and into temp; a
        route to none resets g. */
    void routeSignal(BusDspRecord::RouteGains& g, const MixerSignal& destination,
                     const MixerChannelAudioRateParams::GainMatrix& targets, const float* input, float* temp, int a,
                     float level, float step);

    /** A bus starts at its record's values (nothing ramps in). */
    static void initBus(BusDspRecord& bus, const MixerChannelAudioRateParams& params);
    static void stopBus(BusDspRecord& bus) { bus.active = false; }
    /** Everything cleared; the index kept. */
    static void clearBusDsp(BusDspRecord& bus);

    float* getOutputLeft() const { return outputLeft; }
    float* getOutputRight() const { return outputRight; }
    bool isWritingInternalBuffers() const { return outputLeft == internalLeft.data(); }

    /** Engine output index (0 to numEngineOutputs - 1). */
    StereoBlock& getEngineOutput(int index) { return engineOutputs[static_cast<size_t>(index)]; }
    StereoBlock& getMainStereoBlock() { return engineOutputs[mainOutput]; }
    /** Output slot channel of performance slot slot in the current table. */
    ChannelBuffers& getChannelBuffers(int slot, int channel)
    {
        return currentTable->areas[static_cast<size_t>(slot)].outputSlots[static_cast<size_t>(channel)];
    }
    SignalTable& getCurrentTable() { return *currentTable; }
    SignalTable& getPreviousTable() { return *previousTable; }
    /** Synthesis thread thread's contribution to bus buffer bus. */
    SignalBuffer& getPendingBuffer(int thread, int bus)
    {
        return pending[static_cast<size_t>(thread)][static_cast<size_t>(bus)];
    }
    /** Input block index (kind 1 sources). */
    float* getInputBlock(int index) { return inputBlocks[static_cast<size_t>(index)].data(); }
    /** A block of silence, for inputs without signal. */
    static const float* getSilentBlock();

private:
    static void clearArea(PerformanceArea& area);

    Context* context;
    const MixerResources& mixing;
    alignas(64) std::array<float, blockFrames> internalLeft{};
    alignas(64) std::array<float, blockFrames> internalRight{};
    std::array<StereoBlock, numEngineOutputs> engineOutputs;
    std::array<std::array<float, blockSamples>, numInputBlocks> inputBlocks{};
    SignalTable tableA;
    SignalTable tableB;
    SignalTable* currentTable = &tableA;
    SignalTable* previousTable = &tableB;
    std::array<std::array<SignalBuffer, numBusBuffers>, numSynthesisThreads> pending;
    float* outputLeft;
    float* outputRight;
};

} // namespace Calypter
