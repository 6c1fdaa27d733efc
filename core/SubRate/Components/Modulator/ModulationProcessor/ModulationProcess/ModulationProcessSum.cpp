#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.h"

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

namespace Calypter
{

ModulationProcessSum::ModulationProcessSum(ServerObject* scopeObject)
{
    auto& amount = NamedDescriptors::modulationProcessSumAmount();
    addParameter(&mainInputAmount, "Main Input Amount", &amount, ParameterValue(int32_t(10000)), 1);
    addSourceSelector(source, "Sum Source", scopeObject);
    addParameter(&sourceAmount, "Sum Source Amount", &amount, ParameterValue(int32_t(10000)), 1);
}

ModulationProcessSum::~ModulationProcessSum()
{
    removeChildren(0, getNumChildren(), false);
}

FourFloats ModulationProcessSum::process(const FourFloats& input, const ModulationSourceData* data,
                                          ModulationProcessBaseSubRateParams&, const FourInts&)
{
    const float inputGain = static_cast<float>(mainInputAmount.getStoredValue()) * 0.0001f;
    const float sourceGain = static_cast<float>(sourceAmount.getStoredValue()) * 0.0001f;
    const FourFloats values = readSource(source, data);
    FourFloats output;
    for (size_t lane = 0; lane < 4; ++lane)
        output[lane] = inputGain * input[lane] + sourceGain * values[lane];
    return output;
}

bool ModulationProcessSum::usesVoiceSources() const
{
    return isVoiceSourceId(source.getSourceId());
}

void ModulationProcessSum::writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const
{
    auto& own = *message.mutable_sum();
    own.set_main_input_amount_signed_percent(mainInputAmount.getValueForStorage().toFloat());
    source.writeToMessage(*own.mutable_sum_source());
    own.set_sum_source_amount_signed_percent(sourceAmount.getValueForStorage().toFloat());
}

void ModulationProcessSum::readFromMessage(const ZarvProtocolMessage::ModulationProcess& message)
{
    const auto& own = message.sum();
    SaturatedStorageReads::setValueFromStoredFloat(mainInputAmount, own.main_input_amount_signed_percent());
    source.readFromMessage(own.sum_source(), 0);
    SaturatedStorageReads::setValueFromStoredFloat(sourceAmount, own.sum_source_amount_signed_percent());
}

} // namespace Calypter
