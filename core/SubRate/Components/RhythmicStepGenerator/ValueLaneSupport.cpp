/*
 * Answers the questions the value lanes share while a voice runs: rest steps, fixed sample pitch,
 * the played key, glide shaping and random draws. A null block or generator gets a neutral answer,
 * no rest and pitch applied, while the two draw functions take a reference and need a real block.
 */
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneSupport.h"

#include "Parameter/Modulation/VoiceVectorView.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

#include <cmath>

namespace Calypter
{
namespace ValueLaneSupport
{

bool isRestStep(const RhythmicStepGeneratorSubRateParams* block)
{
    return block != nullptr && block->owner != nullptr && block->owner->getTimingLane().isSoundingStepRest(block);
}

bool pitchLaneApplies(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    if (block == nullptr || block->owner == nullptr)
        return true;
    const RhythmicStepGeneratorLaneList& lanes = block->owner->getLaneList();
    for (int i = 0; i < lanes.getCachedSlotCount(); ++i)
    {
        // The first slot of the sample type decides alone; later sample slots are not asked.
        DynamicRhythmicStepGeneratorLane* slot = lanes.getCachedSlot(i);
        if (slot == nullptr || slot->getObjectType() != storedValueOf(ValueLaneType::sample))
            continue;
        RhythmicStepGeneratorLaneBase* sample = slot->getTypedObject();
        return sample == nullptr || sample->pitchLaneApplies(voices, voice, block);
    }
    return true;
}

int32_t noteOf(const VoiceVectorView* voices, int voice)
{
    return voices != nullptr ? voices->getLaneNote(voice) : 0;
}

int32_t glideCurve(int32_t laneSmoothing, int32_t stepTransition)
{
    // With lane smoothing 4 and step transition 2 the result is 2; a transition outside 1 to 3
    // ends as 0, no glide.
    const int32_t curve = laneSmoothing == 4 ? stepTransition : laneSmoothing;
    return curve >= 1 && curve <= 3 ? curve : 0;
}

float shapeProgress(int32_t curve, float t)
{
    switch (curve)
    {
    case 2: return t * t;
    // Halfway, at t = 0.5, this gives 0.75 where curve 2 gives 0.25.
    case 3: return 1.0f - (t - 1.0f) * (t - 1.0f);
    default: return t;
    }
}

float roundHalfAway(float x)
{
    return std::round(x);
}

float drawBipolar(RhythmicStepGeneratorSubRateParams& block)
{
    return block.drawRandom();
}

float drawUnipolar(RhythmicStepGeneratorSubRateParams& block)
{
    return (block.drawRandom() + 1.0f) * 0.5f;
}

} // namespace ValueLaneSupport
} // namespace Calypter
