/*
 * Drives each audio block from the driver's callback thread and keeps the rendering threads in
 * step with it. processBlock runs the engine, points the mixer at the driver's buffers, and then
 * either releases the audio threads and waits for them or renders every stage itself. Load
 * balancing follows once rendering is over. The barriers must exist before startThreads, since
 * without them the threads are not started and blocks are rendered on the callback thread. The
 * voice vector methods keep each vector's thread index and cost in line with the load lists of the
 * synthesis threads.
 */
#include "Engine/AudioThreadManager.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Engine/CpuInfo.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "Engine/MainOutputBase.h"
#include "Engine/MixerThread.h"
#include "Engine/StreamingManager.h"
#include "Engine/SynthesisThread.h"
#include "Engine/SystemCost.h"
#include "Engine/TestSignalGenerator.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "SubRate/Mixer/MixerDsp.h"
#include "SubRate/Mixer/MixerResources.h"
#include "Thread/Thread.h"

#include "Thread/BlockBarrier.h"

namespace Calypter
{
namespace
{

// In the order of the Barrier enum. Each count must equal the number of threads that wait there: 3
// synthesis + 1 mixer + 1 callback = 5 at the block's start and end, 3 + 1 = 4 once the tracks are
// prepared. With a count too high the waiting threads would never be released.
constexpr unsigned barrierParties[AudioThreadManager::numBarriers] = {5, 4, 3, 3, 5};

} // namespace

AudioThreadManager::AudioThreadManager(Context& owner, bool multi)
    : context(owner), engineParts(owner.get<EngineResources>()), editParts(owner.get<EditResources>()),
      mixerParts(owner.get<MixerResources>()), multiThreaded(multi), loadBalancer(owner)
{
    // Reserved here so that filling the lists on the callback thread needs no allocation up to
    // this size.
    const size_t room = 2 * static_cast<size_t>(SynthLimits::getNominalMaxPerformanceTracks());
    for (WorkList& list : workLists)
        list.reserve(room);
    for (int i = 0; i < numSynthesisThreads; ++i)
        synthesisThreads.push_back(std::make_unique<SynthesisThread>(context, *this));
    for (int i = 0; i < numMixerThreads; ++i)
        mixerThreads.push_back(std::make_unique<MixerThread>(context, *this));
}

AudioThreadManager::~AudioThreadManager()
{
    // The threads use the barriers and their own objects until they have ended, so they stop
    // before either is deleted.
    stopThreads();
    mixerThreads.clear();
    synthesisThreads.clear();
    for (auto& barrier : barriers)
        barrier.reset();
}

void AudioThreadManager::createBarriers()
{
    for (int i = 0; i < numBarriers; ++i)
        if (!barriers[static_cast<size_t>(i)])
            barriers[static_cast<size_t>(i)] = std::make_unique<BlockBarrier>(barrierParties[i]);
}

bool AudioThreadManager::hasBarriers() const
{
    for (const auto& barrier : barriers)
        if (!barrier)
            return false;
    return true;
}

void AudioThreadManager::waitAt(Barrier which)
{
    if (BlockBarrier* barrier = barriers[static_cast<size_t>(which)].get())
        barrier->wait();
}

void AudioThreadManager::startThreads()
{
    // Streams are filled in both modes.
    if (StreamingManager* streaming = engineParts.streamingManager)
        streaming->startStreaming();
    // Set ahead of the early return, so isRendering() also holds in single-threaded mode, where
    // started stays false.
    rendering.store(true);
    if (!multiThreaded || started.load() || !hasBarriers())
        return;
    for (int i = 0; i < numSynthesisThreads; ++i)
        synthesisThreads[static_cast<size_t>(i)]->startAudioThread(i, i);
    for (int i = 0; i < numMixerThreads; ++i)
        mixerThreads[static_cast<size_t>(i)]->startAudioThread(mixerWorkList + i, i);
    started.exchange(true);
}

void AudioThreadManager::stopThreads()
{
    if (StreamingManager* streaming = engineParts.streamingManager)
        streaming->stopStreaming();
    rendering.store(false);
    if (!started.load())
        return;
    // Every flag is set before the barrier opens. A thread that passed it without seeing its flag
    // would go on into a block and wait at the next barrier for threads that have already left
    // their loops.
    for (auto& thread : synthesisThreads)
        thread->requestStop();
    for (auto& thread : mixerThreads)
        thread->requestStop();
    // The threads wait at the block start; this wait lets them pass and see their flag.
    waitAt(blockStartBarrier);
    for (auto& thread : synthesisThreads)
        thread->stop(Thread::defaultStopWaitMs);
    for (auto& thread : mixerThreads)
        thread->stop(Thread::defaultStopWaitMs);
    started.exchange(false);
}

void AudioThreadManager::registerAudioCallbackThread()
{
    const uint32_t id = Thread::getCurrentThreadId();
    callbackThreadId.store(id);
    if (EditTransactionFifoSet* queues = editParts.editTransactionFifoSet)
        queues->setAudioThreadId(id);
}

bool AudioThreadManager::isOnAudioSide() const
{
    // The id is 0 until a callback thread registers, so 0 must not count as a match.
    const uint32_t callback = callbackThreadId.load();
    return (callback != 0 && callback == Thread::getCurrentThreadId()) || isAudioThread();
}

bool AudioThreadManager::isAudioThread() const
{
    if (!started.load())
        return false;
    const uint32_t self = Thread::getCurrentThreadId();
    if (self == callbackThreadId.load())
        return true;
    for (const auto& thread : synthesisThreads)
        if (thread->getThreadId() == self)
            return true;
    for (const auto& thread : mixerThreads)
        if (thread->getThreadId() == self)
            return true;
    return false;
}

void AudioThreadManager::processBlock(float* output1, float* output2, float load, float headroom)
{
    CpuInfo::getInstance();

    Engine* engine = engineParts.engine;
    // Read before the restart below: the stopwatch still holds the previous block's cycles, which
    // belong to the same block as the driver's load and headroom.
    const uint32_t previousCycles = stopwatch.getCycles();
    callbackCycles.store(previousCycles);
    if (SystemCost* cost = engine != nullptr ? engine->getSystemCost() : nullptr)
        cost->update(load, headroom, previousCycles);
    stopwatch.restart();

    if (engine != nullptr)
        engine->processBlock(load);
    beginMixerBlock(output1, output2);

    // Rendering is not counted in the callback's cycles.
    stopwatch.pause();
    if (multiThreaded && started.load())
    {
        // The lists are filled before the start barrier opens, so the audio threads can read them
        // without a lock while they render.
        if (QftManager* qft = engineParts.qftManager)
            qft->collectTrackWork(workLists);
        else
            for (WorkList& list : workLists)
                list.clear();
        // The first wait releases the four audio threads, the second returns when all of them have
        // finished. The callback thread takes no part in the three barriers between, and from here
        // on it can use the mixer and the lists alone again.
        waitAt(blockStartBarrier);
        waitAt(blockEndBarrier);
    }
    else
    {
        renderOnCallbackThread();
        finishOutput();
    }
    stopwatch.resume();

    if (StreamingManager* streaming = engineParts.streamingManager)
        streaming->wakeIfRequested();
    finishBlock();
    stopwatch.pause();

    // The request stays pending until assignPatchThreads() reports success, so a failed placement
    // is tried again after the next block. Both steps come after the end barrier, when no thread
    // is rendering the vectors that may change threads.
    if (loadBalancer.isFixedCostPlacementPending() && loadBalancer.assignPatchThreads())
        loadBalancer.clearFixedCostPlacementPending();
    if (loadBalancer.isRebalancePending())
    {
        loadBalancer.rebalance();
        loadBalancer.clearRebalancePending();
    }
    context.incrementBlockCounter();
}

void AudioThreadManager::renderOnCallbackThread()
{
    QftManager* qft = engineParts.qftManager;
    if (qft == nullptr)
        return;
    // Each loop completes its stage for all three indices before the next stage starts, so voices
    // of any index can rely on every patch rendered before them, and the mix comes after all of
    // it.
    qft->prepareTracks();
    for (int i = 0; i < numSynthesisThreads; ++i)
        qft->renderPatchesBeforeVoices(i);
    for (int i = 0; i < numSynthesisThreads; ++i)
        qft->renderVoices(i);
    for (int i = 0; i < numSynthesisThreads; ++i)
        qft->renderPatchesAfterVoices(i);
    qft->mixPerformances();
}

void AudioThreadManager::finishOutput()
{
    Engine* engine = engineParts.engine;
    if (engine == nullptr)
        return;
    if (MainOutputBase* output = engine->getMainOutput())
        output->processBlock(context, mixerParts.mixerDsp);
    if (TestSignalGenerator* generator = engine->getTestSignalGenerator())
        generator->process(mixerParts.mixerDsp);
}

void AudioThreadManager::beginMixerBlock(float* output1, float* output2)
{
    if (MixerDsp* mixer = mixerParts.mixerDsp)
    {
        mixer->setOutputs(output1, output2);
        mixer->beginBlock();
    }
}

void AudioThreadManager::finishBlock()
{
    if (QftManager* qft = engineParts.qftManager)
        qft->finishBlock();
    // The output pointers belong to the driver and were set for this block only, so the mixer
    // gives them up before processBlock returns.
    if (MixerDsp* mixer = mixerParts.mixerDsp)
        mixer->resetOutputs();
}

int AudioThreadManager::indexOfSmallest(const int32_t values[numSynthesisThreads])
{
    int smallest = 0;
    // The strict comparison keeps the earlier index on a tie: loads of 5, 3 and 3 give index 1.
    for (int i = 1; i < numSynthesisThreads; ++i)
        if (values[i] < values[smallest])
            smallest = i;
    return smallest;
}

int AudioThreadManager::leastLoadedSynthesisThread() const
{
    int32_t loads[numSynthesisThreads];
    for (int i = 0; i < numSynthesisThreads; ++i)
        loads[i] = synthesisThreads[static_cast<size_t>(i)]->getLoad();
    return indexOfSmallest(loads);
}

void AudioThreadManager::assignVector(SoundingVoiceVector& vector, int threadIndex)
{
    // Does not take the vector off another thread. For a vector that already has one, use
    // moveVector, or it would be listed twice.
    synthesisThreads[static_cast<size_t>(threadIndex)]->addVector(vector);
    vector.setThreadIndex(threadIndex);
}

void AudioThreadManager::moveVector(SoundingVoiceVector& vector, int newThreadIndex, int oldThreadIndex)
{
    synthesisThreads[static_cast<size_t>(oldThreadIndex)]->removeVector(vector);
    synthesisThreads[static_cast<size_t>(newThreadIndex)]->addVector(vector);
    vector.setThreadIndex(newThreadIndex);
}

void AudioThreadManager::removeVector(SoundingVoiceVector& vector)
{
    // A vector whose index is outside 0 to 2 is on no thread's list, so there is nothing to
    // remove, but a rebalance is still requested.
    const int32_t index = vector.getThreadIndex();
    if (index >= 0 && index < numSynthesisThreads)
        synthesisThreads[static_cast<size_t>(index)]->removeVector(vector);
    loadBalancer.setRebalancePending();
}

void AudioThreadManager::addVectorCost(SoundingVoiceVector& vector, int32_t cost)
{
    // cost is a difference, not a new total: a vector at 100 given 30 stands at 130 and its
    // thread's load rises by 30. The vector's own cost changes first because the sorted insertion
    // below has to see the new value.
    vector.setCost(vector.getCost() + cost);
    const int32_t index = vector.getThreadIndex();
    if (index >= 0 && index < numSynthesisThreads)
    {
        SynthesisThread& thread = *synthesisThreads[static_cast<size_t>(index)];
        thread.addToLoad(cost);
        thread.unlinkVector(vector);
        thread.insertVectorSorted(vector);
    }
    loadBalancer.setRebalancePending();
}

} // namespace Calypter
