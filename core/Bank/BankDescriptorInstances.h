#pragma once

#include "Bank/AudioInputChannelSelectParameterDescriptor.h"

namespace Calypter
{

/** The named instances of the bank objects' descriptor classes (the rules
    of NamedDescriptors in Parameter/ParameterDescriptorInstances.h apply;
    "Non-Modulatable Key Signature" is one of those). */
namespace NamedDescriptors
{

AudioInputChannelSelectParameterDescriptor& audioInputChannelSelect(); // "Audio Input Channel Select"

} // namespace NamedDescriptors
} // namespace Calypter
