/*
 * Weighs a key within a range that fades at both ends, and keeps the fades consistent while the
 * range is edited. initialize has to come first, since it adds the children and sets the mode the
 * other methods branch on. In mode 0, constrainChildValue limits a proposed fade to the zone's
 * width, and childValueChanged then shrinks whichever fade no longer fits and derives both fade
 * starts. In any other mode the fades and starts are left as they were set. getWeight only reads
 * the stored values.
 */
#include "Parameter/SlopedDiscreteRange.h"

#include "Parameter/ParameterDescriptorCurveType.h"
#include "Parameter/ParameterTextConverter.h"

#include "Parameter/SlopedDiscreteRange.pb.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

SlopedDiscreteRange::SlopedDiscreteRange(const std::string& name) : DiscreteRange(name)
{
}

SlopedDiscreteRange::~SlopedDiscreteRange()
{
    // The slope children are members and are destroyed before the base class's destructor runs, so
    // they have to leave the child list here, while they are still alive.
    removeChildren(0, getNumChildren(), false);
}

ParameterDescriptor& SlopedDiscreteRange::getCurveTypeDescriptor()
{
    static ParameterDescriptorCurveType descriptor("SlopedDiscreteRange Curve Type");
    return descriptor;
}

void SlopedDiscreteRange::initialize(const std::string& bottomName, const std::string& topName,
                                     ParameterDescriptor* rangeDescriptor, const std::string& bottomFadeName,
                                     const std::string& topFadeName, const std::string& bottomFadeStartName,
                                     const std::string& topFadeStartName, const std::string& bottomCurveName,
                                     const std::string& topCurveName, ParameterDescriptor* fadeDescriptor,
                                     int32_t mode, ParameterDescriptor* fadeStartDescriptor)
{
    // Runs first so that bottom and top precede the slope children; the calls below fix the order
    // of the rest.
    DiscreteRange::initialize(bottomName, topName, rangeDescriptor);
    fadeStartMode = mode;
    const ParameterValue zero(int32_t(0));
    ParameterDescriptor* curveDescriptor = &getCurveTypeDescriptor();
    addParameter(&bottomFade, bottomFadeName, fadeDescriptor, zero, 1);
    addParameter(&topFade, topFadeName, fadeDescriptor, zero, 1);
    addParameter(&bottomFadeStart, bottomFadeStartName, fadeStartDescriptor, zero, 1);
    addParameter(&topFadeStart, topFadeStartName, fadeStartDescriptor, zero, 1);
    addParameter(&bottomCurve, bottomCurveName, curveDescriptor, zero, 1);
    addParameter(&topCurve, topCurveName, curveDescriptor, zero, 1);
    if (fadeStartMode == 0)
    {
        // childValueChanged overwrites both starts in this mode, so an edited value would not
        // last.
        bottomFadeStart.setEnabled(false);
        topFadeStart.setEnabled(false);
    }
}

void SlopedDiscreteRange::zeroSlopeChildren()
{
    ScopedLinkingOff linkingOff(*this);
    for (ServerObject* child : {static_cast<ServerObject*>(&bottomFade), static_cast<ServerObject*>(&topFade),
                                static_cast<ServerObject*>(&bottomFadeStart),
                                static_cast<ServerObject*>(&topFadeStart), static_cast<ServerObject*>(&bottomCurve),
                                static_cast<ServerObject*>(&topCurve)})
        setChildValue(*child, 0);
}

void SlopedDiscreteRange::resetToDefaults()
{
    DiscreteRange::resetToDefaults();
    zeroSlopeChildren();
}

void SlopedDiscreteRange::readFromRangeMessage(const ZarvProtocolMessage::DiscreteRange* message)
{
    DiscreteRange::readFromRangeMessage(message);
    // Without this, fades fitted to the previous range would remain beside the new one.
    zeroSlopeChildren();
}

void SlopedDiscreteRange::writeToMessage(ZarvProtocolMessage::SlopedDiscreteRange& message) const
{
    DiscreteRange::writeToMessage(*message.mutable_range());
    ParameterBase::getIntValueInto(bottomFade, *message.mutable_min_slope());
    ParameterBase::getIntValueInto(topFade, *message.mutable_max_slope());
    ParameterBase::getIntValueInto(bottomCurve, *message.mutable_min_curve_type());
    ParameterBase::getIntValueInto(topCurve, *message.mutable_max_curve_type());
    ParameterBase::getIntValueInto(bottomFadeStart, *message.mutable_min_slope_start());
    ParameterBase::getIntValueInto(topFadeStart, *message.mutable_max_slope_start());
}

void SlopedDiscreteRange::readFromMessage(const ZarvProtocolMessage::SlopedDiscreteRange& message)
{
    ScopedLinkingOff linkingOff(*this);
    // Named explicitly to run the base version; this class's override would also zero the slope
    // children that are set just below.
    DiscreteRange::readFromRangeMessage(&message.range());
    ParameterBase::setValueFromInt(bottomFade, message.min_slope());
    ParameterBase::setValueFromInt(topFade, message.max_slope());
    ParameterBase::setValueFromInt(bottomCurve, message.min_curve_type());
    ParameterBase::setValueFromInt(topCurve, message.max_curve_type());
    ParameterBase::setValueFromInt(bottomFadeStart, message.min_slope_start());
    ParameterBase::setValueFromInt(topFadeStart, message.max_slope_start());
}

