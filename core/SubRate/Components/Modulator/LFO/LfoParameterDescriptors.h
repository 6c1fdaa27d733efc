#pragma once

#include "Parameter/Descriptors/ExponentialModulationIntensityParameterDescriptor.h"
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"
#include "Parameter/TableStringListParameterDescriptor.h"
#include "SubRate/Components/Modulator/LFO/LFO.pb.h"

#include <cmath>
#include <memory>

namespace Calypter
{

/** A frequency in 1/N Hz that is modulated by multiplication: an intensity
    of v multiplies it by 2^(v/N), so its modulation range is in 1/N of an
    octave relative to 1 Hz: floor(N x log2(minimum / N)) ..
    ceil(N x log2(maximum / N)). Shown with unit "Hz", stored as a float in
    hertz, with the exponential control taper of its base. Immutable after
    construction; any thread. */
template <int N>
class ExponentialLfoFrequencyParameterDescriptor : public LinearFrequencyParameterDescriptor<N>
{
public:
    using IntensityDescriptor = ExponentialModulationIntensityParameterDescriptor<2, N>;

    /** name is not copied (a static text). */
    ExponentialLfoFrequencyParameterDescriptor(const char* name, float minimumHz, float maximumHz, bool modulatable)
        : LinearFrequencyParameterDescriptor<N>(name, minimumHz, maximumHz, false),
          lnMinimum(std::log(static_cast<float>(this->getMinIntValue()))),
          lnMaximum(std::log(static_cast<float>(this->getMaxIntValue())))
    {
        if (modulatable)
            this->setModulationIntensity(std::make_unique<IntensityDescriptor>(this));
    }

    ~ExponentialLfoFrequencyParameterDescriptor() override { this->setModulationIntensity(nullptr); }

    int32_t getMinModulationValue() const override
    {
        return static_cast<int32_t>(std::floor(N * std::log2(static_cast<double>(this->getMinIntValue()) / N)));
    }
    int32_t getMaxModulationValue() const override
    {
        return static_cast<int32_t>(std::ceil(N * std::log2(static_cast<double>(this->getMaxIntValue()) / N)));
    }

    /** ln of the range's ends, in 1/N Hz. */
    float getLnMinimum() const { return lnMinimum; }
    float getLnMaximum() const { return lnMaximum; }

private:
    float lnMinimum;
    float lnMaximum;
};

/** The frequency of the LFO: 0.001..32 Hz in millihertz, modulatable, with
    its own control taper that gives the low frequencies most of the travel. */
class FrequencyParamDescriptor : public ExponentialLfoFrequencyParameterDescriptor<1000>
{
public:
    FrequencyParamDescriptor();

    ParameterControlTaper* getControlTaper() const override { return &lfoTaper; }

private:
    mutable PiecewiseLinearParameterControlTaper lfoTaper;
};

/** The frequency of the common effect LFO (its rate may be scaled by
    tempo): a linear frequency in 1/N Hz with the exponential taper. */
template <int N>
class ScalableLinearLfoFrequencyParameterDescriptor : public LinearFrequencyParameterDescriptor<N>
{
public:
    ScalableLinearLfoFrequencyParameterDescriptor(const char* name, float minimumHz, float maximumHz,
                                                  bool modulatable)
        : LinearFrequencyParameterDescriptor<N>(name, minimumHz, maximumHz, modulatable)
    {
    }
};

/** "LFO Shape" and "LFO Offset": -100..100 with "+", stored as a float;
    coarse step 10. */
class LfoParamDesc : public ScaledValueParameterDescriptor<1>
{
public:
    explicit LfoParamDesc(const char* name) : ScaledValueParameterDescriptor<1>(name, -100.0f, 100.0f, true, true) {}
    int32_t getCoarseStepSize() const override { return 10; }
};

/** The nineteen LFO waveforms, stored as the wire numbers of the same order. */
class ParameterDescriptorLfoWaveform
    : public TableStringListParameterDescriptor<ZarvProtocolMessage::LFO_Waveform, int32_t, 19, 0>
{
public:
    static const char* const names[19];
    ParameterDescriptorLfoWaveform(const char* name, bool modulatable);
};

/** "Symmetric", "Asymmetric", stored crosswise (1, 0); an unknown number
    reads as "Asymmetric". */
class ParameterDescriptorLfoShapeMode
    : public TableStringListParameterDescriptor<ZarvProtocolMessage::LFO_ShapeMode, int32_t, 2, 1>
{
public:
    static const char* const names[2];
    explicit ParameterDescriptorLfoShapeMode(const char* name);
};

/** "Sync Notes", "Free Run", stored as 0 and 1. */
class ParameterDescriptorLfoSyncNotesMode
    : public TableStringListParameterDescriptor<ZarvProtocolMessage::LFO_SyncNotesMode, int32_t, 2, 0>
{
public:
    static const char* const names[2];
    explicit ParameterDescriptorLfoSyncNotesMode(const char* name);
};

/** An LFO's own times, counted in its ticks: 48000 / (64 x tickDivider)
    per second (a divider below 1 counts as 1). Shown in seconds, stored as
    seconds, modulated by multiplication down to 1 ms. */
class LfoTimeParameterDescriptors
{
public:
    using Descriptor = SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor;

    static float ticksPerSecond(int tickDivider);
    /** "LFO Delay Time": 0..22 s. */
    static std::unique_ptr<Descriptor> makeDelayTime(int tickDivider);
    /** "LFO Fade Time": 0..9.9 s. */
    static std::unique_ptr<Descriptor> makeFadeTime(int tickDivider);
};

/** The LFO's wave tables: 128 points of one cycle and 2 guard points, so
    that an interpolating reader may read points 128 and 129. Filled before
    the program's entry (or on first use); read-only afterwards; any thread. */
struct LfoWaveformTables
{
    static constexpr int numPoints = 128;
    static constexpr int size = numPoints + 2;

    /** sin(2 pi i / 128). */
    static const float* sine();
    /** A smooth single hump: 0 at points 0..13 and 122..127, about 0.988
        around points 80..88. */
    static const float* hump();
    /** E(i): -1 at point 0 to +1 at point 127, 2 (i/127)^2 - 1. */
    static const float* exponentialRise();
    /** E(127 - i). */
    static const float* exponentialFall();
    /** E(2i) for the first half, E(127 - 2i) for the second. */
    static const float* exponentialTriangle();
};

} // namespace Calypter
