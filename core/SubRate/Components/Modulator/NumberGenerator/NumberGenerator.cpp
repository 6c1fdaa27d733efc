/*
 * Fills output 0 of a block either with the modulated "Value" for all four lanes or, with "Random"
 * on, with numbers that change only where a lane fires. A firing comes by two ways:
 * processSubRateBlock asks the trigger for crossings, and onTrigger serves voice starts and
 * retriggers. Both draw from the block's one seed, so its lanes share a single random sequence.
 */
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Modulation/ModulationDataReads.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

namespace Calypter
{

NumberGenerator::NumberGenerator(ServerObject* slot, int32_t tickDivider)
    : TypedStorableObjectBase("Number Generator", tickDivider, slot, false)
{
    addParameter(&value, "Value", &NamedDescriptors::numberGeneratorValue(), ParameterValue(int32_t(0)), 1);
    addParameter(&random, "Random", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    updateEnablement();
}

NumberGenerator::~NumberGenerator()
{
    // The parameters are members; the trigger goes with the base.
    const int first = indexOfChild(&value);
    // The base constructor appended the trigger before "Value", so removing from here to the end
    // leaves it in place for the base's destructor.
    if (first >= 0)
        removeChildren(first, getNumChildren() - first, false);
}

float NumberGenerator::draw(uint32_t& seed)
{
    // Unsigned arithmetic wraps modulo 2^32, so overflow is well defined here. A seed of 0 becomes
    // 907633515, which gives about 0.4227.
    seed = seed * 196314165u + 907633515u;
    // States from 2147483648 up turn negative: 3221225472 reads as -1073741824 and gives -0.5.
    return static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
}

// --- Model -------------------------------------------------------------------------------

void NumberGenerator::updateEnablement()
{
    const bool randomOn = random.isOn();
    value.setEnabled(!randomOn);
    getTrigger().setEnabled(randomOn);
}

void NumberGenerator::onParameterChanged(ServerObject* child)
{
    TypedStorableObjectBase::onParameterChanged(child);
    if (child == &random)
        updateEnablement();
}

void NumberGenerator::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(value, *message.mutable_value_percent());
    ParameterBase::getBoolValueInto(random, *message.mutable_random());
    getTrigger().writeToMessage(*message.mutable_trigger());
}

void NumberGenerator::readFromMessage(const Message& message)
{
    SaturatedStorageReads::setValueFromFloat(value, message.value_percent());
    ParameterBase::setValueFromBool(random, message.random());
    getTrigger().readFromMessage(message.trigger());
    // Called directly as well, because a "Random" that keeps its value sends no change
    // notification.
    updateEnablement();
}

void NumberGenerator::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    writeToMessage(*message.mutable_number_generator());
}

void NumberGenerator::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    readFromMessage(message.number_generator());
}

// --- Sub-rate ---------------------------------------------------------------------------------

void NumberGenerator::processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                                          const FourInts& laneMask)
{
    auto& lanes = static_cast<NumberGeneratorSubRateParams&>(block);
    auto& output = lanes.outputs[0];
    if (!random.isOn())
    {
        // The fixed value goes to all four lanes whatever laneMask says, and the trigger is not
        // asked.
        output.value = ModulationDataReads::modulatedValues(value, data);
        output.delta = FourFloats{};
        return;
    }
    const FourInts fired = getTrigger().detectCrossings(data, lanes, laneMask);
    for (size_t lane = 0; lane < 4; ++lane)
    {
        // A lane that did not fire keeps its number and takes no draw from the shared seed.
        if (fired[lane] == 0)
            continue;
        lanes.triggered[lane] = -1;
        output.value[lane] = draw(lanes.blockSeed);
        output.delta[lane] = 0.0f;
    }
}

void NumberGenerator::onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane)
{
    auto& lanes = static_cast<NumberGeneratorSubRateParams&>(block);
    const auto index = static_cast<size_t>(lane & 3);
    lanes.triggered[index] = -1;
    auto& output = lanes.outputs[0];
    // modulatedValues yields four lanes, of which only this one is taken. The fixed value leaves
    // the seed where it was.
    output.value[index] = random.isOn() ? draw(lanes.blockSeed) : ModulationDataReads::modulatedValues(value, data)[index];
    output.delta[index] = 0.0f;
}

} // namespace Calypter
