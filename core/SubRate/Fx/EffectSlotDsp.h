#pragma once

#include "SubRate/Fx/EffectSlotParams.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

class Context;
class EffectAlgorithmBase;
class EffectDspBase;

/** The audio side of one effect slot: turns one block of 64 interleaved
    stereo frames into one block of output per call, following its
    parameter record. A small state machine starts the record's algorithm
    ("Off" -> "ClrDly" while its working memory is cleared, 2048 words a
    block -> "Init"), fades it in ("DryToWet"), runs it ("On") and fades it
    out ("WetToDry") before it is dropped; cross-fades move 1/256 of the
    distance per frame in double precision. A slot whose rack byte has bit
    7 set passes its input through.

    Audio thread, one at a time, except: activate and reset (the sub-rate
    side, when an insert effect takes or gives back the slot) only post
    atomics that process applies; acknowledgedCounter is read by the
    sub-rate side. Allocates nothing. */
class EffectSlotDsp
{
public:
    static constexpr int blockFrames = 64;
    static constexpr int blockSamples = 2 * blockFrames;
    static constexpr int32_t memoryWordsPerSlot = 278528;
    static constexpr size_t dspStorageSize = 16128;
    static constexpr int32_t clearWordsPerBlock = 2048;

    /** One entry of the state table. */
    struct State
    {
        const char* name;
        void (*prepare)(EffectSlotDsp& dsp, const EffectSlotParams& params);
        void (*process)(EffectSlotDsp& dsp, Context* context, const float* input, float* output);
        bool needsParams;
    };

    /** The algorithm the slot runs: the index asked for (kept also when a
        too large algorithm runs as the bypass) and its DSP object. */
    struct AlgorithmState
    {
        const EffectAlgorithmBase* algorithm = nullptr;
        int32_t algorithmIndex = 0;
        EffectDspBase* dspObject = nullptr;
    };

    EffectSlotDsp() = default;
    EffectSlotDsp(const EffectSlotDsp&) = delete;
    EffectSlotDsp& operator=(const EffectSlotDsp&) = delete;

    /** Binds the working memory (not owned) and the slot index; then reset. */
    void initialise(uint32_t* memory, int32_t words, int32_t slotIndex);
    /** Idle: rack byte 255, "Off", gain 0, the bypass without a DSP object.
        Posted: applied by the next process call. */
    void reset();
    /** The slot was taken for params' rack: the rack byte is copied and the
        current change counter counts as not yet acknowledged; the peaks are
        cleared by the next process call. */
    void activate(const EffectSlotParams& params);
    /** One block; input and output distinct. */
    void process(Context* context, const EffectSlotParams& params, const float* input, float* output);

    const char* getStateName() const { return state->name; }
    double getCrossFadeGain() const { return crossFadeGain; }
    int32_t getAcknowledgedCounter() const { return acknowledgedCounter.load(std::memory_order_acquire); }
    uint8_t getRackByte() const { return rackByte.load(std::memory_order_relaxed); }
    int32_t getSlotIndex() const { return slotIndex; }
    bool isInputPresent() const { return inputPresent; }
    void setInputPresent(bool present) { inputPresent = present; }
    const AlgorithmState& getAlgorithmState() const { return algorithmState; }
    /** The bound DSP object's algorithm index, or -1 while none runs; any
        thread (read by the sub-rate side). */
    int32_t getBoundAlgorithmIndex() const { return boundIndex.load(std::memory_order_acquire); }
    /** The bound DSP object, or null; any thread. */
    EffectDspBase* getBoundDspObject() const { return boundObject.load(std::memory_order_acquire); }
    int32_t getClearRemaining() const { return clearRemaining; }
    float getInputPeakLeft() const { return inputPeaks[0]; }
    float getInputPeakRight() const { return inputPeaks[1]; }
    float getOutputPeakLeft() const { return outputPeaks[0]; }
    float getOutputPeakRight() const { return outputPeaks[1]; }
    const EffectSlotParams& getMirror() const { return mirror; }
    uint32_t* getMemory() const { return memory; }
    int32_t getMemoryWords() const { return memoryWords; }

    /** 64 silent stereo frames. */
    static const float* getSilentBlock();

private:
    static void prepareOff(EffectSlotDsp& dsp, const EffectSlotParams& params);
    static void prepareNothing(EffectSlotDsp& dsp, const EffectSlotParams& params);
    static void prepareInit(EffectSlotDsp& dsp, const EffectSlotParams& params);
    static void prepareRunning(EffectSlotDsp& dsp, const EffectSlotParams& params);
    static void copyThrough(EffectSlotDsp& dsp, Context* context, const float* input, float* output);
    static void clearMemoryStep(EffectSlotDsp& dsp, Context* context, const float* input, float* output);
    static void initialiseDsp(EffectSlotDsp& dsp, Context* context, const float* input, float* output);
    static void fadeIn(EffectSlotDsp& dsp, Context* context, const float* input, float* output);
    static void runAlgorithm(EffectSlotDsp& dsp, Context* context, const float* input, float* output);
    static void fadeOut(EffectSlotDsp& dsp, Context* context, const float* input, float* output);

    static const State offState;
    static const State clearState;
    static const State initState;
    static const State dryToWetState;
    static const State onState;
    static const State wetToDryState;

    void applyPosted();
    void startAlgorithm(const EffectSlotParams& params);
    void stopAlgorithm();
    void bindAlgorithm(const EffectAlgorithmBase* algorithm, int32_t index, EffectDspBase* dspObject);
    /** output = input + gain x (output - input) per frame, gain moving toward target. */
    void crossFade(const float* input, float* output, double target);
    /** The block's output is a copy of its present input: "Off", or "On"
        with the bypass (or no DSP object) bound. */
    bool copiesInput() const { return inputPresent && (state == &offState || (state == &onState && boundCopies)); }

    static constexpr uint8_t resetPosted = 1;
    static constexpr uint8_t peaksPosted = 2;

    uint32_t* memory = nullptr;
    int32_t memoryWords = 0;
    int32_t slotIndex = -1;
    bool inputPresent = true;
    std::atomic<uint8_t> rackByte{EffectSlotParams::idleRack};
    std::atomic<uint8_t> posted{0};
    int32_t lastStamp = 0;
    bool mirrorLoaded = false;
    AlgorithmState algorithmState;
    std::atomic<int32_t> boundIndex{-1};
    std::atomic<EffectDspBase*> boundObject{nullptr};
    /** The bound DSP object copies its input (the bypass, or none). */
    bool boundCopies = true;
    alignas(16) unsigned char dspStorage[dspStorageSize];
    const State* state = &offState;
    uint32_t* clearPointer = nullptr;
    int32_t clearRemaining = 0;
    double crossFadeGain = 0.0;
    std::atomic<int32_t> acknowledgedCounter{0};
    float inputPeaks[2] = {0.0f, 0.0f};
    float outputPeaks[2] = {0.0f, 0.0f};
    EffectSlotParams mirror;
};

} // namespace Calypter
