#pragma once

#include "Parameter/DiscreteRange.h"

#include <string>

namespace ZarvProtocolMessage
{
class SlopedDiscreteRange;
}

namespace Calypter
{

/** A key or velocity zone: a discrete range with a fade below the bottom
    and above the top, fade start points and a curve for each fade; it
    computes the weight of a key or velocity inside the zone.

    Children, in this order: bottom, top, bottom fade range, top fade range,
    bottom fade start, top fade start (linked values), bottom curve type and
    top curve type (plain int parameters: CurveLinear or CurveExponential).

    In fade-start mode 0 the fades lie inside the zone and follow it: a fade
    is at most top - bottom, the two together never exceed it, and the fade
    starts are derived (bottom + bottom fade, top - top fade; both children
    disabled). In mode 1 the children are independent and the fades lie
    around their start points.
*/
class SlopedDiscreteRange : public DiscreteRange
{
public:
    /** The fade curves, numbered as the stored curve type. */
    enum CurveType
    {
        CurveLinear = 0,
        CurveExponential = 1
    };

    explicit SlopedDiscreteRange(const std::string& name);
    ~SlopedDiscreteRange() override;

    /** The shared descriptor of the curve types: "SlopedDiscreteRange Curve Type". */
    static ParameterDescriptor& getCurveTypeDescriptor();

    /** The discrete range's initialize, then the six slope children at 0:
        fades with fadeDescriptor, fade starts with fadeStartDescriptor (may
        be null: no value), curve types with the curve-type descriptor. In
        mode 0 both fade starts are disabled. Descriptors are not owned. */
    void initialize(const std::string& bottomName, const std::string& topName, ParameterDescriptor* rangeDescriptor,
                    const std::string& bottomFadeName, const std::string& topFadeName,
                    const std::string& bottomFadeStartName, const std::string& topFadeStartName,
                    const std::string& bottomCurveName, const std::string& topCurveName,
                    ParameterDescriptor* fadeDescriptor, int32_t fadeStartMode,
                    ParameterDescriptor* fadeStartDescriptor);

    int32_t getFadeStartMode() const { return fadeStartMode; }
    LinkedValueObject& getBottomFade() { return bottomFade; }
    LinkedValueObject& getTopFade() { return topFade; }
    LinkedValueObject& getBottomFadeStart() { return bottomFadeStart; }
    LinkedValueObject& getTopFadeStart() { return topFadeStart; }
    IntParameter& getBottomCurve() { return bottomCurve; }
    IntParameter& getTopCurve() { return topCurve; }

    /** The weight (0 to 1) of a key or velocity: 0 outside the zone, 1 in its
        middle, following the curve of a fade inside it. Reads the children's
        values; any thread. */
    float getWeight(int32_t key) const;

    /** range and the six slope fields, each with its modulation list. */
    void writeToMessage(ZarvProtocolMessage::SlopedDiscreteRange& message) const;
    /** With linking off: the range as the discrete range reads it (an absent
        range or end reads as the full range), then the six slope children
        from their fields (absent ones as 0). */
    void readFromMessage(const ZarvProtocolMessage::SlopedDiscreteRange& message);

    /** The discrete range's reset, then, with linking off, every slope child at 0. */
    void resetToDefaults() override;
    /** The discrete range's reading, then, with linking off, every slope child at 0. */
    void readFromRangeMessage(const ZarvProtocolMessage::DiscreteRange* message) override;

    /** Mode 0: a fade above top - bottom becomes top - bottom. The ends as the discrete range. */
    void constrainChildValue(Object* child, ParameterValue& proposedValue) override;
    /** Mode 0: fits the fades into the zone and derives the fade starts. */
    void childValueChanged(Object* child) override;

private:
    /** Sets the top fade to fit beside the bottom fade within the zone. */
    void fitTopFade();
    void fitBottomFade();
    void zeroSlopeChildren();
    /** n / m on the curve: linear, or sin(n / m x pi / 2) for the exponential curve. */
    static float curveValue(int32_t curveType, int64_t n, int64_t m);

    LinkedValueObject bottomFade;
    LinkedValueObject topFade;
    LinkedValueObject bottomFadeStart;
    LinkedValueObject topFadeStart;
    IntParameter bottomCurve;
    IntParameter topCurve;
    int32_t fadeStartMode = 0;
};

} // namespace Calypter
