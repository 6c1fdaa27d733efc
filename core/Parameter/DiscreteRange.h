#pragma once

#include "Parameter/LinkedValueGroup.h"
#include "Parameter/LinkedValueObject.h"

#include <string>

namespace ZarvProtocolMessage
{
class DiscreteRange;
class FloatDiscreteRange;
} // namespace ZarvProtocolMessage

namespace Calypter
{

/** A bottom/top pair of int parameters (a key or velocity zone, a hold
    range) whose bottom never exceeds its top: a proposed bottom above the
    top becomes the top, a proposed top below the bottom becomes the bottom.

    Built in two steps: the constructor (children empty), then initialize,
    which adds the two children. Owns its children.
*/
class DiscreteRange : public LinkedValueGroup
{
public:
    explicit DiscreteRange(const std::string& name);
    /** Detaches the children before they go. */
    ~DiscreteRange() override;

    /** Adds the bottom (at the descriptor's minimum) and the top (at its
        maximum), both with descriptor (not owned). */
    void initialize(const std::string& bottomName, const std::string& topName, ParameterDescriptor* descriptor);

    LinkedValueObject& getBottom() { return bottom; }
    LinkedValueObject& getTop() { return top; }
    const LinkedValueObject& getBottom() const { return bottom; }
    const LinkedValueObject& getTop() const { return top; }

    /** With linking off: the bottom back to its descriptor's minimum and the
        top to its maximum, each without modulations. */
    virtual void resetToDefaults();
    /** As readFromRangeMessage, from the float forms. */
    virtual void readFromFloatRangeMessage(const ZarvProtocolMessage::FloatDiscreteRange* message);
    /** With linking off: each end from its field; an end whose field (or the
        whole message) is absent is reset as resetToDefaults does, so an absent
        end reads as the full range at that end. */
    virtual void readFromRangeMessage(const ZarvProtocolMessage::DiscreteRange* message);
    /** min from the bottom and max from the top, each with its modulation list. */
    void writeToMessage(ZarvProtocolMessage::DiscreteRange& message) const;

    void constrainChildValue(Object* child, ParameterValue& proposedValue) override;

protected:
    /** Sets a child with the internal change kind (clipped, not recorded for undo, notified). */
    static void setChildValue(ServerObject& child, int32_t value);
    /** Sets an end to value and removes its modulations (internal change kind). */
    static void resetEnd(ServerObject& end, int32_t value);

private:
    LinkedValueObject bottom;
    LinkedValueObject top;
};

} // namespace Calypter
