#pragma once

#include "Context/SynthLimits.h"
#include "Engine/EngineResources.h"
#include "Engine/LoadBalancer.h"
#include "Engine/QftManager.h"
#include "Object/EditResources.h"
#include "SubRate/Mixer/MixerResources.h"
#include "Thread/CycleStopwatch.h"
#include "Utility/AlignedAllocation.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Calypter
{

class BlockBarrier;
class Context;
class MixerThread;
class SoundingVoiceVector;
class SynthesisThread;

/** The audio blocks of a context. The audio driver calls processBlock once
    per block on its own thread (the audio callback thread). In
    multi-threaded mode the manager hands the rendering to its three
    "Synthesis" threads and its "Mixer" thread, which meet the callback
    thread at five barriers per block; otherwise it renders on the callback
    thread. It counts the callback's own cycles (rendering left out) and
    increments the context's block counter once per block.

    The callback thread and the audio threads allocate nothing after the
    first block and take no lock but the barriers. startThreads and
    stopThreads run on the callback thread, never during processBlock. The
    voice-vector operations run on the engine's processing path.
*/
class AudioThreadManager : public AlignedAllocation<AudioThreadManager>
{
public:
    static constexpr int numSynthesisThreads = SynthLimits::numSynthesisThreads;
    static constexpr int numMixerThreads = 1;
    static constexpr int mixerWorkList = 3;

    enum Barrier
    {
        /** The three synthesis threads, the mixer thread and the callback thread. */
        blockStartBarrier,
        /** The four audio threads. */
        workDoneBarrier,
        /** The synthesis threads. */
        phase1DoneBarrier,
        phase2DoneBarrier,
        /** All four audio threads and the callback thread. */
        blockEndBarrier,
        numBarriers
    };

    using WorkList = QftManager::WorkList;

    /** Makes the load balancer, the four work lists (room for twice the
        nominal maximum of performance tracks each) and the threads, not started. */
    AudioThreadManager(Context& context, bool multiThreaded);
    /** Stops the threads, then deletes them and the barriers. */
    ~AudioThreadManager();

    AudioThreadManager(const AudioThreadManager&) = delete;
    AudioThreadManager& operator=(const AudioThreadManager&) = delete;

    /** Makes the five barriers (5, 4, 3, 3 and 5 parties) where they do not exist. */
    void createBarriers();
    bool hasBarriers() const;
    /** Waits at one barrier; at once when it does not exist. */
    void waitAt(Barrier which);

    /** In multi-threaded mode, once: starts synthesis thread i with work list
        i and index i, then the mixer thread with work list 3 and index 0.
        Does nothing in single-threaded mode, while started, or before the
        barriers exist. The streaming thread starts in either mode. */
    void startThreads();
    /** Stops the streaming thread; then, when started: every audio thread's stop flag, one wait at the block
        start (the waiting threads pass it and see their flag), then each
        thread's stop. The caller takes the callback thread's place at the
        barrier, so it must not run while processBlock runs. */
    void stopThreads();
    bool areThreadsStarted() const { return started.load(); }
    /** True from startThreads to stopThreads, in either mode: the audio
        driver delivers blocks. */
    bool isRendering() const { return rendering.load(); }
    bool isMultiThreaded() const { return multiThreaded; }

    /** Records the calling thread as the audio callback thread (and as the
        audio thread of the context's edit FIFOs). */
    void registerAudioCallbackThread();
    uint32_t getAudioCallbackThreadId() const { return callbackThreadId.load(); }
    /** True while the threads run and the caller is the callback thread or
        one of the audio threads. */
    bool isAudioThread() const;
    /** True on the registered callback thread, whether or not the audio
        threads run, and on the audio threads. */
    bool isOnAudioSide() const;

    /** One audio block (callback thread). output1 and output2 receive the
        block's 64 frames; load and headroom are the driver's figures of the
        previous block. Multi-threaded mode renders on the audio threads once
        they are started, and on the callback thread until then. */
    void processBlock(float* output1, float* output2, float load, float headroom);

    /** The synthesis thread with the smallest load; the first on ties. */
    int leastLoadedSynthesisThread() const;
    /** The index of the smallest of three values; the first on ties. */
    static int indexOfSmallest(const int32_t values[numSynthesisThreads]);

    void assignVector(SoundingVoiceVector& vector, int threadIndex);
    void moveVector(SoundingVoiceVector& vector, int newThreadIndex, int oldThreadIndex);
    /** Removes the vector from its thread; rebalancing becomes pending. */
    void removeVector(SoundingVoiceVector& vector);
    /** Adds cost to the vector and its thread's load and re-sorts it;
        rebalancing becomes pending. */
    void addVectorCost(SoundingVoiceVector& vector, int32_t cost);

    LoadBalancer& getLoadBalancer() { return loadBalancer; }
    SynthesisThread& getSynthesisThread(int index) const { return *synthesisThreads[static_cast<size_t>(index)]; }
    MixerThread& getMixerThread() const { return *mixerThreads[0]; }
    /** The last step of a block's output, after the mix: the test signal
        generator of the engine's debug settings. On the thread that mixes. */
    void finishOutput();
    /** Work list 0-2 of the synthesis threads, 3 of the mixer thread. */
    const WorkList& getWorkList(int index) const { return workLists[static_cast<size_t>(index)]; }
    /** The callback's cycles of the last complete block, rendering left out. */
    uint32_t getCallbackCycles() const { return callbackCycles.load(); }

private:
    void beginMixerBlock(float* output1, float* output2);
    void finishBlock();
    void renderOnCallbackThread();

    Context& context;
    // Taken once: the audio side looks no role up per block or voice.
    const EngineResources& engineParts;
    const EditResources& editParts;
    const MixerResources& mixerParts;
    const bool multiThreaded;
    std::array<std::unique_ptr<BlockBarrier>, numBarriers> barriers;
    LoadBalancer loadBalancer;
    std::vector<std::unique_ptr<SynthesisThread>> synthesisThreads;
    std::vector<std::unique_ptr<MixerThread>> mixerThreads;
    std::atomic<uint32_t> callbackThreadId{0};
    QftManager::WorkLists workLists;
    std::atomic<bool> started{false};
    std::atomic<bool> rendering{false};
    CycleStopwatch stopwatch;
    std::atomic<uint32_t> callbackCycles{0};
};

} // namespace Calypter
