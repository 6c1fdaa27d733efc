/*
 * Tracks which voices follow an envelope run and how many linked notes still wait for theirs, and
 * copies the run's values to those voices. Each linkNote is balanced by one addVoice, by one
 * removeVoice of a voice that never sounded, or by one dropPendingNote.
 */
#include "Performance/VectorEG/PerformanceVectorEG.h"

#include "Context/SynthLimits.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Performance/VectorEG/VectorEGWeights.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

#include <algorithm>

namespace Calypter
{

PerformanceVectorEG::PerformanceVectorEG()
{
    voices.reserve(static_cast<size_t>(std::max(1, SynthLimits::getMaxNumVoices())));
}

PerformanceVectorEG::~PerformanceVectorEG() = default;

void PerformanceVectorEG::addVoice(Voice& voice)
{
    if (pendingCount > 0)
        --pendingCount;
    // The list has room for every voice: this never allocates.
    if (voices.size() < voices.capacity())
        voices.push_back(&voice);
}

void PerformanceVectorEG::removeVoice(Voice& voice)
{
    const auto found = std::find(voices.begin(), voices.end(), &voice);
    if (found != voices.end())
        voices.erase(found);
    // A voice that sounded gave up its pending note in addVoice. With two notes linked, one
    // starting leaves 1 pending; freeing the other before it sounds leaves 0.
    if (voice.getState() < Voice::stateSounding && pendingCount > 0)
        --pendingCount;
}

void PerformanceVectorEG::linkNote(VoiceNoteRecord& record)
{
    record.vectorEG = this;
    ++pendingCount;
}

void PerformanceVectorEG::dropPendingNote()
{
    if (pendingCount > 0)
        --pendingCount;
}

void PerformanceVectorEG::writeWeights(const RhythmicStepGeneratorSubRateParams& block, int32_t volumeMode) const
{
    if (voices.empty())
        return;
    // The weights depend on the block alone, so they are computed once and shared by the voices.
    const std::array<float, 4> weights = computeVectorEGWeights(block.outputs[0].value[0], block.outputs[2].value[0],
                                                                volumeMode);
    for (Voice* voice : voices)
    {
        VoiceModulationBlock& state = voice->getVector().getModulationBlock();
        // Voices in one vector share a modulation block, so each writes only its own lane and
        // leaves its neighbours' values alone.
        const auto lane = static_cast<size_t>(voice->getLane());
        for (size_t i = 0; i < 4; ++i)
        {
            state.vectorEgOutputs[i][lane] = block.outputs[i].value[0];
            state.vectorEgWeights[i][lane] = weights[i];
        }
    }
}

void PerformanceVectorEG::clear()
{
    // Clearing keeps the vector's capacity, so later addVoice calls still need no allocation.
    voices.clear();
    pendingCount = 0;
}

} // namespace Calypter
