#pragma once

#include "Bank/AudioInputChannelSelectParameterDescriptor.h"
#include "Bank/KeySignatureParameterDescriptor.h"

namespace Calypter
{

/** The named instances of the bank objects' descriptor classes (the rules
    of NamedDescriptors in Parameter/ParameterDescriptorInstances.h apply). */
namespace NamedDescriptors
{

AudioInputChannelSelectParameterDescriptor& audioInputChannelSelect(); // "Audio Input Channel Select"
KeySignatureParameterDescriptor& nonModulatableKeySignature();         // "Non-Modulatable Key Signature"

} // namespace NamedDescriptors
} // namespace Calypter
