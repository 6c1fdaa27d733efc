#pragma once

#include "SubRate/Fx/ParameterDescriptorEffectType.h"
#include "SubRate/Fx/WetDryPercentParameterDescriptor.h"

namespace Calypter
{

/** The named instances of the effects' descriptor classes (the rules of
    NamedDescriptors in Parameter/ParameterDescriptorInstances.h apply). */
namespace NamedDescriptors
{

ParameterDescriptorEffectType& effectType(); // "Effect Type"
/** -100..100: effects whose wet/dry mode is 1. */
WetDryPercentParameterDescriptor& wetDryBipolar(); // "Wet/Dry Bipolar"
/** 0..100: effects of every other wet/dry mode. */
WetDryPercentParameterDescriptor& wetDryUnipolar(); // "Wet/Dry Unipolar"

} // namespace NamedDescriptors
} // namespace Calypter
