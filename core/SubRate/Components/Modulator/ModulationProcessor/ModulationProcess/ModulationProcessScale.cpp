#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

namespace Calypter
{

ModulationProcessScale::ModulationProcessScale(ServerObject* scopeObject)
{
    auto& amount = NamedDescriptors::modulationProcessScaleAmount();
    addParameter(&mainInputAmount, "Main Input Amount", &amount, ParameterValue(int32_t(10000)), 1);
    addSourceSelector(source, "Scale Source", scopeObject);
    addParameter(&sourceAmount, "Scale Source Amount", &amount, ParameterValue(int32_t(10000)), 1);
}

ModulationProcessScale::~ModulationProcessScale()
{
    removeChildren(0, getNumChildren(), false);
}

FourFloats ModulationProcessScale::process(const FourFloats& input, const ModulationSourceData* data,
                                          ModulationProcessBaseSubRateParams&, const FourInts&)
{
    const float inputGain = static_cast<float>(mainInputAmount.getStoredValue()) * 0.0001f;
    const float sourceGain = static_cast<float>(sourceAmount.getStoredValue()) * 0.0001f;
    const FourFloats values = readSource(source, data);
    FourFloats output;
    for (size_t lane = 0; lane < 4; ++lane)
        output[lane] = (sourceGain * values[lane] + inputGain) * input[lane];
    return output;
}

bool ModulationProcessScale::usesVoiceSources() const
{
    return isVoiceSourceId(source.getSourceId());
}

void ModulationProcessScale::writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const
{
    auto& own = *message.mutable_scale();
    own.set_main_input_amount_signed_percent(mainInputAmount.getValueForStorage().toFloat());
    source.writeToMessage(*own.mutable_scale_source());
    own.set_scale_source_amount_signed_percent(sourceAmount.getValueForStorage().toFloat());
}

void ModulationProcessScale::readFromMessage(const ZarvProtocolMessage::ModulationProcess& message)
{
    const auto& own = message.scale();
    SaturatedStorageReads::setValueFromStoredFloat(mainInputAmount, own.main_input_amount_signed_percent());
    source.readFromMessage(own.scale_source(), 0);
    SaturatedStorageReads::setValueFromStoredFloat(sourceAmount, own.scale_source_amount_signed_percent());
}

} // namespace Calypter
