#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

#include "Context/Context.h"
#include "Context/ShufflePool.h"

namespace Calypter
{

RhythmicStepGeneratorSubRateParams::RhythmicStepGeneratorSubRateParams(uint32_t seed)
{
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = seed + static_cast<uint32_t>(i) * 0x9e3779b9u;
    reset(nullptr);
}

void RhythmicStepGeneratorSubRateParams::reset(Context* newContext)
{
    context = newContext;
    ShufflePool* pool = context != nullptr ? context->getShufflePool() : nullptr;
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
    clocks = nullptr;
    syncSource = nullptr;
    shuffleSource = nullptr;
    self = nullptr;
    timing.clear();
}

void RhythmicStepGeneratorSubRateParams::copyVoice(int voice, int sourceVoice,
                                                   const RhythmicStepGeneratorSubRateParams& other)
{
    laneMask[static_cast<size_t>(voice & 3)] = other.laneMask[static_cast<size_t>(sourceVoice & 3)];
    triggered[static_cast<size_t>(voice & 3)] = other.triggered[static_cast<size_t>(sourceVoice & 3)];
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
}

float RhythmicStepGeneratorSubRateParams::drawRandom()
{
    random[0] = random[0] * 196314165u + 907633515u;
    return static_cast<float>(static_cast<int32_t>(random[0])) * (1.0f / 2147483648.0f);
}

} // namespace Calypter
