/*
 * Holds one shared instance of each effect descriptor as a function-local static, built by the
 * first call and returned by reference from then on.
 */
#include "SubRate/Fx/FxDescriptorInstances.h"

namespace Calypter
{
namespace NamedDescriptors
{

ParameterDescriptorEffectType& effectType()
{
    static ParameterDescriptorEffectType descriptor("Effect Type");
    return descriptor;
}

WetDryPercentParameterDescriptor& wetDryBipolar()
{
    static WetDryPercentParameterDescriptor descriptor("Wet/Dry Bipolar", -100, 100);
    return descriptor;
}

WetDryPercentParameterDescriptor& wetDryUnipolar()
{
    static WetDryPercentParameterDescriptor descriptor("Wet/Dry Unipolar", 0, 100);
    return descriptor;
}

namespace
{
// Built before the program's entry, in this order.
[[maybe_unused]] const bool builtAtStartUp = [] {
    // A call made earlier by another file's static initialiser would build that descriptor sooner;
    // the call here then just finds it.
    effectType();
    wetDryBipolar();
    wetDryUnipolar();
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
