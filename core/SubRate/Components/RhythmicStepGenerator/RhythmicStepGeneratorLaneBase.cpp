/*
 * Routes a lane's per-voice step operations to the step list that a derived lane supplies, and
 * follows each with the applyStep hook so that the lane's outputs match the step just chosen.
 * Starting a voice goes to the owned sequence control instead and does not reach the hook from
 * here. Both parts may be absent, and every path checks for that before using them.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneBase.h"

#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"

#include <utility>

namespace Calypter
{

RhythmicStepGeneratorLaneBase::RhythmicStepGeneratorLaneBase(const std::string& name,
                                                             std::unique_ptr<SequenceControl> control)
    : ServerObject(name), sequenceControl(std::move(control))
{
}

RhythmicStepGeneratorLaneBase::~RhythmicStepGeneratorLaneBase()
{
    // Derived lanes have already destroyed their own members at this point, so the control
    // outlives whatever they owned.
    sequenceControl.reset();
}

SequenceControlledStepList* RhythmicStepGeneratorLaneBase::getStepListForVoice(const VoiceVectorView* voices,
                                                                               int /*voice*/)
{
    // The voices are stored in the list before it is handed out, so every operation run through
    // askStepList finds them already remembered.
    SequenceControlledStepList* list = getStepList();
    if (list != nullptr)
        list->rememberVoices(voices);
    return list;
}

void RhythmicStepGeneratorLaneBase::nextStepForVoice(const VoiceVectorView* voices, int voice,
                                                     RhythmicStepGeneratorSubRateParams* block)
{
    if (sequenceControl != nullptr)
        sequenceControl->nextStepForVoice(voices, voice, block);
}

// The operation runs first because applyStep must see the voice's new position. The answer is the
// operation's own result, taken before the hook runs. Without a list the hook is skipped too.
template <class Operation>
int RhythmicStepGeneratorLaneBase::askStepList(const VoiceVectorView* voices, int voice,
                                               RhythmicStepGeneratorSubRateParams* block, Operation operation)
{
    SequenceControlledStepList* list = getStepListForVoice(voices, voice);
    if (list == nullptr)
        return -1;
    const int step = operation(*list);
    applyStep(voices, voice, block);
    return step;
}

int RhythmicStepGeneratorLaneBase::currentStepForVoice(const VoiceVectorView* voices, int voice,
                                                       RhythmicStepGeneratorSubRateParams* block)
{
    // Asking for the step also runs applyStep, even if the voice has not moved; startSequence
    // relies on this to set up the first step's output.
    return askStepList(voices, voice, block, [&](SequenceControlledStepList& list) {
        return list.stepForVoice(voices, voice, block);
    });
}

int RhythmicStepGeneratorLaneBase::advanceVoiceWithProbability(const VoiceVectorView* voices, int voice,
                                                               RhythmicStepGeneratorSubRateParams* block)
{
    return askStepList(voices, voice, block, [&](SequenceControlledStepList& list) {
        return list.advanceWithProbability(voices, voice, block);
    });
}

void RhythmicStepGeneratorLaneBase::setVoiceStep(const VoiceVectorView* voices, int voice,
                                                 RhythmicStepGeneratorSubRateParams* block, int step)
{
    // The lambda returns the step only because askStepList needs an int; the result is dropped
    // here, as is the 0 in restartVoice.
    askStepList(voices, voice, block, [&](SequenceControlledStepList& list) {
        list.setVoiceStep(voices, voice, block, step);
        return step;
    });
}

void RhythmicStepGeneratorLaneBase::restartVoice(const VoiceVectorView* voices, int voice,
                                                 RhythmicStepGeneratorSubRateParams* block)
{
    askStepList(voices, voice, block, [&](SequenceControlledStepList& list) {
        list.restartVoice(voices, voice, block);
        return 0;
    });
}

void RhythmicStepGeneratorLaneBase::requestRestart(int value)
{
    // The two requests are independent: a lane with only a control or only a list still handles
    // its half, and value reaches the list alone.
    if (SequenceControl* control = getSequenceControl())
        control->requestSharedRestart();
    if (SequenceControlledStepList* list = getStepList())
        list->setMark(value);
}

void RhythmicStepGeneratorLaneBase::tickVoices(const VoiceVectorView* voices, const int* voiceLanes,
                                               const TimingLaneState::LaneView* views, int count,
                                               RhythmicStepGeneratorSubRateParams* block)
{
    for (int k = 0; k < count; ++k)
    {
        // The block shows one timing view at a time, so it must be switched before each tick or
        // the voice would read its predecessor's timing. Views are indexed by k, not by voice
        // lane: with voiceLanes 1 and 3, lane 3 uses views[1].
        block->timing.showLaneView(views[k]);
        tick(voices, voiceLanes[k], block);
    }
}

} // namespace Calypter
