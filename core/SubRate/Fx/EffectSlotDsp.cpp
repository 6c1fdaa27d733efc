/*
 * Runs one effect slot on the audio side as a state machine that fades algorithms in and out. A
 * start leads from Off through ClrDly, when memory has to be cleared, and Init to DryToWet and On;
 * switching off or changing the algorithm while it runs leads through WetToDry back to Off, where
 * the next start begins. For a block, process applies posted requests, lets the state's prepare
 * step change the state, then runs the resulting state and updates the peaks. reset and activate
 * touch atomics alone and leave the rest to process.
 */
#include "SubRate/Fx/EffectSlotDsp.h"

#include "SubRate/Fx/BypassEffectDsp.h"
#include "SubRate/Fx/EffectAlgorithmManager.h"
#include "SubRate/Fx/EffectDspBase.h"
#include "SubRate/Fx/StereoPeaks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Calypter
{
namespace
{

alignas(64) const std::array<float, EffectSlotDsp::blockSamples> silence{};

// A frame covers 1/256 of the distance left to the target, so the gain approaches it without a
// definite end. The two thresholds below therefore end the fades; a full one takes about 3500
// frames, some 55 blocks of 64.
constexpr double fadeCoefficient = 1.0 / 256.0;
/** The float with bits 3F7FFFEF: a fade-in at or above it is complete. */
constexpr float fadeInEnd = 0.99999899f;
constexpr float fadeOutEnd = 0.000001f;

const EffectAlgorithmBase& algorithmAt(int32_t index)
{
    const EffectAlgorithmManager& manager = *EffectAlgorithmManager::getInstance();
    // getAlgorithm throws for a position outside the list, so such an index is replaced by 0
    // before the call.
    return manager.getAlgorithm(index >= 0 && index < manager.getNumAlgorithms() ? index : 0);
}

} // namespace

const EffectSlotDsp::State EffectSlotDsp::offState{"Off", &EffectSlotDsp::prepareOff, &EffectSlotDsp::copyThrough,
                                                   false};
const EffectSlotDsp::State EffectSlotDsp::clearState{"ClrDly", &EffectSlotDsp::prepareNothing,
                                                     &EffectSlotDsp::clearMemoryStep, false};
const EffectSlotDsp::State EffectSlotDsp::initState{"Init", &EffectSlotDsp::prepareInit, &EffectSlotDsp::initialiseDsp,
                                                    true};
const EffectSlotDsp::State EffectSlotDsp::dryToWetState{"DryToWet", &EffectSlotDsp::prepareRunning,
                                                        &EffectSlotDsp::fadeIn, true};
const EffectSlotDsp::State EffectSlotDsp::onState{"On", &EffectSlotDsp::prepareRunning, &EffectSlotDsp::runAlgorithm,
                                                  true};
// The parameters are not refreshed during the fade-out: the caller's record may already carry the
// block of another algorithm, so the old object goes on with the values mirrored last.
const EffectSlotDsp::State EffectSlotDsp::wetToDryState{"WetToDry", &EffectSlotDsp::prepareNothing,
                                                        &EffectSlotDsp::fadeOut, false};

const float* EffectSlotDsp::getSilentBlock()
{
    return silence.data();
}

void EffectSlotDsp::initialise(uint32_t* workingMemory, int32_t words, int32_t index)
{
    memory = workingMemory;
    memoryWords = words;
    slotIndex = index;
    inputPresent = true;
    mirrorLoaded = false;
    clearPointer = nullptr;
    clearRemaining = 0;
    crossFadeGain = 0.0;
    acknowledgedCounter.store(0, std::memory_order_relaxed);
    std::fill(inputPeaks, inputPeaks + 2, 0.0f);
    std::fill(outputPeaks, outputPeaks + 2, 0.0f);
    mirror = EffectSlotParams();
    mirror.setAlgorithm(0);
    posted.store(0, std::memory_order_relaxed);
    rackByte.store(EffectSlotParams::idleRack, std::memory_order_relaxed);
    state = &offState;
    bindAlgorithm(&algorithmAt(0), 0, nullptr);
}

void EffectSlotDsp::reset()
{
    rackByte.store(EffectSlotParams::idleRack, std::memory_order_relaxed);
    // State, fade gain and binding are left to applyPosted, so that they change at the start of a
    // process call and not in the middle of a block.
    posted.fetch_or(resetPosted, std::memory_order_release);
}

void EffectSlotDsp::activate(const EffectSlotParams& params)
{
    // One behind the caller's counter, so the change counts as open until process has settled: for
    // a counter of 7 this stores 6.
    acknowledgedCounter.store(params.changeCounter - 1, std::memory_order_release);
    posted.fetch_or(peaksPosted, std::memory_order_release);
    rackByte.store(params.rackByte, std::memory_order_release);
}

void EffectSlotDsp::applyPosted()
{
    // The exchange takes and clears the requests in one step, so one posted a moment later is kept
    // for the next call.
    const uint8_t requests = posted.exchange(0, std::memory_order_acq_rel);
    if ((requests & resetPosted) != 0)
    {
        state = &offState;
        crossFadeGain = 0.0;
        bindAlgorithm(&algorithmAt(0), 0, nullptr);
    }
    if ((requests & peaksPosted) != 0)
    {
        std::fill(inputPeaks, inputPeaks + 2, 0.0f);
        std::fill(outputPeaks, outputPeaks + 2, 0.0f);
    }
}

void EffectSlotDsp::bindAlgorithm(const EffectAlgorithmBase* algorithm, int32_t index, EffectDspBase* dspObject)
{
    algorithmState.algorithm = algorithm;
    algorithmState.algorithmIndex = index;
    algorithmState.dspObject = dspObject;
    // Worked out once per binding, which spares the audio path a dynamic_cast per block.
    boundCopies = dspObject == nullptr || dynamic_cast<BypassEffectDsp*>(dspObject) != nullptr;
    boundObject.store(dspObject, std::memory_order_release);
    // Without an object the published index is -1, which matches no algorithm, not even the bypass
    // at 0. It is stored after the object, so a reader that acquires the new index finds an object
    // at least as recent.
    boundIndex.store(dspObject != nullptr ? index : -1, std::memory_order_release);
}

void EffectSlotDsp::process(Context* context, const EffectSlotParams& params, const float* input, float* output)
{
    if (posted.load(std::memory_order_relaxed) != 0)
        applyPosted();
    // While bit 7 of the rack byte is set the block is just copied; state, peaks and acknowledged
    // counter stay as they are.
    if ((rackByte.load(std::memory_order_acquire) & 0x80) != 0)
    {
        std::memcpy(output, input, blockSamples * sizeof(float));
        return;
    }
    // This has to come before the mirror is refreshed: when the algorithm changes, prepareRunning
    // moves to WetToDry here, and the old algorithm's values survive in the mirror.
    state->prepare(*this, params);
    // The stamp limits copying the record to once per sub-rate frame, even when several blocks
    // share that frame.
    if (state->needsParams && (!mirrorLoaded || params.frameStamp != lastStamp))
    {
        mirror = params;
        lastStamp = params.frameStamp;
        mirrorLoaded = true;
    }
    // A copied block's output peaks are its input's: one pass for both.
    const bool copied = copiesInput();
    if (copied)
    {
        copyWithStereoPeaks(input, output, EffectSlotDsp::blockSamples, inputPeaks);
        outputPeaks[0] = inputPeaks[0];
        outputPeaks[1] = inputPeaks[1];
    }
    else
        state->process(*this, context, input, output);
    // A change is acknowledged in the settled state that fits the request. While memory is
    // cleared, the object initialised or a fade running, the counter stays behind.
    if ((state == &onState && params.on) || (state == &offState && !params.on))
        acknowledgedCounter.store(params.changeCounter, std::memory_order_release);
    if (!copied)
        findStereoPeaks(input, output, EffectSlotDsp::blockSamples, inputPeaks, outputPeaks);
}

// --- States -------------------------------------------------------------------------------

void EffectSlotDsp::prepareOff(EffectSlotDsp& dsp, const EffectSlotParams& params)
{
    if (params.on)
        dsp.startAlgorithm(params);
}

// Serves ClrDly and WetToDry, which finish their work whatever the parameters say; a request that
// changed meanwhile is noticed in Init or Off.
void EffectSlotDsp::prepareNothing(EffectSlotDsp&, const EffectSlotParams&)
{
}

void EffectSlotDsp::prepareInit(EffectSlotDsp& dsp, const EffectSlotParams& params)
{
    // The algorithm has not been heard yet, so a withdrawn or changed request returns to Off
    // without a fade.
    if (!params.on || params.algorithmIndex != dsp.algorithmState.algorithmIndex)
        dsp.stopAlgorithm();
}

void EffectSlotDsp::prepareRunning(EffectSlotDsp& dsp, const EffectSlotParams& params)
{
    // Another algorithm is handled like switching off: the old one fades out first, and prepareOff
    // starts the new one on a later block.
    if (!params.on || params.algorithmIndex != dsp.algorithmState.algorithmIndex)
        dsp.state = &wetToDryState;
}

void EffectSlotDsp::startAlgorithm(const EffectSlotParams& params)
{
    const int32_t index = params.algorithmIndex;
    // An index outside the registry, or an algorithm whose memory does not
    // fit, runs as the bypass; the requested index is kept.
    const EffectAlgorithmBase* algorithm = &algorithmAt(index);
    if (algorithm->getMemoryWords() > memoryWords)
        algorithm = &algorithmAt(0);
    // Has to precede constructDsp, which builds the new object in this same storage.
    if (algorithm->clearsDspStorage())
        std::memset(dspStorage, 0, sizeof(dspStorage));
    bindAlgorithm(algorithm, index, algorithm->constructDsp(dspStorage));

    int32_t n = algorithm->getMemoryWords();
    if (!algorithm->clearsMemory() || n <= 0)
    {
        state = &initState;
        return;
    }
    // Single words are cleared from the front until the pointer is 8-byte aligned, then from the
    // end until the count is a multiple of 4; clearMemoryStep does the rest. With 11 words
    // starting 4 bytes off alignment, one goes at the front and two at the end, which leaves 8.
    uint32_t* pointer = memory;
    while (n > 0 && (reinterpret_cast<uintptr_t>(pointer) & 7u) != 0)
    {
        *pointer++ = 0;
        --n;
    }
    while (n > 0 && (n & 3) != 0)
        pointer[--n] = 0;
    clearPointer = pointer;
    clearRemaining = n;
    state = n > 0 ? &clearState : &initState;
}

void EffectSlotDsp::stopAlgorithm()
{
    crossFadeGain = 0.0;
    state = &offState;
    bindAlgorithm(&algorithmAt(0), 0, nullptr);
}

void EffectSlotDsp::copyThrough(EffectSlotDsp& dsp, Context*, const float* input, float* output)
{
    std::memcpy(output, dsp.inputPresent ? input : silence.data(), blockSamples * sizeof(float));
}

void EffectSlotDsp::clearMemoryStep(EffectSlotDsp& dsp, Context* context, const float* input, float* output)
{
    copyThrough(dsp, context, input, output);
    // Clearing is spread over blocks so that a large memory does not burden a single audio call.
    // The input passes through meanwhile.
    const int32_t m = std::min(dsp.clearRemaining, clearWordsPerBlock);
    // Rounds up to a multiple of 4, so 6 would become 8. As startAlgorithm leaves such a multiple,
    // the last piece stays inside the memory as long as clearWordsPerBlock is one too.
    const int32_t rounded = (m + 3) & ~3;
    std::memset(dsp.clearPointer, 0, static_cast<size_t>(rounded) * sizeof(uint32_t));
    dsp.clearPointer += m;
    dsp.clearRemaining -= m;
    if (dsp.clearRemaining <= 0)
        dsp.state = &initState;
}

void EffectSlotDsp::initialiseDsp(EffectSlotDsp& dsp, Context* context, const float* input, float* output)
{
    copyThrough(dsp, context, input, output);
    if (EffectDspBase* object = dsp.algorithmState.dspObject)
    {
        // The gains are handed over before start, so that start can already use them.
        if (const EffectBaseAudioRateParams* block = dsp.mirror.audioRateParams)
        {
            object->wetGain = static_cast<double>(block->wetGain);
            object->dryGain = static_cast<double>(block->dryGain);
        }
        object->start(dsp);
    }
    // The fade begins at gain 0, the value that initialise, stopAlgorithm and a posted reset leave
    // behind.
    dsp.state = &dryToWetState;
}

void EffectSlotDsp::crossFade(const float* input, float* output, double target)
{
    // output already holds the algorithm's result and is mixed in place, so input must be a
    // different buffer that still holds the dry signal.
    const float* dry = inputPresent ? input : silence.data();
    double gain = crossFadeGain;
    for (int i = 0; i < blockSamples; i += 2)
    {
        gain = gain + (target - gain) * fadeCoefficient;
        const float g = static_cast<float>(gain);
        output[i] = dry[i] + g * (output[i] - dry[i]);
        output[i + 1] = dry[i + 1] + g * (output[i + 1] - dry[i + 1]);
    }
    crossFadeGain = gain;
}

void EffectSlotDsp::fadeIn(EffectSlotDsp& dsp, Context* context, const float* input, float* output)
{
    alignas(64) float ramped[blockSamples];
    // Works on a copy of the gain, so crossFade below starts from the same value and repeats the
    // same steps on the output. Ramping the input as well keeps a sudden step out of the
    // algorithm's filters and delays.
    double gain = dsp.crossFadeGain;
    for (int i = 0; i < blockSamples; i += 2)
    {
        gain = gain + (1.0 - gain) * fadeCoefficient;
        const float g = static_cast<float>(gain);
        ramped[i] = g * input[i];
        ramped[i + 1] = g * input[i + 1];
    }
    if (EffectDspBase* object = dsp.algorithmState.dspObject)
        object->process(context, dsp, ramped, output);
    else
        std::memcpy(output, ramped, sizeof(ramped));
    dsp.crossFade(input, output, 1.0);
    if (static_cast<float>(dsp.crossFadeGain) >= fadeInEnd)
    {
        dsp.state = &onState;
        // Set to exactly 1, so that a later fade-out starts from full gain.
        dsp.crossFadeGain = 1.0;
    }
}

void EffectSlotDsp::runAlgorithm(EffectSlotDsp& dsp, Context* context, const float* input, float* output)
{
    if (EffectDspBase* object = dsp.algorithmState.dspObject)
        object->process(context, dsp, input, output);
    else
        copyThrough(dsp, context, input, output);
}

void EffectSlotDsp::fadeOut(EffectSlotDsp& dsp, Context* context, const float* input, float* output)
{
    // The algorithm still gets the full input; the mix alone falls, starting from the gain reached
    // so far. A fade-in broken off at 0.4 thus falls from 0.4 without a jump.
    runAlgorithm(dsp, context, input, output);
    dsp.crossFade(input, output, 0.0);
    if (static_cast<float>(dsp.crossFadeGain) <= fadeOutEnd)
        dsp.stopAlgorithm();
}

} // namespace Calypter
