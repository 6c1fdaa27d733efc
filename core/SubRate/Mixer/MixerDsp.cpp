/*
 * Mixes one 64-frame audio block through two signal tables. beginBlock silences the driver
 * buffers, swaps the tables and folds the synthesis threads' pending buffers into the new current
 * one, so it has to run before the buses. processBusChain then takes linked buses in order, and
 * processBus sends each bus's input through its effect rack into buffers that later buses of the
 * chain can read in the same block. Reads of the previous table see the block before. A signal
 * buffer's hasSignal flag, not its samples, decides whether it is silent and whether a write
 * replaces or adds.
 */
#include "SubRate/Mixer/MixerDsp.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "SubRate/Mixer/MixerResources.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace
{

// Stands in for a missing or silent source, so that resolveSignal can return a readable block in
// every case; it has to stay zero.
alignas(64) const std::array<float, MixerDsp::blockSamples> silentBlock{};

// One 64th of the difference per frame brings a linear ramp to its target on the last frame, so
// this has to match blockFrames.
constexpr float rampPerFrame = 1.0f / 64.0f;
constexpr double routeCoefficient = 1.0 / 256.0;

bool inRange(int index, int count)
{
    return index >= 0 && index < count;
}

} // namespace

// The resources are held by reference and the slot manager is looked up at each use, so a manager
// that is set or emptied there later takes effect without telling the mixer.
MixerDsp::MixerDsp(Context* engineContext)
    : context(engineContext),
      mixing(engineContext != nullptr ? engineContext->get<MixerResources>() : Context::emptyRole<MixerResources>()),
      outputLeft(internalLeft.data()), outputRight(internalRight.data())
{
    for (SignalTable* table : {&tableA, &tableB})
    {
        for (SignalBuffer& bus : table->buses)
            bus.hasSignal = false;
        for (PerformanceArea& area : table->areas)
            clearArea(area);
    }
    for (auto& set : pending)
        for (SignalBuffer& buffer : set)
            buffer.hasSignal = false;
}

EffectSlotManager* MixerDsp::getEffectSlotManager() const
{
    return mixing.effectSlotManager;
}

// Each side falls back to its internal buffer on its own. The pointers are kept and beginBlock
// writes 64 floats through each, so the buffers must stay valid until the outputs are set again or
// reset.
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

// Only the flags drop. The samples of an earlier block stay, so a reader has to check hasSignal
// before it uses them.
void MixerDsp::clearArea(PerformanceArea& area)
{
    for (SignalBuffer& buffer : area.buffers)
        buffer.hasSignal = false;
    for (ChannelBuffers& slot : area.outputSlots)
        slot.input.hasSignal = false;
}

void MixerDsp::beginBlock()
{
    std::fill(outputLeft, outputLeft + blockFrames, 0.0f);
    std::fill(outputRight, outputRight + blockFrames, 0.0f);

    // After the swap the current table still holds audio from two blocks ago, so its flags must
    // fall before the pending buffers are added.
    std::swap(currentTable, previousTable);
    for (PerformanceArea& area : currentTable->areas)
        clearArea(area);
    for (SignalBuffer& bus : currentTable->buses)
        bus.hasSignal = false;
    // Two buffers per track, capped at the table size: 16 tracks would fold 32 buffers, 20 tracks
    // 36 instead of 40.
    const int buses = std::min(2 * SynthLimits::getNominalMaxPerformanceTracks(), numBusBuffers);
    for (int i = 0; i < buses; ++i)
        for (auto& set : pending)
            if (set[static_cast<size_t>(i)].hasSignal)
                currentTable->buses[static_cast<size_t>(i)].accumulate(set[static_cast<size_t>(i)].frames.data());
    // Every flag falls, also for buffers past the bound above, so a contribution counts for one
    // block at most.
    for (auto& set : pending)
        for (SignalBuffer& buffer : set)
            buffer.hasSignal = false;

    for (StereoBlock& output : engineOutputs)
        output.hasSignal = false;
}

