/*
 * Adds a pre-fader or post-fader choice to an output path, with the base class handling target,
 * volume and pan on both reading and writing.
 */
#include "Performance/Tracks/TrackSend.h"

#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Performance/Shared/PerformanceParameterDescriptors.h"

namespace Calypter
{

TrackSend::TrackSend(const std::string& name, Track* track) : TrackOutput(name, track)
{
    addParameter(&routing, "Routing", &NamedDescriptors::sendRouting(), ParameterValue(int32_t(0)), 1);
    getVolume().setValue(ParameterValue(MinusInfinityGainDecibelParameterDescriptor::minusInfinity),
                         ChangedInternallyDirect);
    clearModulations(getVolume());
}

TrackSend::~TrackSend()
{
    // The routing member is destroyed before the base destructor runs, so it has to leave the
    // child list here.
    removeChildren(0, getNumChildren(), false);
}

void TrackSend::writeToMessage(Message& message) const
{
    TrackOutput::writeToMessage(message);
    message.mutable_routing()->set_value(routing.getStoredValue() == 1 ? Message::ROUTING_PRE_FADER
                                                                       : Message::ROUTING_POST_FADER);
}

void TrackSend::readFromMessage(const Message& message)
{
    TrackOutput::readFromMessage(message);
    // Message enum values are translated to the parameter's 0 or 1 rather than copied; an absent
    // or unknown value ends as 0, post-fader.
    const int32_t stored = message.has_routing() ? static_cast<int32_t>(message.routing().value()) : 0;
    routing.setValue(ParameterValue(int32_t(stored == Message::ROUTING_PRE_FADER ? 1 : 0)), ChangedInternallyDirect);
}

} // namespace Calypter
