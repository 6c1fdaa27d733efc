/*
 * Bends a modulation value along one of two curves, chosen by a mode parameter, with one signed
 * amount setting how far. process works only from the two parameters and its input. Storage holds
 * the amount in two forms, so reading has to settle the mode first and then pick the form to trust
 * for the amount.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.h"

#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

#include <cmath>

namespace Calypter
{

ModulationProcessShape::ModulationProcessShape()
{
    addParameter(&shape, "Shape", &NamedDescriptors::percentHundredthsSigned(), ParameterValue(int32_t(0)), 1);
    addParameter(&mode, "Mode", &NamedDescriptors::modulationProcessShapeMode(), ParameterValue(symmetric), 1);
}

ModulationProcessShape::~ModulationProcessShape()
{
    removeChildren(0, getNumChildren(), false);
}

FourFloats ModulationProcessShape::process(const FourFloats& input, const ModulationSourceData*,
                                           ModulationProcessBaseSubRateParams&, const FourInts&)
{
    const float s = static_cast<float>(shape.getStoredValue()) * 0.0001f;
    FourFloats output;
    if (mode.getStoredValue() == asymmetric)
    {
        // With s = 0.5, an input of 0 gives 0.25, while -1 and 1 stay put because the bracket is 0
        // there.
        const float half = s * 0.5f;
        for (size_t lane = 0; lane < 4; ++lane)
            output[lane] = (1.0f - input[lane] * input[lane]) * half + input[lane];
        return output;
    }
    const auto gain = static_cast<float>(1.0 + static_cast<double>(s));
    // The absolute value keeps the curve odd, so negative inputs mirror positive ones. With s = 1,
    // an input of 0.5 gives 2 x 0.5 - 0.5 x 0.5 = 0.75.
    for (size_t lane = 0; lane < 4; ++lane)
        output[lane] = gain * input[lane] - (s * input[lane]) * std::fabs(input[lane]);
    return output;
}

void ModulationProcessShape::writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const
{
    auto& own = *message.mutable_shape();
    const float percent = shape.getValueForStorage().toFloat();
    // The older form has the opposite sign in symmetric mode: +50 % is written as -50 there, and
    // as +50 in asymmetric mode. Reading must flip it in the same way.
    own.set_original_shape_signed_percent(mode.getStoredValue() == symmetric ? -percent : percent);
    own.set_mode(static_cast<ZarvProtocolMessage::ModulationProcessShape::Mode>(
        ParameterDescriptor::intOf(mode.getValueForStorage())));
    ParameterBase::getFloatValueInto(shape, *own.mutable_shape_signed_percent());
}

void ModulationProcessShape::readFromMessage(const ZarvProtocolMessage::ModulationProcess& message)
{
    const auto& own = message.shape();
    // Must come before the amount, since the sign of the older form depends on the mode just read.
    mode.setValueFromStorage(ParameterValue(static_cast<int32_t>(own.mode())));
    // An unset submessage reads as the shared default instance, which takes the older path, as
    // does a message without the parameter form.
    if (&own != &ZarvProtocolMessage::ModulationProcessShape::default_instance() && own.has_shape_signed_percent())
    {
        SaturatedStorageReads::setValueFromFloat(shape, own.shape_signed_percent());
        return;
    }
    const float stored = own.original_shape_signed_percent();
    resetParameter(shape, 0);
    SaturatedStorageReads::setValueFromStoredFloat(shape, mode.getStoredValue() == symmetric ? -stored : stored);
}

} // namespace Calypter
