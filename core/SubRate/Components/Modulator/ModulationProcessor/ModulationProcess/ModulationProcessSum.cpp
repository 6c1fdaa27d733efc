/*
 * Mixes the incoming value with a second modulation source, each weighted by its own signed
 * amount. The selector and both amounts come from the base class; this class supplies the formula
 * and the mapping to its own stored message. Nothing is kept between calls.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.h"

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

namespace Calypter
{

ModulationProcessSum::ModulationProcessSum(ServerObject* scopeObject)
    : ModulationProcessWithSource(scopeObject, "Sum", NamedDescriptors::modulationProcessSumAmount())
{
}

FourFloats ModulationProcessSum::process(const FourFloats& input, const ModulationSourceData* data,
                                          ModulationProcessBaseSubRateParams&, const FourInts&)
{
    // One read covers all four lanes, and it happens before the loop so that each lane can pick
    // its own value.
    const FourFloats values = readSource(source, data);
    FourFloats output;
    // With amounts of 10000 and 5000, an input of 0.25 and a source of 0.5 give 0.25 + 0.25 = 0.5.
    // The sum is not limited: two values of 1 at the default amounts give 2. A negative amount
    // subtracts its side.
    for (size_t lane = 0; lane < 4; ++lane)
        output[lane] = inputGain() * input[lane] + sourceGain() * values[lane];
    return output;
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
