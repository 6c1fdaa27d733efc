/*
 * Runs the life cycle of one voice vector's run-time block: binding it to a context, clearing it
 * for reuse and copying a voice from another block. Construction and destruction go through the
 * same reset, which hands held shuffle rows to the pool, if there is one, before it clears the
 * records naming them. Copying respects that ownership and takes over everything in a record but
 * its row number.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

#include "Context/Context.h"
#include "Context/ShufflePool.h"
#include "SubRate/Components/ComponentResources.h"

namespace Calypter
{

RhythmicStepGeneratorSubRateParams::RhythmicStepGeneratorSubRateParams()
{
    reset(nullptr);
}

RhythmicStepGeneratorSubRateParams::~RhythmicStepGeneratorSubRateParams()
{
    reset(context);
}

void RhythmicStepGeneratorSubRateParams::reset(Context* newContext)
{
    // The role is looked up only for a new context or on first use; another reset under the same
    // context skips it.
    if (newContext != context || components == nullptr)
        components = newContext != nullptr ? &newContext->get<ComponentResources>()
                                           : &Context::emptyRole<ComponentResources>();
    context = newContext;
    ShufflePool* pool = getShufflePool();
    for (SequenceControlState& record : records)
    {
        if (pool != nullptr && record.shuffleRow >= 0)
            pool->releaseRow(record.shuffleRow);
        record.clear();
    }
    started = 0;
    startFrame = 0;
    owner = nullptr;
    clockIndex = 0;
    clocks = context != nullptr ? context->getTempoClockReader() : nullptr;
    syncSource = nullptr;
    shuffleSource = nullptr;
    self = nullptr;
    timing.clear();
    lanes.clear();
    compiledLanes = CompiledLanes();
}

void RhythmicStepGeneratorSubRateParams::copyVoice(int voice, int sourceVoice,
                                                   const RhythmicStepGeneratorSubRateParams& other)
{
    copyLane(voice, sourceVoice, other);
    // Voice numbers wrap to the four lanes: voice 5 uses lane 1.
    triggered[static_cast<size_t>(voice & 3)] = other.triggered[static_cast<size_t>(sourceVoice & 3)];
    lastValue[static_cast<size_t>(voice & 3)] = other.lastValue[static_cast<size_t>(sourceVoice & 3)];
    lastNoteState[static_cast<size_t>(voice & 3)] = other.lastNoteState[static_cast<size_t>(sourceVoice & 3)];
    // What ties the block to its surroundings (context, components, compiledLanes,
    // waveSequenceBlock) is not taken over here.
    started = other.started;
    startFrame = other.startFrame;
    owner = other.owner;
    clockIndex = other.clockIndex;
    clocks = other.clocks;
    syncSource = other.syncSource;
    shuffleSource = other.shuffleSource;
    self = other.self;
    // A shuffle row belongs to one block: the copy keeps its own, so no row
    // is given back twice.
    for (size_t i = 0; i < records.size(); ++i)
    {
        const int32_t ownRow = records[i].shuffleRow;
        records[i] = other.records[i];
        records[i].shuffleRow = ownRow;
    }
    timing = other.timing;
    lanes.copyVoice(voice, sourceVoice, other.lanes);
}

float RhythmicStepGeneratorSubRateParams::drawRandom()
{
    // SequenceControl fills shuffle rows from this same seed.
    return ShufflePool::drawRandom(laneSeeds[0]);
}

} // namespace Calypter
