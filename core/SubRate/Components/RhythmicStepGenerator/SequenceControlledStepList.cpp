/*
 * Picks and moves the step of one lane for a voice, combining the play order of the sequence
 * control with a probability per step. The position lives in the control's record inside the
 * caller's block, so the functions here share state only through that record and the cached step
 * pointers. The first request after a record is cleared computes a start and marks it valid; later
 * moves go through the control's advance. Without a control or block, nothing is changed.
 */
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

#include "Object/ServerObject.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace
{

// The mask keeps the index within 0..7. The block is dereferenced unchecked, so callers test it
// for null first.
SequenceControlState& recordOf(RhythmicStepGeneratorSubRateParams* block, const SequenceControl& control)
{
    return block->records[static_cast<size_t>(control.getRecordIndex() & 7)];
}

} // namespace

bool SequenceControlledStepList::passesRoundedDraw(float u, int probability)
{
    // Maps u from -1..1 to about 0..9999.8, comparable with a percentage times 100. With u = 0 the
    // draw is 5000, which passes at probability 50 (limit 5000) but not at 49 (limit 4900).
    const float scaled = (u + 1.0f) * 4999.9f;
    // Half away from zero as lround; a float of this range plus 0.5 is exact in double.
    const long draw = scaled >= 0.0f && scaled < 1.0e7f ? static_cast<long>(static_cast<double>(scaled) + 0.5)
                                                        : std::lround(scaled);
    // Zero needs its own test: u = -1 gives draw 0, which would satisfy 0 <= 0.
    return probability != 0 && draw <= 100L * probability;
}

void SequenceControlledStepList::refreshStepCache()
{
    ServerObject* list = getStepList();
    const int count = list != nullptr ? std::min(list->getNumChildren(), maxCachedSteps) : 0;
    for (int i = 0; i < count; ++i)
        cachedSteps[static_cast<size_t>(i)].store(dynamic_cast<ServerObject*>(list->getChild(i)),
                                                  std::memory_order_release);
    // Stored after the pointers with release order, so a reader that acquires this count also sees
    // the entries below it.
    cachedCount.store(count, std::memory_order_release);
}

int SequenceControlledStepList::stepProbability(int step, const VoiceVectorView* voices, int voice)
{
    const ServerObject* object = getCachedStep(step);
    const IntParameter* probability = object != nullptr ? getProbabilityOf(*object) : nullptr;
    // A step without a probability parameter always counts as 100.
    if (probability == nullptr)
        return 100;
    if (voices == nullptr || !probability->isModulated())
        return probability->getStoredValue();
    return probability->getModulatedIntValues(voices)[static_cast<size_t>(voice & 3)];
}

int SequenceControlledStepList::stepForVoice(const VoiceVectorView* voices, int voice,
                                             RhythmicStepGeneratorSubRateParams* block)
{
    if (sequenceControl == nullptr || block == nullptr)
        return 0;
    SequenceControl& control = *sequenceControl;
    SequenceControlState& record = recordOf(block, control);
    if (record.valid)
        return record.step;
    // Set before any advance below, which works on the same record.
    record.repeatsLeft = control.repeatCount(voices, voice);
    int first = 0;
    int end = 0;
    const int start = control.currentStep(voices, voice, block, &record.shuffleRow, true, &first, &end);
    // Leaves the record invalid, so the next call tries again once steps exist.
    if (getStepCount() == 0)
        return start;
    const float u = block->drawRandom();
    int chosen = first;
    int result = start;
    // A start that fails its draw is replaced by moving on through the list.
    if (!passesProbability(u, stepProbability(start, voices, voice)))
    {
        chosen = advanceWithProbability(voices, voice, block);
        result = chosen;
    }
    const int solo = control.soloStep();
    if (solo != -1)
    {
        // Solo overrides the draw and is limited to the last step: solo 9 in a list of 4 gives 3.
        chosen = std::min(solo, control.stepCount() - 1);
        result = chosen;
    }
    record.step = chosen;
    record.inLoop = 0;
    // The loop stays enterable unless the voice already stands on the end step with no repeats
    // left.
    record.loopArmed = !(chosen == end && record.repeatsLeft == 0);
    record.valid = 1;
    return result;
}

int SequenceControlledStepList::advanceWithProbability(const VoiceVectorView* voices, int voice,
                                                       RhythmicStepGeneratorSubRateParams* block)
{
    if (sequenceControl == nullptr || block == nullptr)
        return 0;
    SequenceControl& control = *sequenceControl;
    SequenceControlState& record = recordOf(block, control);
    const int solo = control.soloStep();
    if (solo != -1)
    {
        record.step = std::min(solo, control.stepCount() - 1);
        return record.step;
    }
    int step = 0;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        step = control.advance(voices, voice, block, record, &record.shuffleRow);
        const int probability = stepProbability(step, voices, voice);
        // Uses up an attempt without drawing a random number. After three attempts the last step
        // reached is returned even if it failed.
        if (probability == 0)
            continue;
        if (passesProbability(block->drawRandom(), probability))
            break;
    }
    return step;
}

void SequenceControlledStepList::setVoiceStep(const VoiceVectorView* /*voices*/, int /*voice*/,
                                              RhythmicStepGeneratorSubRateParams* block, int step)
{
    if (sequenceControl == nullptr || block == nullptr || getStepCount() == 0)
        return;
    SequenceControlState& record = recordOf(block, *sequenceControl);
    const int end = sequenceControl->baseEndStep();
    record.step = std::min(step, end);
    // Landing on the end step, also by limiting (12 becomes 7 when the end is 7), rules out
    // entering the loop.
    if (record.step == end)
        record.loopArmed = 0;
}

void SequenceControlledStepList::restartVoice(const VoiceVectorView* voices, int voice,
                                              RhythmicStepGeneratorSubRateParams* block)
{
    if (sequenceControl == nullptr || block == nullptr)
        return;
    SequenceControlState& record = recordOf(block, *sequenceControl);
    record.step = sequenceControl->currentStep(voices, voice, block, nullptr, true);
    record.repeatsLeft = sequenceControl->repeatCount(voices, voice);
}

int SequenceControlledStepList::advanceVoice(const VoiceVectorView* voices, int voice,
                                             RhythmicStepGeneratorSubRateParams* block)
{
    if (sequenceControl == nullptr || block == nullptr)
        return 0;
    SequenceControlState& record = recordOf(block, *sequenceControl);
    // Moves exactly once, with neither the solo check nor the probability draws of
    // advanceWithProbability.
    return sequenceControl->advance(voices, voice, block, record, &record.shuffleRow);
}

} // namespace Calypter
