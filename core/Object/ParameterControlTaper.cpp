/*
 * Maps control positions to integer values and back along a curve of break points, and carries
 * that curve in and out of protobuf messages. addBreakPoint keeps the points in ascending position
 * order, and both conversions depend on that order because they walk the list from the front.
 * Reading a message uses the same insertion, so entries may arrive in any order. The forward
 * conversion also reports the segment it used, from which a caller can work out the slope. The
 * reverse conversion expects values that rise along the curve.
 */
#include "Object/ParameterControlTaper.h"

#include "Parameter/ControlTaper.pb.h"
#include "Parameter/Value.pb.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

namespace
{
// A value that is not an int counts as 0 in all the arithmetic below.
int32_t intOf(const ParameterValue& value)
{
    return value.isInt() ? value.toInt() : 0;
}
} // namespace

void PiecewiseLinearParameterControlTaper::addBreakPoint(const BreakPoint& breakPoint)
{
    // With points at 0.0, 0.5 and 1.0, a new point at 0.25 stops at 0.5 and is inserted at index
    // 1.
    auto it = std::find_if(breakPoints.begin(), breakPoints.end(), [&](const BreakPoint& existing) {
        return existing.controlPosition >= breakPoint.controlPosition;
    });
    breakPoints.insert(it, breakPoint);
}

void PiecewiseLinearParameterControlTaper::writeToMessage(ZarvProtocolMessage::ControlTaper* message) const
{
    if (message == nullptr)
        return;
    // Asking for the mutable member selects this case of the message even when there are no break
    // points, so createControlTaper recognises the result.
    ZarvProtocolMessage::PiecewiseLinearControlTaper* curve = message->mutable_piecewise_linear();
    for (const BreakPoint& point : breakPoints)
    {
        ZarvProtocolMessage::PiecewiseLinearControlTaper_BreakPoint* entry = curve->add_break_point();
        entry->set_control_position(point.controlPosition);
        ParameterValue::toProtobuf(point.value, *entry->mutable_value());
        entry->set_detent(point.detent);
    }
    for (int32_t step : quantization)
        message->add_quantization(step);
}

void PiecewiseLinearParameterControlTaper::readFromMessage(const ZarvProtocolMessage::ControlTaper& message)
{
    // A message of another kind yields the empty default instance, so the old points are dropped
    // rather than kept.
    const ZarvProtocolMessage::PiecewiseLinearControlTaper& curve =
        message.has_piecewise_linear() ? message.piecewise_linear()
                                       : ZarvProtocolMessage::PiecewiseLinearControlTaper::default_instance();
    breakPoints.clear();
    for (const auto& entry : curve.break_point())
    {
        BreakPoint point;
        point.controlPosition = entry.control_position();
        ParameterValue::fromProtobuf(point.value, entry.value());
        point.detent = entry.detent();
        addBreakPoint(point);
    }
    quantization.clear();
    for (int32_t step : message.quantization())
        addQuantization(step);
}

ParameterValue PiecewiseLinearParameterControlTaper::convertControlPositionToValue(float position, float scale,
                                                                                 ControlSegment* segment) const
{
    ControlSegment local;
    ControlSegment& seg = segment != nullptr ? *segment : local;
    const size_t n = breakPoints.size();
    // Fewer than two points form no segment; the reset segment keeps a caller from using stale
    // data.
    if (n < 2)
    {
        seg = ControlSegment();
        return ParameterValue(int32_t(0));
    }

    size_t i = 0;
    // The negated comparison is also true for NaN, which therefore runs to the end and gets the
    // last point's value.
    while (i < n && !(position <= breakPoints[i].controlPosition))
        ++i;
    if (i == 0 || i == n)
    {
        const ParameterValue& value = i == 0 ? breakPoints.front().value : breakPoints.back().value;
        seg.setFlat(value);
        return value;
    }

    const BreakPoint& prev = breakPoints[i - 1];
    const BreakPoint& next = breakPoints[i];
    // Half of each dead zone lies on this side of its point. With next at 0.6, a detent of 0.1 and
    // scale 1, f is 0.55, and positions from there on give next's value.
    float e = prev.controlPosition + scale * prev.detent * 0.5f;
    float f = next.controlPosition - scale * next.detent * 0.5f;
    if (e > f)
    {
        // Overlapping dead zones meet in the middle.
        const float middle = std::min(std::max((e + f) * 0.5f, prev.controlPosition), next.controlPosition);
        e = f = middle;
    }
    const int32_t prevInt = intOf(prev.value);
    const int32_t nextInt = intOf(next.value);
    // Two dead zones that touch leave no slope between them, so the exact meeting point gets the
    // rounded mean: 10 and 21 give 16.
    if (e == f && position == e)
    {
        ParameterValue mean(static_cast<int32_t>(std::roundf((static_cast<float>(prevInt) + nextInt) * 0.5f)));
        seg.setFlat(mean);
        return mean;
    }
    if (position <= e)
    {
        seg.setFlat(prev.value);
        return prev.value;
    }
    if (position >= f)
    {
        seg.setFlat(next.value);
        return next.value;
    }
    // Here position lies strictly between e and f, so the divisor is above zero. From 0 at 0.4 to
    // 100 at 0.6, position 0.5 gives 50.
    const float interpolated =
        (position - e) / (f - e) * static_cast<float>(nextInt - prevInt) + static_cast<float>(prevInt);
    seg.startValue = prev.value;
    seg.startPosition = e;
    seg.endValue = next.value;
    seg.endPosition = f;
    return ParameterValue(static_cast<int32_t>(std::roundf(interpolated)));
}

float PiecewiseLinearParameterControlTaper::convertValueToControlPosition(const ParameterValue& value) const
{
    const size_t n = breakPoints.size();
    if (n == 0)
        return 0.0f;
    const int32_t v = intOf(value);
    size_t i = 0;
    while (i < n && intOf(breakPoints[i].value) < v)
        ++i;
    if (i == 0)
        return breakPoints.front().controlPosition;
    if (i == n)
        return breakPoints.back().controlPosition;
    const BreakPoint& next = breakPoints[i];
    // An exact match returns the centre of the point's dead zone, not its edge.
    if (intOf(next.value) == v)
        return next.controlPosition;
    const BreakPoint& prev = breakPoints[i - 1];
    const float start = prev.controlPosition + prev.detent * 0.5f;
    const float end = next.controlPosition - next.detent * 0.5f;
    // The value now lies strictly between the two points' values, so span is at least 1; 64 bits
    // keep the differences from overflowing. From 0 at 0.4 without detent to 100 at 0.8 with
    // detent 0.2, the slope runs from 0.4 to 0.7 and value 50 gives 0.55.
    const int64_t offset = static_cast<int64_t>(v) - intOf(prev.value);
    const int64_t span = static_cast<int64_t>(intOf(next.value)) - intOf(prev.value);
    return static_cast<float>(offset) / static_cast<float>(span) * (end - start) + start;
}

std::shared_ptr<ParameterControlTaper> createControlTaper(const ZarvProtocolMessage::ControlTaper& message)
{
    if (message.taper_type_case() != ZarvProtocolMessage::ControlTaper::kPiecewiseLinear)
        return nullptr;
    auto taper = std::make_shared<PiecewiseLinearParameterControlTaper>();
    taper->readFromMessage(message);
    return taper;
}

} // namespace Calypter
