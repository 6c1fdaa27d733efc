/*
 * Ties a pooled envelope to one played note. After assign, voices join through addVoice, and the
 * object goes back to the pool when neither a voice nor a pending note remains. A null performance
 * marks it as unassigned, in which case only the base class's bookkeeping runs.
 */
#include "Performance/VectorEG/PerformanceNoteVectorEG.h"

#include "Performance/Shared/PerformanceServices.h"
#include "Performance/VectorEG/VectorEGPool.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

namespace Calypter
{

PerformanceNoteVectorEG::PerformanceNoteVectorEG(VectorEGPool& owner, int32_t index) : pool(owner), poolIndex(index)
{
}

void PerformanceNoteVectorEG::assign(PerformanceSoundServices& owner, int32_t noteChannel, int32_t noteNumber,
                                     int32_t noteVelocity)
{
    clear();
    performance = &owner;
    channel = noteChannel;
    note = noteNumber;
    velocity = noteVelocity;
    releaseVelocity = 0;
    startPending = 0;
    released = 0;
}

void PerformanceNoteVectorEG::unassign()
{
    clear();
    performance = nullptr;
    startPending = 0;
    released = 0;
}

void PerformanceNoteVectorEG::addVoice(Voice& voice)
{
    PerformanceVectorEG::addVoice(voice);
    if (performance == nullptr)
        return;
    RhythmicStepGeneratorSubRateParams& block = pool.getNoteBlock(*this);
    // Only the activating call sets the flag; voices that join later leave the pending start as it
    // is.
    if (pool.activateNote(*this))
        startPending = 1;
    ClassicVectorEG& vectorEG = performance->getVectorEG();
    block.owner = &vectorEG;
    vectorEG.startVectorEGLane(nullptr, 0, block);
    // The base call above has already listed the new voice, so it gets its start values now
    // instead of waiting for a later write.
    writeWeights(block, vectorEG.getVolumeMode());
}

void PerformanceNoteVectorEG::removeVoice(Voice& voice)
{
    PerformanceVectorEG::removeVoice(voice);
    // The performance test keeps an envelope that is already unassigned from being freed again.
    if (performance != nullptr && isUnused())
        pool.freeNote(*this);
}

void PerformanceNoteVectorEG::dropPendingNote()
{
    PerformanceVectorEG::dropPendingNote();
    if (performance != nullptr && isUnused())
        pool.freeNote(*this);
}

} // namespace Calypter
