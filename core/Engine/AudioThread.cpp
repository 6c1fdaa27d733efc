/*
 * Runs the block loop of one rendering thread. Each pass meets the manager's start barrier,
 * prepares the tracks of one work list, waits until the other audio threads have done theirs, and
 * then lets the subclass render. The stop flag is read only just after the start barrier, so
 * stopping a thread takes one more release of that barrier.
 */
#include "Engine/AudioThread.h"

#include "Context/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Tracks/DynamicTrack.h"

namespace Calypter
{
namespace
{
thread_local AudioThread* currentAudioThread = nullptr;
}

AudioThread::AudioThread(Context& owner, AudioThreadManager& threadManager, const std::string& name)
    : Thread(name), engineParts(owner.get<EngineResources>()), editParts(owner.get<EditResources>()),
      manager(threadManager)
{
}

AudioThread::~AudioThread() = default;

AudioThread* AudioThread::getCurrent()
{
    return currentAudioThread;
}

void AudioThread::startAudioThread(int workList, int index)
{
    workListIndex = workList;
    threadIndex = index;
    // The ring exists before the thread runs: its posts never allocate.
    if (editFifo == nullptr)
        if (EditTransactionFifoSet* queues = editParts.editTransactionFifoSet)
            editFifo = queues->createThreadFifo();
    start(threadPriority);
}

void AudioThread::reportCycles(int32_t meanCycles)
{
    reportedCycles.store(static_cast<uint32_t>(meanCycles));
}

void AudioThread::run()
{
    currentAudioThread = this;
    if (EditTransactionFifoSet* queues = editParts.editTransactionFifoSet)
        queues->adoptThreadFifo(editFifo);

    for (;;)
    {
        manager.waitAt(AudioThreadManager::blockStartBarrier);
        CycleStopwatch stopwatch;
        if (shouldStop())
            break;

        for (DynamicTrack* track : manager.getWorkList(workListIndex))
            track->processBlock();

        stopwatch.pause();
        manager.waitAt(AudioThreadManager::workDoneBarrier);
        stopwatch.resume();

        renderBlock(stopwatch);

        stopwatch.pause();
        const uint32_t cycles = stopwatch.getCycles();
        lastCycles.store(cycles);
        // A plain average for 16 blocks, then each block weighs 1/16: a mean of 1600 and a block
        // of 3200 give (1600 * 15 + 3200) >> 4 = 1700.
        cycleMean.add(cycles);
        manager.waitAt(AudioThreadManager::blockEndBarrier);
        // Past the barrier, so the callback thread does not wait for the report.
        reportCycles(static_cast<int32_t>(cycleMean.get()));
    }
    currentAudioThread = nullptr;
}

} // namespace Calypter
