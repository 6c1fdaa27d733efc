#pragma once

#include "Object/ParameterControlTaper.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/IntegerParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/TableStringListParameterDescriptor.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Calypter
{

/** Cents per semitone, as the pitch modulation counts them. */
inline constexpr int32_t pitchModulationCentsPerSemitone = 100;

/** Pitch offsets in cents (hundredths of a semitone, N = 1) whose modulated
    value may leave the base range up to an extended range. Shown in
    semitones with two decimals ("+" when the extended minimum is below 0),
    stored as a float of cents; coarse step 100. When modulatable it owns an
    intensity of -m..m, m being the extended span, or the rounded intensity
    argument when that is positive and smaller; unless the taper kind is 1
    that intensity gets its own control taper. Immutable after
    construction; any thread. */
template <int N>
class PitchTuneParameterDescriptorTemplate : public BasicParameterDescriptor
{
public:
    /** Cents shown as semitones: value / 100, two decimals, unit "semitones". */
    class ParameterTextConverter : public DecimalNumberParameterTextConverter
    {
    public:
        explicit ParameterTextConverter(bool showPlusSign) : DecimalNumberParameterTextConverter(100, showPlusSign) {}
        std::string getUnitText() const override { return "semitones"; }
    };

    class PitchTuneModulationIntensityParameterDescriptor : public ModulationIntensityParameterDescriptor
    {
    public:
        /** Symmetric about 0.5: ±200 at 0.3 and 0.7 when m > 500; ±1200 at
            0.5 ∓ p/2 with detent 0.02 when m > 1200, p = max(0.8, ((m - 1200)
            x 0.4 + 1004 + (m - 2400) x 0.02) / (m - 200)); ±m at the ends. */
        class ControlTaper : public PiecewiseLinearParameterControlTaper
        {
        public:
            explicit ControlTaper(int32_t m)
            {
                const float span = static_cast<float>(m);
                const float p =
                    std::max(0.8f, ((span - 1200.0f) * 0.4f + 1004.0f + (span - 2400.0f) * 0.02f) / (span - 200.0f));
                addBreakPoint(0.0f, -m);
                if (m > 1200)
                    addBreakPoint(0.5f - p / 2.0f, -1200, 0.02f);
                if (m > 500)
                {
                    addBreakPoint(0.3f, -200);
                    addBreakPoint(0.7f, 200);
                }
                if (m > 1200)
                    addBreakPoint(0.5f + p / 2.0f, 1200, 0.02f);
                addBreakPoint(1.0f, m);
            }
        };

        PitchTuneModulationIntensityParameterDescriptor(ParameterDescriptor* target, int32_t defaultIntensity,
                                                        int32_t magnitude, bool withTaper)
            : ModulationIntensityParameterDescriptor(target, nullptr, nullptr, defaultIntensity, 0), m(magnitude)
        {
            if (withTaper)
                taper = std::make_unique<ControlTaper>(m);
        }
        int32_t getMinIntValue() const override { return -m; }
        int32_t getMaxIntValue() const override { return m; }
        ParameterControlTaper* getControlTaper() const override { return taper.get(); }

    private:
        int32_t m;
        std::unique_ptr<ControlTaper> taper;
    };

    /** intensityArgument 0 (or below) selects the extended span. */
    PitchTuneParameterDescriptorTemplate(const char* name, int32_t minimum, int32_t maximum, int32_t extendedMinimum,
                                         int32_t extendedMaximum, bool modulatable, float defaultIntensity,
                                         int32_t taperKind, float intensityArgument = 0.0f)
        : BasicParameterDescriptor(name, minimum, maximum, nullptr, TypeNumericInt,
                                   &ScaledFloatParameterStorageConverter<N>::getSharedInstance(), false, true),
          textConverter(extendedMinimum < 0), extendedMin(extendedMinimum), extendedMax(extendedMaximum)
    {
        setTextConverter(&textConverter);
        if (modulatable)
        {
            int32_t m = extendedMaximum - extendedMinimum;
            const int32_t asked = static_cast<int32_t>(std::lround(intensityArgument));
            if (intensityArgument > 0.0f && asked < m)
                m = asked;
            const int32_t byDefault = defaultIntensity > 0.0f ? static_cast<int32_t>(std::lround(defaultIntensity)) : 0;
            setModulationIntensity(
                std::make_unique<PitchTuneModulationIntensityParameterDescriptor>(this, byDefault, m, taperKind != 1));
        }
    }

    int32_t getCoarseStepSize() const override { return 100; }
    int32_t getMinModulationValue() const override { return extendedMin; }
    int32_t getMaxModulationValue() const override { return extendedMax; }

private:
    ParameterTextConverter textConverter;
    int32_t extendedMin;
    int32_t extendedMax;
};

namespace PitchModParamDescriptors
{

/** Semitones, "+" before positive values, unit "semitones"; coarse step 2. */
class TransposeSemitonesParameterDescriptor : public IntegerParameterDescriptor
{
public:
    TransposeSemitonesParameterDescriptor(const char* name, int32_t minimum, int32_t maximum, bool modulatable)
        : IntegerParameterDescriptor(name, minimum, maximum, &IntegerNumberParameterTextConverter<1>::getSharedInstance(),
                                     modulatable)
    {
    }
    int32_t getCoarseStepSize() const override { return 2; }
    std::string getUnitText() const override { return "semitones"; }
};

/** Octaves, "+" before positive values, unit "octaves". */
class TransposeOctaveParameterDescriptor : public IntegerParameterDescriptor
{
public:
    TransposeOctaveParameterDescriptor(const char* name, int32_t minimum, int32_t maximum, bool modulatable)
        : IntegerParameterDescriptor(name, minimum, maximum, &IntegerNumberParameterTextConverter<1>::getSharedInstance(),
                                     modulatable)
    {
    }
    std::string getUnitText() const override { return "octaves"; }
};

/** "Pitch Mod Tune": ±12 semitones in cents, modulated up to ±72, with a
    control travel that gives small detunings room around the centre. */
class TuneParameterDescriptor : public PitchTuneParameterDescriptorTemplate<1>
{
public:
    /** Pairs (0.5 - w/2, -v) and (0.5 + w/2, +v) for (w, v, detent) = (0.4,
        20, 0), (0.6, 100, 0), (0.75, 400, 0.02), (0.82, 500, 0.02), (0.9, 700,
        0.02), (1.0, maximum, 0). */
    class ControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        explicit ControlTaper(int32_t maximum);
    };

    /** A positive intensityDefault is the default of its modulation
        intensity; taper kind 1 leaves the intensity without a taper of its
        own; a positive intensityRange narrows the intensity to
        -intensityRange..intensityRange. */
    explicit TuneParameterDescriptor(const char* name, float intensityDefault = 0.0f, int32_t taperKind = 0,
                                     float intensityRange = 0.0f);
    ParameterControlTaper* getControlTaper() const override { return &taper; }

private:
    mutable ControlTaper taper;
};

} // namespace PitchModParamDescriptors

