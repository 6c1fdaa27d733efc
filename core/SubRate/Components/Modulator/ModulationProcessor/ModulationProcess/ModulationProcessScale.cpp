/*
 * Multiplies the incoming value by a factor that a second modulation source controls. The base
 * class owns the source selector and both amounts; this class adds the formula and the mapping to
 * its own stored message. process keeps no state, so its block and lane mask arguments go unused.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

namespace Calypter
{

ModulationProcessScale::ModulationProcessScale(ServerObject* scopeObject)
    : ModulationProcessWithSource(scopeObject, "Scale", NamedDescriptors::modulationProcessScaleAmount())
{
}

FourFloats ModulationProcessScale::process(const FourFloats& input, const ModulationSourceData* data,
                                          ModulationProcessBaseSubRateParams&, const FourInts&)
{
    // The source is read once for all four lanes; each lane then uses its own value of it.
    const FourFloats values = readSource(source, data);
    FourFloats output;
    // With both amounts at their default of 10000 the factor is S + 1: a source at 0 passes the
    // input unchanged, and one at -1 silences it. With a source amount of 5000 and S = 1, an input
    // of 0.4 gives (0.5 + 1) x 0.4 = 0.6.
    for (size_t lane = 0; lane < 4; ++lane)
        output[lane] = (sourceGain() * values[lane] + inputGain()) * input[lane];
    return output;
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