void SlopedDiscreteRange::constrainChildValue(Object* child, ParameterValue& proposedValue)
{
    if (child == &bottomFade || child == &topFade)
    {
        if (fadeStartMode != 0)
            return;
        // 64 bits, because top - bottom can exceed int32. With bottom 20 and top 60, a proposed
        // fade of 50 becomes 40. The other fade is not considered here; childValueChanged makes it
        // give way.
        const int64_t span = static_cast<int64_t>(getTop().getStoredValue()) - getBottom().getStoredValue();
        if (ParameterDescriptor::intOf(proposedValue) > span)
            proposedValue = ParameterValue(static_cast<int32_t>(span));
        return;
    }
    DiscreteRange::constrainChildValue(child, proposedValue);
}

void SlopedDiscreteRange::fitTopFade()
{
    const int64_t span = static_cast<int64_t>(getTop().getStoredValue()) - getBottom().getStoredValue();
    const int64_t bottomWidth = bottomFade.getStoredValue();
    // The fade is only ever shrunk, not widened again when room returns. In a zone from 20 to 60
    // with a bottom fade of 30, a top fade of 25 becomes 10; a bottom fade as wide as the zone
    // leaves 0.
    if (span < bottomWidth + topFade.getStoredValue())
        setChildValue(topFade, static_cast<int32_t>(std::max<int64_t>(span - bottomWidth, 0)));
}

void SlopedDiscreteRange::fitBottomFade()
{
    const int64_t span = static_cast<int64_t>(getTop().getStoredValue()) - getBottom().getStoredValue();
    const int64_t topWidth = topFade.getStoredValue();
    if (span < bottomFade.getStoredValue() + topWidth)
        setChildValue(bottomFade, static_cast<int32_t>(std::max<int64_t>(span - topWidth, 0)));
}

void SlopedDiscreteRange::childValueChanged(Object* child)
{
    if (fadeStartMode != 0)
        return;
    // The fade that was just changed keeps its value and the opposite one gives way.
    if (child == &bottomFade)
        fitTopFade();
    else if (child == &topFade)
        fitBottomFade();
    else if (child == &getBottom())
    {
        // The far fade yields first, and the near one only if it does not fit alone. With fades of
        // 15 and 15 below a top of 60, moving the bottom to 40 cuts the top fade to 5; moving it
        // to 50 cuts the top fade to 0 and the bottom fade to 10.
        fitTopFade();
        fitBottomFade();
    }
    else if (child == &getTop())
    {
        // The reverse order for a moved top: here the bottom fade yields first.
        fitBottomFade();
        fitTopFade();
    }
    // Reached whichever child changed, so a start that was set directly is derived again. A zone
    // from 20 to 60 with fades 15 and 5 has its starts at 35 and 55.
    setChildValue(bottomFadeStart,
                  clampToInt32(static_cast<int64_t>(getBottom().getStoredValue()) + bottomFade.getStoredValue()));
    setChildValue(topFadeStart,
                  clampToInt32(static_cast<int64_t>(getTop().getStoredValue()) - topFade.getStoredValue()));
}

float SlopedDiscreteRange::curveValue(int32_t curveType, int64_t n, int64_t m)
{
    // Callers pass the fade width plus 1 as m, so a fade of 0 divides by 1 and not by 0.
    const float ratio = static_cast<float>(n) / static_cast<float>(m);
    // The sine lies above the straight line between the ends: a ratio of 0.5 gives about 0.71. Any
    // other curve type is treated as linear.
    if (curveType == CurveExponential)
        return std::sin(ratio * 1.5707964f);
    return ratio;
}

float SlopedDiscreteRange::getWeight(int32_t key) const
{
    const int64_t b = getBottom().getStoredValue();
    const int64_t t = getTop().getStoredValue();
    const int64_t k = key;
    // The zone's ends cut off in every mode, even where a fade around its own start point would
    // reach further.
    if (k < b || k > t)
        return 0.0f;
    const int64_t fb = bottomFade.getStoredValue();
    const int64_t ft = topFade.getStoredValue();
    const int32_t bottomType = bottomCurve.getStoredValue();
    const int32_t topType = topCurve.getStoredValue();
    if (fadeStartMode == 0)
    {
        // The + 1 in both terms gives the outermost key some weight and the inner edge exactly 1.
        // With bottom 20 and a fade of 4, key 20 weighs 1/5, key 22 weighs 3/5 and key 24 weighs 1
        // on the linear curve.
        if (k <= b + fb)
            return curveValue(bottomType, k - b + 1, fb + 1);
        if (k < t - ft)
            return 1.0f;
        return curveValue(topType, t - k + 1, ft + 1);
    }
    const int64_t sb = bottomFadeStart.getStoredValue();
    const int64_t st = topFadeStart.getStoredValue();
    // Here the top fade runs upwards from its start: with start 60 and width 4, key 60 weighs 1,
    // key 64 weighs 1/5 and key 65 nothing. It is tested before the bottom fade and so wins where
    // the two overlap.
    if (ft != 0 && k >= st)
    {
        if (k > st + ft)
            return 0.0f;
        return curveValue(topType, ft + 1 + st - k, ft + 1);
    }
    // The bottom fade ends at its start point and runs downwards from it: with start 24 and width
    // 4, key 24 weighs 1, key 20 weighs 1/5 and key 19 nothing. A width of 0 means no fade,
    // whatever the start.
    if (fb == 0 || k > sb)
        return 1.0f;
    if (k < sb - fb)
        return 0.0f;
    return curveValue(bottomType, k + fb - sb + 1, fb + 1);
}

} // namespace Calypter
