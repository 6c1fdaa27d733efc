/*
 * Keeps a bottom and a top int parameter in order and moves the pair to and from protocol
 * messages. Once initialize has added both ends, constrainChildValue holds a proposed value for
 * one end against the stored value of the other. Resetting and both message readers write the two
 * ends one after the other with linking off, and share resetEnd for an end that has no data to
 * read.
 */
#include "Parameter/DiscreteRange.h"

#include "Parameter/DiscreteRange.pb.h"

namespace Calypter
{

DiscreteRange::DiscreteRange(const std::string& name) : LinkedValueGroup(name)
{
}

DiscreteRange::~DiscreteRange()
{
    // Both ends are members and are destroyed before the base class destructor runs, so the group
    // has to let go of them here.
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

namespace
{

/** Each end from its field of the message, through readEnd; an end whose
    field (or the whole message) is absent through reset, with the
    descriptor's minimum for the bottom and its maximum for the top. */
template <class RangeMessage, class ReadEnd, class Reset>
void readEnds(const RangeMessage* message, ServerObject& bottom, ServerObject& top, ReadEnd readEnd, Reset reset)
{
    if (message != nullptr && message->has_min())
        readEnd(bottom, message->min());
    else
        reset(bottom, bottom.getParameterDescriptor()->getMinIntValue());
    if (message != nullptr && message->has_max())
        readEnd(top, message->max());
    else
        reset(top, top.getParameterDescriptor()->getMaxIntValue());
}

} // namespace

void DiscreteRange::readFromRangeMessage(const ZarvProtocolMessage::DiscreteRange* message)
{
    // Replacing 10..20 by 40..60 sets the bottom to 40 while the top is still 20, so linking stays
    // off until both ends are written.
    ScopedLinkingOff linkingOff(*this);
    readEnds(message, bottom, top, &ParameterBase::setValueFromInt, &DiscreteRange::resetEnd);
}

void DiscreteRange::readFromFloatRangeMessage(const ZarvProtocolMessage::FloatDiscreteRange* message)
{
    ScopedLinkingOff linkingOff(*this);
    readEnds(message, bottom, top, &ParameterBase::setValueFromFloat, &DiscreteRange::resetEnd);
}

void DiscreteRange::writeToMessage(ZarvProtocolMessage::DiscreteRange& message) const
{
    // The mutable accessors create both fields, so has_min and has_max hold when the range is read
    // back and neither end is reset.
    ParameterBase::getIntValueInto(bottom, *message.mutable_min());
    ParameterBase::getIntValueInto(top, *message.mutable_max());
}

void DiscreteRange::constrainChildValue(Object* child, ParameterValue& proposedValue)
{
    if (child == &bottom)
    {
        // Only the proposed value is altered, not the opposite end: with a top of 60, a bottom of
        // 72 becomes 60, while 60 itself passes and leaves a range of one value.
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
