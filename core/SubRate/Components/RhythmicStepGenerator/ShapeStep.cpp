/*
 * Holds the five values of a shape step and moves them to and from the stored message, together
 * with the probability that comes from the step base. The constructor and recallDefaultSettings
 * spell out the same built-in values, so a changed default has to be changed in both.
 */
#include "SubRate/Components/RhythmicStepGenerator/ShapeStep.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

namespace Calypter
{

ShapeStep::ShapeStep(const std::string& name) : StorableServerObject(name)
{
    // Offset and level count in hundredths: level 100 is the factor 1 and offset 0 adds nothing,
    // so a new step plays its curve unaltered.
    addParameter(&shape, "Shape", &NamedDescriptors::shapeStepShape(), ParameterValue(int32_t(0)), 1);
    addParameter(&offset, "Offset", &NamedDescriptors::shapeOffset(), ParameterValue(int32_t(0)), 1);
    addParameter(&level, "Level", &NamedDescriptors::shapeLevel(), ParameterValue(int32_t(100)), 1);
    addParameter(&startPhase, "Start Phase", &NamedDescriptors::shapeStepPhase(), ParameterValue(int32_t(0)), 1);
    addParameter(&scaleByGate, "Scale by Gate", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(1)), 1);
}

ShapeStep::~ShapeStep() = default;

void ShapeStep::writeToMessage(Message& message) const
{
    ParameterBase::getIntValueInto(shape, *message.mutable_shape());
    ParameterBase::getFloatValueInto(offset, *message.mutable_offset());
    ParameterBase::getFloatValueInto(level, *message.mutable_level());
    ParameterBase::getFloatValueInto(startPhase, *message.mutable_start_phase_degrees());
    // The mutable accessors mark their fields as present, so a message written here passes both
    // has_ tests in readFromMessage.
    ParameterBase::getFloatValueInto(getProbability(), *message.mutable_probability_unsigned_percent());
    ParameterBase::getBoolValueInto(scaleByGate, *message.mutable_scale_by_gate());
}

void ShapeStep::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromInt(shape, message.shape());
    ParameterBase::setValueFromFloat(offset, message.offset());
    ParameterBase::setValueFromFloat(level, message.level());
    ParameterBase::setValueFromFloat(startPhase, message.start_phase_degrees());
    // The default instance has no field present, so probability and "Scale by Gate" keep their
    // current values, as they do for any message that lacks them.
    if (&message == &Message::default_instance())
        return;
    if (message.has_probability_unsigned_percent())
        ParameterBase::setValueFromFloat(getProbability(), message.probability_unsigned_percent());
    if (message.has_scale_by_gate())
        ParameterBase::setValueFromBool(scaleByGate, message.scale_by_gate());
}

bool ShapeStep::recallDefaultSettings()
{
    // A stored default wins; the built-in values are set only when the base class reports none.
    if (ServerObject::recallDefaultSettings())
        return true;
    setDirect(shape, 0);
    resetWithoutModulations(offset, 0);
    resetWithoutModulations(level, 100);
    resetWithoutModulations(startPhase, 0);
    setDirect(scaleByGate, 1);
    // The probability lives in the step base but is reset with the rest. At 100 the step passes
    // the probability test for any draw up to 1.
    resetWithoutModulations(getProbability(), 100);
    return true;
}

} // namespace Calypter