const float* MixerDsp::resolveSignal(const MixerSignal& source, int a)
{
    const int index = source.index;
    const bool slotValid = inRange(a, numPerformanceSlots);
    switch (source.kind)
    {
    case MixerSignal::KindInput:
        return inRange(index, numInputBlocks) ? inputBlocks[static_cast<size_t>(index)].data() : silentBlock.data();
    case MixerSignal::KindBus:
    {
        if (!slotValid || !inRange(index, numPerformanceBuffers))
            return silentBlock.data();
        // A nonzero sub reads the previous block, which also reaches signals written later in the
        // chain; zero reads what the current block has written so far.
        const SignalTable& table = source.sub != 0 ? *previousTable : *currentTable;
        const SignalBuffer& buffer = table.areas[static_cast<size_t>(a)].buffers[static_cast<size_t>(index)];
        return buffer.hasSignal ? buffer.frames.data() : silentBlock.data();
    }
    case MixerSignal::KindOutput:
        if (!slotValid || !inRange(index, maxOutputChannels))
            return silentBlock.data();
        // A strip's output is heard one block late, whatever sub says.
        return previousTable->areas[static_cast<size_t>(a)].outputSlots[static_cast<size_t>(index)].output.data();
    default:
        return silentBlock.data();
    }
}

SignalBuffer* MixerDsp::findDestination(const MixerSignal& destination, int a)
{
    const int index = destination.index;
    const bool slotValid = inRange(a, numPerformanceSlots);
    switch (destination.kind)
    {
    // Bus buffers are shared by the performance slots, so a is not checked here.
    case MixerSignal::KindTrack:
        return inRange(index, numBusBuffers) ? &currentTable->buses[static_cast<size_t>(index)] : nullptr;
    case MixerSignal::KindBus:
        return slotValid && inRange(index, numPerformanceBuffers)
                   ? &currentTable->areas[static_cast<size_t>(a)].buffers[static_cast<size_t>(index)]
                   : nullptr;
    case MixerSignal::KindOutput:
        return slotValid && inRange(index, maxOutputChannels)
                   ? &currentTable->areas[static_cast<size_t>(a)].outputSlots[static_cast<size_t>(index)].input
                   : nullptr;
    default:
        return nullptr;
    }
}

void MixerDsp::routeSignal(BusDspRecord::RouteGains& g, const MixerSignal& destinationSignal,
                           const MixerChannelAudioRateParams::GainMatrix& targets, const float* input, float* temp,
                           int a, float level, float step)
{
    SignalBuffer* destination = findDestination(destinationSignal, a);
    if (destination == nullptr)
    {
        // Without a destination temp stays unwritten, so the caller must not read it.
        g = BusDspRecord::RouteGains{};
        return;
    }
    // Read once before the loop, since it holds for the whole block: the first route overwrites
    // stale samples, later ones add.
    const bool adding = destination->hasSignal;
    float* out = destination->frames.data();
    double g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3];
    const double t0 = targets[0], t1 = targets[1], t2 = targets[2], t3 = targets[3];
    for (int i = 0; i < blockSamples; i += 2)
    {
        level += step;
        // Each gain covers 1/256 of its remaining distance per frame. From 0 towards 1 it reaches
        // about 0.004 after one frame and 0.22 after a block, and the next block goes on from
        // there.
        g0 = g0 + (t0 - g0) * routeCoefficient;
        g1 = g1 + (t1 - g1) * routeCoefficient;
        g2 = g2 + (t2 - g2) * routeCoefficient;
        g3 = g3 + (t3 - g3) * routeCoefficient;
        const float inL = input[i];
        const float inR = input[i + 1];
        // Gains 0 and 1 spread the left input and 2 and 3 the right one, the order in which
        // computePanGains returns them.
        const float outL = (static_cast<float>(g0) * inL + static_cast<float>(g2) * inR) * level;
        const float outR = (static_cast<float>(g1) * inL + static_cast<float>(g3) * inR) * level;
        temp[i] = outL;
        temp[i + 1] = outR;
        out[i] = adding ? out[i] + outL : outL;
        out[i + 1] = adding ? out[i + 1] + outR : outR;
    }
    g = {g0, g1, g2, g3};
    destination->hasSignal = true;
}

void MixerDsp::processBusChain(const MixerChannelAudioRateParams* records, const MixerChannelLink* links,
                               BusDspRecord* buses, int count, int16_t head, int a)
{
    int index = head;
    // The step limit ends a chain that loops back on itself after count buses.
    for (int steps = 0; inRange(index, count) && steps < count; ++steps)
    {
        processBus(buses[index], records[index], a);
        index = links[index].next;
    }
}

