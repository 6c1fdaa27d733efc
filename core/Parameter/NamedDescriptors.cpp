#include "Parameter/NamedDescriptors.h"

#include "Parameter/StringParameterDescriptor.h"

namespace Calypter
{
namespace NamedDescriptors
{

NameStringParameterDescriptor& nameString()
{
    // Never destroyed: parameters of objects that outlive static destruction
    // may still point at it.
    static NameStringParameterDescriptor* const descriptor = [] {
        auto* made = new NameStringParameterDescriptor("Name String");
        made->setMaxTextLength(nameStringMaxLength);
        return made;
    }();
    return *descriptor;
}

} // namespace NamedDescriptors
} // namespace Calypter