/** Pitch-bend ranges in semitones, "+" before positive values. */
class PitchBendRangeSemitonesParameterDescriptor : public PitchModParamDescriptors::TransposeSemitonesParameterDescriptor
{
public:
    using TransposeSemitonesParameterDescriptor::TransposeSemitonesParameterDescriptor;
};

/** A slope in hundredths, "+" before positive values; coarse step 100. */
class SlopeParameterDescriptor : public ScaledValueParameterDescriptor<100>
{
public:
    SlopeParameterDescriptor(const char* name, float minimum, float maximum, bool modulatable)
        : ScaledValueParameterDescriptor<100>(name, minimum, maximum, modulatable, true)
    {
    }
};

/** A level in decibels with minus infinity (the gain rules). */
class VolumeParameterDescriptor : public MinusInfinityGainDecibelParameterDescriptor
{
public:
    using MinusInfinityGainDecibelParameterDescriptor::MinusInfinityGainDecibelParameterDescriptor;
};

/** "Original", "Off", "On", "On + Pitch Lane" as 0..3. */
class ParameterDescriptorFixedPitchSelect : public TableStringListParameterDescriptor<int32_t, int32_t, 4, 0>
{
public:
    static const char* const names[4];
    explicit ParameterDescriptorFixedPitchSelect(const char* name);
};

} // namespace Calypter