void MixerDsp::processBus(BusDspRecord& bus, const MixerChannelAudioRateParams& params, int a)
{
    if (!bus.active || bus.finished)
        return;

    alignas(64) float inputBlock[blockSamples];
    const float* input = inputBlock;
    const MixerChannelAudioRateParams::InputRouting& routing = params.input;
    if (routing.source.kind == MixerSignal::KindOff)
    {
        // The modulo keeps any index inside the 36 buffers. This path applies no input gain and
        // leaves bus.inputGain as it was.
        const SignalBuffer& own = currentTable->buses[bus.index % numBusBuffers];
        input = own.hasSignal ? own.frames.data() : silentBlock.data();
    }
    else
    {
        const int sourceSlot = routing.performanceSlot >= 0 ? routing.performanceSlot : a;
        const float* source = resolveSignal(routing.source, sourceSlot);
        // From 0.5 to 1.0 the step is 0.0078125: the first frame plays at 0.5078125, the last at
        // 1.0.
        const float step = (routing.gain - bus.inputGain) * rampPerFrame;
        float gain = bus.inputGain;
        for (int i = 0; i < blockSamples; i += 2)
        {
            gain += step;
            const float left = source[i];
            const float right = source[i + 1];
            switch (routing.channelSelect)
            {
            case MixerChannelAudioRateParams::InputChannelSelectLeft:
                inputBlock[i] = inputBlock[i + 1] = gain * left;
                break;
            case MixerChannelAudioRateParams::InputChannelSelectRight:
                inputBlock[i] = inputBlock[i + 1] = gain * right;
                break;
            default:
                inputBlock[i] = gain * left;
                inputBlock[i + 1] = gain * right;
                break;
            }
        }
        // Storing the target itself keeps rounding in the ramp from carrying over into the next
        // block.
        bus.inputGain = routing.gain;
    }

    alignas(64) float rackOutput[blockSamples];
    processEffectRack(bus.rackDsp, context, mixing.effectSlotManager, params.rack, input, rackOutput);

    alignas(64) float temp[blockSamples];
    const float levelStep = (params.level - bus.level) * rampPerFrame;
    routeSignal(bus.mainRoute, params.outputDestination, params.outputGains, rackOutput, temp, a, bus.level,
                levelStep);
    // temp holds this bus's own share, not the sum in the destination. The peaks must be taken
    // before the sends overwrite temp, and only if the main route wrote it.
    if (findDestination(params.outputDestination, a) != nullptr)
    {
        float left = 0.0f;
        float right = 0.0f;
        for (int i = 0; i < blockSamples; i += 2)
        {
            left = std::max(left, std::fabs(temp[i]));
            right = std::max(right, std::fabs(temp[i + 1]));
        }
        bus.peaks = {left, right};
    }
    else
        bus.peaks = {0.0f, 0.0f};
    // Sends take the rack output under the same level ramp as the main route, so bus.level may
    // change only after the last of them.
    for (int k = 0; k < BusDspRecord::numSends; ++k)
        routeSignal(bus.sendRoutes[static_cast<size_t>(k)], params.sends[static_cast<size_t>(k)].destination,
                    params.sends[static_cast<size_t>(k)].gains, rackOutput, temp, a, bus.level, levelStep);
    bus.level = params.level;

    // Set after the routes so that the released block still sounds; initBus makes the bus playable
    // again.
    if (params.release)
        bus.finished = true;
}

void MixerDsp::clearBusDsp(BusDspRecord& bus)
{
    // processBus finds the bus's own buffer by this index, so it must survive the reset.
    const uint8_t index = bus.index;
    bus = BusDspRecord{};
    bus.index = index;
}

// Gains and level start at their targets, so the first block's ramps have step zero if the record
// has not changed since.
void MixerDsp::initBus(BusDspRecord& bus, const MixerChannelAudioRateParams& params)
{
    bus.active = true;
    bus.finished = false;
    bus.inputGain = params.input.gain;
    bus.rackDsp.eq.startEnabled(params.rack.eqParams);
    bus.mainRoute = {params.outputGains[0], params.outputGains[1], params.outputGains[2], params.outputGains[3]};
    for (int k = 0; k < BusDspRecord::numSends; ++k)
    {
        const auto& gains = params.sends[static_cast<size_t>(k)].gains;
        bus.sendRoutes[static_cast<size_t>(k)] = {gains[0], gains[1], gains[2], gains[3]};
    }
    bus.level = params.level;
    bus.peaks = {0.0f, 0.0f};
}

const float* MixerDsp::getSilentBlock()
{
    return silentBlock.data();
}

} // namespace Calypter
