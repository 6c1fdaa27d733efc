#include "Parameter/DiscreteRange.h"

#include "Parameter/DiscreteRange.pb.h"

namespace Calypter
{

DiscreteRange::DiscreteRange(const std::string& name) : LinkedValueGroup(name)
{
}

DiscreteRange::~DiscreteRange()
{
    removeChildren(0, getNumChildren(), false);
}

void DiscreteRange::initialize(const std::string& bottomName, const std::string& topName,
                               ParameterDescriptor* descriptor)
{
    addParameter(&bottom, bottomName, descriptor, ParameterValue(descriptor->getMinIntValue()), 1);
    addParameter(&top, topName, descriptor, ParameterValue(descriptor->getMaxIntValue()), 1);
}

void DiscreteRange::setChildValue(ServerObject& child, int32_t value)
{
    child.setValue(ParameterValue(value), ChangedInternally);
}

void DiscreteRange::resetEnd(ServerObject& end, int32_t value)
{
    setChildValue(end, value);
    end.deleteChildren(0, end.getNumChildren(), ChangedInternally);
}

void DiscreteRange::resetToDefaults()
{
    ScopedLinkingOff linkingOff(*this);
    resetEnd(bottom, bottom.getParameterDescriptor()->getMinIntValue());
    resetEnd(top, top.getParameterDescriptor()->getMaxIntValue());
}

void DiscreteRange::readFromRangeMessage(const ZarvProtocolMessage::DiscreteRange* message)
{
    ScopedLinkingOff linkingOff(*this);
    if (message != nullptr && message->has_min())
        ParameterBase::setValueFromInt(bottom, message->min());
    else
        resetEnd(bottom, bottom.getParameterDescriptor()->getMinIntValue());
    if (message != nullptr && message->has_max())
        ParameterBase::setValueFromInt(top, message->max());
    else
        resetEnd(top, top.getParameterDescriptor()->getMaxIntValue());
}

void DiscreteRange::readFromFloatRangeMessage(const ZarvProtocolMessage::FloatDiscreteRange* message)
{
    ScopedLinkingOff linkingOff(*this);
    if (message != nullptr && message->has_min())
        ParameterBase::setValueFromFloat(bottom, message->min());
    else
        resetEnd(bottom, bottom.getParameterDescriptor()->getMinIntValue());
    if (message != nullptr && message->has_max())
        ParameterBase::setValueFromFloat(top, message->max());
    else
        resetEnd(top, top.getParameterDescriptor()->getMaxIntValue());
}

void DiscreteRange::writeToMessage(ZarvProtocolMessage::DiscreteRange& message) const
{
    ParameterBase::getIntValueInto(bottom, *message.mutable_min());
    ParameterBase::getIntValueInto(top, *message.mutable_max());
}

void DiscreteRange::constrainChildValue(Object* child, ParameterValue& proposedValue)
{
    if (child == &bottom)
    {
        const int32_t limit = top.getStoredValue();
        if (ParameterDescriptor::intOf(proposedValue) > limit)
            proposedValue = ParameterValue(limit);
    }
    else if (child == &top)
    {
        const int32_t limit = bottom.getStoredValue();
        if (ParameterDescriptor::intOf(proposedValue) < limit)
            proposedValue = ParameterValue(limit);
    }
}

} // namespace Calypter
