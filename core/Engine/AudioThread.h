#pragma once

#include "Engine/BlockMean.h"
#include "Thread/CycleStopwatch.h"
#include "Thread/Thread.h"
#include "Utility/AlignedAllocation.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class AudioThreadManager;
class EditTransactionFifo;
class Context;
struct EditResources;
struct EngineResources;

/** One of the audio thread manager's rendering threads: it meets the other
    audio threads and the audio callback thread at the manager's barriers once
    per block, prepares the tracks of its work list, renders its part of the
    block and measures its cycles (barrier waits left out).

    Made and owned by the manager, one cache line apart from the others;
    started and stopped by it. After the first block the thread allocates
    nothing and takes no lock but the barriers.
*/
class AudioThread : public AlignedAllocation<AudioThread>, public Thread
{
public:
    static constexpr int threadPriority = 8;

    AudioThread(Context& context, AudioThreadManager& manager, const std::string& name);
    /** The manager stops the thread first (a waiting thread passes its
        barrier only with the manager's help). */
    ~AudioThread() override;

    /** Records the two indices and starts the thread at priority 8. */
    void startAudioThread(int workListIndex, int threadIndex);

    /** The manager's work list the thread prepares; -1 until started. */
    int getWorkListIndex() const { return workListIndex; }
    /** The index among the threads of its kind; -1 until started. */
    int getThreadIndex() const { return threadIndex; }
    /** The cycles of the thread's last block. Any thread. */
    uint32_t getLastCycles() const { return lastCycles.load(); }
    /** The mean it last reported. Any thread. */
    uint32_t getReportedCycles() const { return reportedCycles.load(); }

    /** The audio thread the caller runs on, or null. */
    static AudioThread* getCurrent();

protected:
    void run() override;
    /** The thread's own part of a block; may pause and resume the stopwatch
        around barrier waits. */
    virtual void renderBlock(CycleStopwatch& stopwatch) = 0;
    /** Hands on the thread's mean cycles of a block. */
    virtual void reportCycles(int32_t meanCycles);

    const EngineResources& engineParts;
    const EditResources& editParts;
    AudioThreadManager& manager;

private:
    int workListIndex = -1;
    int threadIndex = -1;
    /** The thread's edit FIFO, made before the thread runs (not owned). */
    EditTransactionFifo* editFifo = nullptr;
    BlockMean<4> cycleMean;
    std::atomic<uint32_t> lastCycles{0};
    std::atomic<uint32_t> reportedCycles{0};
};

} // namespace Calypter
