#pragma once

#include "Object/ParameterControlTaper.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/TableStringListParameterDescriptor.h"
#include "SubRate/Components/Modulator/EG/ADSR.pb.h"

namespace Calypter
{

/** The analog ADSR's presets, stored as the wire Preset numbers ("Pro" 9,
    "Linear" 8); an unknown number reads as "Custom". */
class ParameterDescriptorEGPreset
    : public TableStringListParameterDescriptor<ZarvProtocolMessage::ADSR_Preset, int32_t, 9, 0>
{
public:
    static const char* const names[9];
    explicit ParameterDescriptorEGPreset(const char* name);
};

/** "Zero", "Current Value", stored as 0 and 1. */
class ParameterDescriptorEGStartFrom
    : public TableStringListParameterDescriptor<ZarvProtocolMessage::ADSR_StartFrom, int32_t, 2, 0>
{
public:
    static const char* const names[2];
    explicit ParameterDescriptorEGStartFrom(const char* name);
};

/** An analog ADSR time in ticks of the given rate. Keeps its shortest time
    in seconds for the envelope; its control travel puts 0.1 s, 1 s and 5 s
    at the quarters. */
class AnalogAdsrTimeParameterDescriptor : public MultiplicativelyModulatedTimeParameterDescriptor
{
public:
    /** (0.0, minimum), (0.25, floor(0.1 x ticks)), (0.5, floor(ticks)),
        (0.75, floor(5 x ticks)), (1.0, maximum); no detents. */
    class ControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        explicit ControlTaper(const MultiplicativelyModulatedTimeParameterDescriptor& descriptor);
    };

    AnalogAdsrTimeParameterDescriptor(const char* name, float minimumSeconds, float maximumSeconds,
                                      float lowerModulationSeconds, float upperModulationSeconds,
                                      float smallestModulatedSeconds, float ticksPerSecond, bool modulatable);

    ParameterControlTaper* getControlTaper() const override { return &taper; }
    float getMinimumTime() const { return minimumTime; }

private:
    float minimumTime;
    mutable ControlTaper taper;
};

/** "EG Time": an envelope segment time in ticks of 48000 / (64 x N) per
    second (N the owning list's tick divider), 0 to 90 s, shown and stored in
    seconds, modulated in octaves (never below 0.00533 s upward). The
    voice's time modifiers stretch toward the ceiling given (90 s for the
    attack, decay and slope times, 11 s for the release). */
class EGTimeParameterDescriptor : public SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor
{
public:
    /** (0.0, minimum), (0.25, 0.1 s, or 0.5 s for N of 8 or more), (0.5,
        1 s), (0.75, 5 s), (1.0, maximum); inner points rounded down to
        whole ticks; no detents. */
    class ControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        ControlTaper(const MultiplicativelyModulatedTimeParameterDescriptor& descriptor, int32_t tickDivider);
    };

    EGTimeParameterDescriptor(int32_t tickDivider, float ceilingSeconds);

    /** 48000 / (64 x max(N, 1)). */
    static float ticksPerSecond(int32_t tickDivider);
    ParameterControlTaper* getControlTaper() const override { return &taper; }

private:
    mutable ControlTaper taper;
};

/** An envelope level in whole percents, stored as a float. */
class ParameterDescriptorEGLevelBase : public ScaledValueParameterDescriptor<1>
{
public:
    ParameterDescriptorEGLevelBase(const char* name, float minimum, float maximum, bool modulatable)
        : ScaledValueParameterDescriptor<1>(name, minimum, maximum, modulatable, true)
    {
    }
};

/** -100..100 with "+"; coarse step 10. */
class ParameterDescriptorEGBipolarLevel : public ParameterDescriptorEGLevelBase
{
public:
    explicit ParameterDescriptorEGBipolarLevel(const char* name)
        : ParameterDescriptorEGLevelBase(name, -100.0f, 100.0f, true)
    {
    }
    int32_t getCoarseStepSize() const override { return 10; }
};

/** 0..100 whose modulation may reach 150 either way; coarse step 10. */
class ParameterDescriptorEGUnipolarLevelWithExtendedModulationRange : public ParameterDescriptorEGLevelBase
{
public:
    /** Intensities -150..150. */
    class EGUnipolarExtendedLevelModulationIntensityParameterDescriptor
        : public ModulationIntensityParameterDescriptor
    {
    public:
        explicit EGUnipolarExtendedLevelModulationIntensityParameterDescriptor(ParameterDescriptor* target)
            : ModulationIntensityParameterDescriptor(target)
        {
        }
        int32_t getMinIntValue() const override { return -150; }
        int32_t getMaxIntValue() const override { return 150; }
    };

    explicit ParameterDescriptorEGUnipolarLevelWithExtendedModulationRange(const char* name);
    int32_t getCoarseStepSize() const override { return 10; }
};

/** What the curve descriptors of the envelopes tell the envelope: the
    number of their units per curve step. */
class ParameterDescriptorEGCurveSupport
{
public:
    virtual ~ParameterDescriptorEGCurveSupport() = default;
    virtual float getCurveValueScale() const = 0;
};

/** A curve 0..10: "0 (linear)", "5", "10 (exp/log)"; not continuous. */
class ParameterDescriptorEGCurve : public ScaledValueParameterDescriptor<1>, public ParameterDescriptorEGCurveSupport
{
public:
    explicit ParameterDescriptorEGCurve(const char* name)
        : ScaledValueParameterDescriptor<1>(name, 0.0f, 10.0f, true, false)
    {
    }
    std::string convertValueToText(const ParameterValue& value) const override;
    float getCurveValueScale() const override { return 1.0f; }
};

/** A curve 0.0..10.0 in tenths. */
class ParameterDescriptorEGCurveTenths : public ScaledValueParameterDescriptor<10>,
                                         public ParameterDescriptorEGCurveSupport
{
public:
    explicit ParameterDescriptorEGCurveTenths(const char* name)
        : ScaledValueParameterDescriptor<10>(name, 0.0f, 10.0f, true, true)
    {
    }
    float getCurveValueScale() const override { return 10.0f; }
};

} // namespace Calypter
