/*
 * Renders one thread's share of a block and keeps the list of voice vectors assigned to that
 * thread. The list is linked through nodes inside the vectors, so adding and removing allocate
 * nothing, and it runs from the lowest cost to the highest. The thread's load is the sum of the
 * costs added. Rendering goes through three phases with a barrier between each, and the time spent
 * waiting is left out of the measured cycles.
 */
#include "Engine/SynthesisThread.h"

#include "Context/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "Engine/SystemMeters.h"
#include "Performance/Programs/SoundingVoiceVector.h"

namespace Calypter
{

SynthesisThread::SynthesisThread(Context& owner, AudioThreadManager& threadManager)
    : AudioThread(owner, threadManager, "Synthesis")
{
}

// The vector goes before the first one that costs at least as much: 20 added to 10, 20, 30 lands
// ahead of the old 20. Its node is overwritten, so it must not be in any list yet. The load is
// left alone.
void SynthesisThread::insertVectorSorted(SoundingVoiceVector& vector)
{
    SoundingVoiceVector::ListNode& node = vector.getNode(SoundingVoiceVector::synthesisThreadNode);
    node.list = this;
    SoundingVoiceVector* before = head;
    while (before != nullptr && before->getCost() < vector.getCost())
        before = before->getNode(SoundingVoiceVector::synthesisThreadNode).next;

    // Nothing costs as much, or the list is empty: the vector becomes the tail, and also the head
    // if there was no tail.
    if (before == nullptr)
    {
        node.previous = tail;
        node.next = nullptr;
        if (tail != nullptr)
            tail->getNode(SoundingVoiceVector::synthesisThreadNode).next = &vector;
        else
            head = &vector;
        tail = &vector;
    }
    else
    {
        SoundingVoiceVector::ListNode& beforeNode = before->getNode(SoundingVoiceVector::synthesisThreadNode);
        node.next = before;
        node.previous = beforeNode.previous;
        if (beforeNode.previous != nullptr)
            beforeNode.previous->getNode(SoundingVoiceVector::synthesisThreadNode).next = &vector;
        else
            head = &vector;
        beforeNode.previous = &vector;
    }
    ++count;
}

void SynthesisThread::unlinkVector(SoundingVoiceVector& vector)
{
    SoundingVoiceVector::ListNode& node = vector.getNode(SoundingVoiceVector::synthesisThreadNode);
    // The node names its owner, so a vector of another thread or of none is left untouched.
    if (node.list != this)
        return;
    if (node.previous != nullptr)
        node.previous->getNode(SoundingVoiceVector::synthesisThreadNode).next = node.next;
    else
        head = node.next;
    if (node.next != nullptr)
        node.next->getNode(SoundingVoiceVector::synthesisThreadNode).previous = node.previous;
    else
        tail = node.previous;
    node.clear();
    --count;
}

void SynthesisThread::addVector(SoundingVoiceVector& vector)
{
    insertVectorSorted(vector);
    load += vector.getCost();
}

void SynthesisThread::removeVector(SoundingVoiceVector& vector)
{
    // Checked here as well because unlinkVector does not tell whether it removed anything, and the
    // load must drop only if it did.
    if (vector.getNode(SoundingVoiceVector::synthesisThreadNode).list != this)
        return;
    unlinkVector(vector);
    // The cost must be the same as when the vector was added, or the load no longer matches the
    // list.
    load -= vector.getCost();
}

void SynthesisThread::renderBlock(CycleStopwatch& stopwatch)
{
    QftManager* qft = engineParts.qftManager;
    const int index = getThreadIndex();
    if (qft != nullptr)
        qft->renderPatchesBeforeVoices(index);
    stopwatch.pause();
    // The waits stand outside the null checks, so this thread arrives at both barriers even
    // without a QftManager.
    manager.waitAt(AudioThreadManager::phase1DoneBarrier);
    stopwatch.resume();
    if (qft != nullptr)
        qft->renderVoices(index);
    stopwatch.pause();
    manager.waitAt(AudioThreadManager::phase2DoneBarrier);
    stopwatch.resume();
    if (qft != nullptr)
        qft->renderPatchesAfterVoices(index);
}

void SynthesisThread::reportCycles(int32_t meanCycles)
{
    AudioThread::reportCycles(meanCycles);
    const int index = getThreadIndex();
    // The index is checked against the number of meters before it selects one.
    if (SystemMeters* meters = engineParts.systemMeters;
        meters != nullptr && index >= 0 && index < SystemMeters::numSynthesisThreads)
        meters->getSynthesisThreadUsage(index).keepLargerPending(meanCycles);
}

} // namespace Calypter
