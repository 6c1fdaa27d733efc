/*
 * Turns the current step into a pitch offset for the voice, optionally scaled by the shape and
 * snapped to a scale. applyStep and tick differ only in how they find the step and when they run;
 * both pass it to applyPitch, which computes the offset from scratch and overwrites the old one,
 * so nothing builds up between calls. Pitches are handled as 16.16 fixed-point numbers held in a
 * float, and become semitones only in the final write.
 */
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLaneScales.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneSupport.h"

namespace Calypter
{

PitchLane::PitchLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : RhythmicStepGeneratorValueLane(name, laneIndex, loopRangeOnly)
{
    voicesInTurn = true;
    addParameter(&useShape, "Use Shape", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    // Without "Use Shape" the pitch changes only at step starts.
    tickWhileOn(&useShape);
    addParameter(&useScale, "Use Scale", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    addParameter(&baseKey, "Base Key", &NamedDescriptors::nonModulatableKeySignature(), ParameterValue(int32_t(0)), 1);
    addParameter(&scaleType, "Scale Type", &NamedDescriptors::pitchLaneScaleType(), ParameterValue(int32_t(0)), 1);
}

PitchLane::~PitchLane()
{
    removeChildren(0, getNumChildren(), false);
}

void PitchLane::writeToMessage(Message& message) const
{
    ParameterBase::getBoolValueInto(useShape, *message.mutable_use_shape());
    ParameterBase::getBoolValueInto(useScale, *message.mutable_use_scale());
    ParameterBase::getIntValueInto(baseKey, *message.mutable_base_key());
    ParameterBase::getIntValueInto(scaleType, *message.mutable_scale_type());
    writeSteps(message);
}

void PitchLane::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromBool(useShape, message.use_shape());
    // The protobuf getter returns the shared default instance when the lane message holds no pitch
    // lane. In that case, and for each scale field that is missing, the present setting is kept,
    // whereas "Use Shape" above is always overwritten.
    if (&message != &Message::default_instance())
    {
        if (message.has_use_scale())
            ParameterBase::setValueFromBool(useScale, message.use_scale());
        if (message.has_base_key())
            ParameterBase::setValueFromInt(baseKey, message.base_key());
        if (message.has_scale_type())
            ParameterBase::setValueFromInt(scaleType, message.scale_type());
    }
    readSteps(message);
}

void PitchLane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_pitch());
}

void PitchLane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    readFromMessage(message.pitch());
}

void PitchLane::applyPitch(const PitchStep& step, const VoiceVectorView* voices, int voice,
                           RhythmicStepGeneratorSubRateParams* block)
{
    // A voice without a pitch block has nowhere to put the offset, so the step is ignored.
    float* offset = block->lanes.pitchOffsetOf(voice);
    if (offset == nullptr)
        return;
    float pitch = static_cast<float>(step.pitchForVoice(voices, voice));
    // The shape comes before the snapping, so the shaped pitch is what lands on the scale. In the
    // other order the multiplication could pull it off again.
    if (useShape.isOn())
        pitch *= block->lanes.shapeValue[static_cast<size_t>(voice & 3)];
    // The sounding note counts too, because the scale applies to note plus offset. An offset of 2
    // semitones at shape 0.5 is 65536, or 1 semitone; with note 60, base key 0 and scale type 0
    // that is degree 1, whose correction of -1 brings the offset to 0.
    if (useScale.isOn())
        pitch = PitchLaneScales::snap(pitch, ValueLaneSupport::noteOf(voices, voice), baseKey.getStoredValue(),
                                      scaleType.getStoredValue());
    *offset = PitchLaneScales::semitonesOf(pitch);
}

void PitchLane::applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // Tested before the step is looked up, so a voice whose pitch this lane must not touch keeps
    // its present offset.
    if (!ValueLaneSupport::pitchLaneApplies(voices, voice, block))
        return;
    if (const PitchStep* step = appliedStep(voices, voice, block))
        applyPitch(*step, voices, voice, block);
}

void PitchLane::tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // The shape switch is tested here as well as in tickBlocks, because a direct call to tick does
    // not pass through that method.
    if (!useShape.isOn() || !ValueLaneSupport::pitchLaneApplies(voices, voice, block))
        return;
    if (const PitchStep* step = tickStep(voices, voice, block))
        applyPitch(*step, voices, voice, block);
}

void PitchLane::tickBlocks(const VoiceVectorView* const* voices, const int* lanes,
                           RhythmicStepGeneratorSubRateParams* const* blocks, int count)
{
    // Without "Use Shape" the pitch changes only at step starts: nothing per block.
    if (!useShape.isOn())
        return;
    // The three arrays run in parallel: entry k of each belongs to the same voice. Naming the
    // class in the call avoids a virtual dispatch per voice.
    for (int k = 0; k < count; ++k)
        PitchLane::tick(voices[k], lanes[k], blocks[k]);
}

// Reads only the step's "Transpose", without the shape or the scale snapping that applyPitch adds,
// and writes nothing to the pitch block itself.
float PitchLane::currentTransposeForVoice(const VoiceVectorView* voices, int voice,
                                          RhythmicStepGeneratorSubRateParams* block)
{
    const PitchStep* step = voiceStartStep(voices, voice, block);
    return step != nullptr
               ? static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step->getTranspose(), voices, voice))
               : 0.0f;
}

// Differs from currentTransposeForVoice only in the lookup: it asks for the applied step, as
// applyStep does, instead of the voice-start step.
float PitchLane::randomizedTransposeForVoice(const VoiceVectorView* voices, int voice,
                                             RhythmicStepGeneratorSubRateParams* block)
{
    const PitchStep* step = appliedStep(voices, voice, block);
    return step != nullptr
               ? static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step->getTranspose(), voices, voice))
               : 0.0f;
}

} // namespace Calypter
