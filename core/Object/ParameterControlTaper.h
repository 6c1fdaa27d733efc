#pragma once

#include "Object/ParameterValue.h"

#include <boost/container/flat_set.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace ZarvProtocolMessage
{
class ControlTaper;
}

namespace Calypter
{

/** The stretch of a control curve that a control position fell on; used to
    snap values. A flat segment has equal start and end values. */
struct ControlSegment
{
    ParameterValue startValue{int32_t(0)};
    float startPosition = 0.0f;
    ParameterValue endValue{int32_t(0)};
    float endPosition = 0.0f;

    void setFlat(const ParameterValue& value)
    {
        startValue = value;
        endValue = value;
    }
};

/** Maps control positions (0.0 to 1.0) onto integer values and back.

    Owned by its descriptor (on the instrument) or shared by the stored
    descriptor or proxy that read it from a message (on the client).
    Immutable after construction in practice; no locking.
*/
class ParameterControlTaper
{
public:
    using QuantizationSet = boost::container::flat_set<int32_t>;

    ParameterControlTaper() = default;
    virtual ~ParameterControlTaper() = default;

    virtual void writeToMessage(ZarvProtocolMessage::ControlTaper* message) const = 0;
    virtual void readFromMessage(const ZarvProtocolMessage::ControlTaper& message) = 0;
    /** position is expected in [0, 1]; segment may be null. */
    virtual ParameterValue convertControlPositionToValue(float position, float scale,
                                                         ControlSegment* segment) const = 0;
    virtual float convertValueToControlPosition(const ParameterValue& value) const = 0;
    /** Has no effect; kept for the shape of the interface. */
    virtual void reset() {}

    /** The value steps snapping may use, ascending; only positive steps are kept. */
    const QuantizationSet& getQuantization() const { return quantization; }
    /** Adds a snapping step; steps of 0 or less are ignored. */
    void addQuantization(int32_t step)
    {
        if (step > 0)
            quantization.insert(step);
    }

protected:
    QuantizationSet quantization;
};

/** A piecewise-linear curve through break points, each with an optional dead
    zone (detent) centred on it. */
class PiecewiseLinearParameterControlTaper : public ParameterControlTaper
{
public:
    struct BreakPoint
    {
        float controlPosition = 0.0f;
        ParameterValue value{int32_t(0)};
        /** Width of the dead zone centred on the break point; 0 for none. */
        float detent = 0.0f;
    };

    PiecewiseLinearParameterControlTaper() = default;

    /** Inserts before the first break point at an equal or greater position. */
    void addBreakPoint(const BreakPoint& breakPoint);
    void addBreakPoint(float controlPosition, int32_t value, float detent = 0.0f)
    {
        addBreakPoint(BreakPoint{controlPosition, ParameterValue(value), detent});
    }
    const std::vector<BreakPoint>& getBreakPoints() const { return breakPoints; }

    /** Appends the break points and the quantization to the message's piecewise-linear case. */
    void writeToMessage(ZarvProtocolMessage::ControlTaper* message) const override;
    /** Replaces break points and quantization with the message's. */
    void readFromMessage(const ZarvProtocolMessage::ControlTaper& message) override;
    ParameterValue convertControlPositionToValue(float position, float scale,
                                                 ControlSegment* segment) const override;
    /** 0.0 for a taper without break points. */
    float convertValueToControlPosition(const ParameterValue& value) const override;

private:
    std::vector<BreakPoint> breakPoints;
};

/** A taper read from the message when its type is piecewise linear; null otherwise. */
std::shared_ptr<ParameterControlTaper> createControlTaper(const ZarvProtocolMessage::ControlTaper& message);

} // namespace Calypter
