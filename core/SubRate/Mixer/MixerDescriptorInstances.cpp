#include "SubRate/Mixer/MixerDescriptorInstances.h"

namespace Calypter
{
namespace NamedDescriptors
{

PeakLevelMeterParameterDescriptor& peakLevelMeter()
{
    static PeakLevelMeterParameterDescriptor descriptor("Peak Level Meter");
    return descriptor;
}

namespace
{
// Built before the program's entry.
[[maybe_unused]] const bool builtAtStartUp = [] {
    peakLevelMeter();
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
