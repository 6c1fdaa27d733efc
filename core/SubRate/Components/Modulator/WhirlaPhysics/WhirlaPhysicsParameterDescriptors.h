#pragma once

#include "Parameter/Descriptors/LinearTimeParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/TableStringListParameterDescriptor.h"
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.pb.h"

namespace Calypter
{

/** The physics modulator's time rate in hundredths, 0.00..1.00; the
    simulation reads it in tenths (value scale 10). Coarse step 10. */
class FrameRateParameterDescriptor : public ScaledValueParameterDescriptor<100>
{
public:
    FrameRateParameterDescriptor(const char* name, float minimum, float maximum, bool modulatable)
        : ScaledValueParameterDescriptor<100>(name, minimum, maximum, modulatable, true)
    {
    }
    int32_t getCoarseStepSize() const override { return 10; }
    float getValueScale() const override { return 10.0f; }
};

/** A lag time in milliseconds, shown as "999 msec" or "1.5 sec", with the
    exponential control taper over its range. */
class LagTimeParameterDescriptor : public LinearTimeParameterDescriptor<1000>
{
public:
    LagTimeParameterDescriptor(const char* name, float minimumSeconds, float maximumSeconds, bool modulatable);

    /** The leading run of "0123456789." as a decimal number ("." or ","
        accepted by the reader), in milliseconds when "msec" follows it (and
        it ends at least 4 characters before the end), else in seconds;
        truncated toward zero and saturated. No digits read as 0. Not clipped. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    ParameterControlTaper* getControlTaper() const override { return &taper; }

private:
    mutable ScaledValueParameterDescriptorSupport<1000>::ExpPiecewiseControlTaper taper;
};

/** "Gravity", "Linear", "Shallow", "Steep", stored as the wire Contour
    numbers 0..3. */
class ParameterDescriptorGravityContour
    : public TableStringListParameterDescriptor<ZarvProtocolMessage::WhirlaPhysics_Contour, int32_t, 4, 0>
{
public:
    static const char* const names[4];
    explicit ParameterDescriptorGravityContour(const char* name);
};

} // namespace Calypter
