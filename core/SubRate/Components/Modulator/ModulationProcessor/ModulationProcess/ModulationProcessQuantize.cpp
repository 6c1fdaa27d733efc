/*
 * Rounds each of four lanes to one of a fixed number of evenly spaced levels between -1 and 1.
 * process reads the step count once and hands every lane to the static quantize, which needs no
 * object and guards its own input range.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.h"

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

ModulationProcessQuantize::ModulationProcessQuantize()
{
    addParameter(&steps, "Steps", &NamedDescriptors::modulationProcessQuantizeSteps(), ParameterValue(int32_t(2)), 1);
}

ModulationProcessQuantize::~ModulationProcessQuantize()
{
    removeChildren(0, getNumChildren(), false);
}

float ModulationProcessQuantize::quantize(float input, int32_t count)
{
    // At least 1, which keeps the division below defined and the clamp bounds in order.
    const int32_t n = std::max(count, 1);
    const float scaled = input * static_cast<float>(n + 1);
    int32_t q = 0;
    // Casting a float outside the int32_t range is undefined, so both ends are caught first;
    // 2147483648 is the first float too large. NaN fails both comparisons and leaves q at 0.
    if (scaled >= 2147483648.0f)
        q = 2147483647;
    else if (scaled <= -2147483648.0f)
        q = -2147483647 - 1;
    else if (!std::isnan(scaled))
        q = static_cast<int32_t>(scaled);
    // With n = 4, an input of 0.5 scales to 2.5, truncates to 2 and gives 0.5. An input of 1
    // scales to 5, which this limit brings back to 4, so the output is 1 and not 1.25.
    q = std::clamp(q, -n, n);
    return static_cast<float>(q) * (1.0f / static_cast<float>(n));
}

FourFloats ModulationProcessQuantize::process(const FourFloats& input, const ModulationSourceData*,
                                              ModulationProcessBaseSubRateParams&, const FourInts&)
{
    const int32_t n = steps.getStoredValue();
    FourFloats output;
    for (size_t lane = 0; lane < 4; ++lane)
        output[lane] = quantize(input[lane], n);
    return output;
}

void ModulationProcessQuantize::writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const
{
    message.mutable_quantize()->set_steps(ParameterDescriptor::intOf(steps.getValueForStorage()));
}

void ModulationProcessQuantize::readFromMessage(const ZarvProtocolMessage::ModulationProcess& message)
{
    steps.setValueFromStorage(ParameterValue(static_cast<int32_t>(message.quantize().steps())));
}

} // namespace Calypter
