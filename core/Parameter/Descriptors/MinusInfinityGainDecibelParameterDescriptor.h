#pragma once

#include "Object/ParameterControlTaper.h"
#include "Parameter/Descriptors/GainDecibelParameterDescriptorBase.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Calypter
{

/** A gain in tenths of a decibel from -85.0 dB, which stands for minus
    infinity ("-Inf"), up to a maximum. Stored as a float in dB with minus
    infinity as -1000.0. Owns its taper, converters and, when modulatable, its
    modulation intensity. */
class MinusInfinityGainDecibelParameterDescriptor : public GainDecibelParameterDescriptorBase,
                                                    public ScaledValueParameterDescriptor<10>
{
public:
    /** The value of minus infinity; every value at or below it means silence. */
    static constexpr int32_t minusInfinity = -850;
    /** The lower modulation limit: modulation may start below minus infinity. */
    static constexpr int32_t minModulationValue = -1000;

    /** Control travel: more room near unity gain than near silence. */
    class GainControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        /** Break points for the descriptor's range, read from it. */
        explicit GainControlTaper(const ParameterDescriptor& descriptor);
    };

    /** One decimal with "+" on positive values; "-Inf" at minus infinity. */
    class GainParameterTextConverter : public DecimalNumberParameterTextConverter
    {
    public:
        GainParameterTextConverter() : DecimalNumberParameterTextConverter(10, true) {}
        std::string convertValueToText(int32_t value) const override;
        /** "-Inf" in any case with blanks around it gives minus infinity. */
        int32_t convertTextToValue(const std::string& text) const override;
    };

    /** dB as a float; minus infinity as MINUS_INFINITY_THRESHOLD_DB (-1000.0). */
    class GainStorageConverter : public ScaledFloatParameterStorageConverter<10>
    {
    public:
        ParameterValue convertValueToStorage(const ParameterDescriptor* descriptor,
                                             const ParameterValue& value) const override;
    };

    /** The modulation intensity of a gain: a difference in tenths of a dB,
        shown with one decimal and "+", stored as a float in dB. */
    class GainModulationIntensityParameterDescriptor : public ScaledValueParameterDescriptorSupport<10>,
                                                       public ModulationIntensityParameterDescriptor
    {
    public:
        explicit GainModulationIntensityParameterDescriptor(MinusInfinityGainDecibelParameterDescriptor* target);
    };

    MinusInfinityGainDecibelParameterDescriptor(const char* name, float maximumDecibels, bool modulatable);

    int32_t getCoarseStepSize() const override { return coarseStepSize; }
    ParameterControlTaper* getControlTaper() const override { return &controlTaper; }
    int32_t getMinModulationValue() const override { return minModulationValue; }
    std::string getUnitText() const override { return unitText; }

private:
    GainParameterTextConverter gainTextConverter;
    GainStorageConverter gainStorageConverter;
    mutable GainControlTaper controlTaper;
};

} // namespace Calypter
