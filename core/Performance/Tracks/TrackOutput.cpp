/*
 * Holds a track's routing target, volume and pan as child objects and converts them to and from
 * the stored message. Volume is kept as an integer in tenths of a dB and becomes a linear factor
 * only in gainOfTenths, which the header's getVolumeGain calls after modulation.
 */
#include "Performance/Tracks/TrackOutput.h"

#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Parameter/PanParameterDescriptor.h"
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Performance/Tracks/Track.h"

#include <cmath>

namespace Calypter
{

TrackOutput::TrackOutput(const std::string& name, Track* owner)
    : TypedStorableObjectBase(name), track(owner), bus("Bus", nullptr, 1, owner)
{
    appendChild(&bus);
    addParameter(&volume, "Volume", &NamedDescriptors::trackVolume(),
                 ParameterValue(MinusInfinityGainDecibelParameterDescriptor::minusInfinity), 1);
    addParameter(&pan, "Pan", &NamedDescriptors::pan(), ParameterValue(int32_t(0)), 1);
}

TrackOutput::~TrackOutput()
{
    // The children are members of this object, so they must leave the child list before they are
    // destroyed and must not be deleted through it.
    removeChildren(0, getNumChildren(), false);
}

void TrackOutput::writeToMessage(Message& message) const
{
    bus.writeIdentifier(*message.mutable_target_signal());
    ParameterBase::getFloatValueInto(volume, *message.mutable_volume_db());
    ParameterBase::getFloatValueInto(pan, *message.mutable_pan());
}

void TrackOutput::readFromMessage(const Message& message)
{
    bus.readIdentifier(message.target_signal());
    // An absent volume becomes 0 dB, not the -INF a new output starts with.
    if (message.has_volume_db())
        ParameterBase::setValueFromFloat(volume, message.volume_db());
    else
        volume.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    if (message.has_pan())
        ParameterBase::setValueFromFloat(pan, message.pan());
    else
        pan.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
}

void TrackOutput::clearModulations(IntParameter& parameter)
{
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), ChangedInternallyDirect);
}

void TrackOutput::resetOutputDefaults()
{
    volume.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    clearModulations(volume);
    bus.setValue(ParameterValue(int32_t(1)), ChangedInternallyDirect);
}

float TrackOutput::gainOfTenths(int32_t tenths)
{
    if (tenths <= MinusInfinityGainDecibelParameterDescriptor::minusInfinity)
        return 0.0f;
    // Ten tenths per dB times 20 dB per decade of amplitude gives the 200: -60 (-6 dB) yields
    // 10^-0.3, about 0.5. Without the test above, the lowest setting would leave a faint signal
    // instead of silence.
    return std::pow(10.0f, static_cast<float>(tenths) / 200.0f);
}

} // namespace Calypter
