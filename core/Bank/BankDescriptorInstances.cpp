#include "Bank/BankDescriptorInstances.h"

namespace Calypter
{
namespace NamedDescriptors
{

AudioInputChannelSelectParameterDescriptor& audioInputChannelSelect()
{
    static AudioInputChannelSelectParameterDescriptor descriptor("Audio Input Channel Select");
    return descriptor;
}

namespace
{
// Built before the program's entry, in this order.
[[maybe_unused]] const bool builtAtStartUp = [] {
    audioInputChannelSelect();
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
