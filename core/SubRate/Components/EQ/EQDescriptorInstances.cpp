/*
 * Holds the equaliser's two Q descriptors, both ranging from 0.5 to 10.0 and differing in name and
 * in whether they can be modulated, and builds them during start-up so that later callers only
 * fetch a reference to a finished object.
 */
#include "SubRate/Components/EQ/EQDescriptorInstances.h"

namespace Calypter
{
namespace NamedDescriptors
{

EQMajorParameterDescriptors::QParameterDescriptor& eqQMajorRange()
{
    static EQMajorParameterDescriptors::QParameterDescriptor descriptor("EQ Q Major Range", 0.5f, 10.0f, true);
    return descriptor;
}

EQMajorParameterDescriptors::QParameterDescriptor& eqQMajorRangeNonMod()
{
    static EQMajorParameterDescriptors::QParameterDescriptor descriptor("EQ Q Major Range Non-Mod", 0.5f, 10.0f,
                                                                        false);
    return descriptor;
}

namespace
{
// Built before the program's entry, in this order.
[[maybe_unused]] const bool builtAtStartUp = [] {
    eqQMajorRange();
    eqQMajorRangeNonMod();
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
