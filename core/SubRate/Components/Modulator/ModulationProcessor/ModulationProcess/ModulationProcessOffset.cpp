/*
 * Applies a gain and a constant shift to four lanes of a modulation value at a time, and keeps
 * nothing between calls. Two integer parameters hold both amounts; process turns them into factors
 * on each call, so an edit takes effect at the next one. The message methods carry the same two
 * amounts to and from storage.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"

#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

namespace Calypter
{

ModulationProcessOffset::ModulationProcessOffset()
{
    addParameter(&level, "Level", &NamedDescriptors::modulationProcessOffsetLevel(), ParameterValue(int32_t(10000)), 1);
    addParameter(&offset, "Offset", &NamedDescriptors::modulationProcessOffsetOffset(), ParameterValue(int32_t(0)), 1);
}

ModulationProcessOffset::~ModulationProcessOffset()
{
    // The parameters are members, destroyed after this body, so they leave the child list while
    // they still exist.
    removeChildren(0, getNumChildren(), false);
}

FourFloats ModulationProcessOffset::process(const FourFloats& input, const ModulationSourceData*,
                                            ModulationProcessBaseSubRateParams&, const FourInts&)
{
    // Stored values count hundredths of a percent: 5000 gives 0.5. With "Offset" at 2500, an input
    // of 0.4 becomes 0.5 x 0.4 + 0.25 = 0.45; the result is not limited.
    const float gain = static_cast<float>(level.getStoredValue()) * 0.0001f;
    const float shift = static_cast<float>(offset.getStoredValue()) * 0.0001f;
    FourFloats output;
    for (size_t lane = 0; lane < 4; ++lane)
        output[lane] = gain * input[lane] + shift;
    return output;
}

void ModulationProcessOffset::writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const
{
    auto& own = *message.mutable_offset();
    own.set_level_signed_percent(level.getValueForStorage().toFloat());
    own.set_offset_signed_percent(offset.getValueForStorage().toFloat());
}

void ModulationProcessOffset::readFromMessage(const ZarvProtocolMessage::ModulationProcess& message)
{
    const auto& own = message.offset();
    SaturatedStorageReads::setValueFromStoredFloat(level, own.level_signed_percent());
    SaturatedStorageReads::setValueFromStoredFloat(offset, own.offset_signed_percent());
}

} // namespace Calypter
