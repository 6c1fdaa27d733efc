#pragma once

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Descriptors/ExponentialModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"
#include "Parameter/Modulation/FourLanes.h"

#include <memory>
#include <string>

namespace Calypter
{

class IntParameter;
class ModulationSourceData;

/** Converters of a value that counts steps of a displayed unit (ticks of a
    second, for instance). */
class QuantizedValueParameterDescriptorSupport
{
public:
    /** value / step, with the decimals that 1/step needs: d digits when 10^d
        is step, 2 x step or 5 x step, else d + 1 (750 ticks per second show
        4 decimals, 1000 and 500 show 3). "+" before positive values on
        request. Text reads as a decimal number times step, rounded half away
        from zero. No unit text. */
    class DefaultParameterTextConverter : public ParameterTextConverter
    {
    public:
        DefaultParameterTextConverter(float step, bool showPlusSign);

        std::string convertValueToText(int32_t value) const override;
        int32_t convertTextToValue(const std::string& text) const override;

        float getStep() const { return step; }
        int32_t getDecimals() const { return decimals; }

    private:
        float step;
        int32_t decimals;
        bool showPlusSign;
    };

    /** Stored as the float value / factor; read back as lroundf(stored x
        factor); a stored value that is no float reads as 0. */
    class StorageConverter : public ParameterStorageConverter
    {
    public:
        explicit StorageConverter(float factor) : factor(factor) {}

        ParameterValue convertValueToStorage(const ParameterDescriptor*, const ParameterValue& value) const override;
        ParameterValue convertValueFromStorage(const ParameterDescriptor*, const ParameterValue& stored) const override;

    private:
        float factor;
    };

    QuantizedValueParameterDescriptorSupport(float step, bool showPlusSign)
        : quantizedTextConverter(step, showPlusSign), quantizedStorageConverter(step)
    {
    }

protected:
    DefaultParameterTextConverter quantizedTextConverter;
    StorageConverter quantizedStorageConverter;
};

/** The text converters of times: seconds ("sec") or milliseconds ("ms"). */
class MultiplicativelyModulatedTimeParameterDescriptorSupport
{
public:
    class SecondsTextConverter : public QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter
    {
    public:
        SecondsTextConverter(float ticksPerSecond, bool showPlusSign)
            : DefaultParameterTextConverter(ticksPerSecond, showPlusSign)
        {
        }
        std::string getUnitText() const override { return "sec"; }
    };

    class MillisecondsTextConverter : public QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter
    {
    public:
        MillisecondsTextConverter(float ticksPerSecond, bool showPlusSign)
            : DefaultParameterTextConverter(ticksPerSecond * 0.001f, showPlusSign)
        {
        }
        std::string getUnitText() const override { return "ms"; }
    };
};

/** A time that counts ticks (ticksPerSecond of them per second), is shown
    in seconds from a maximum of 1 s up and in milliseconds below, is stored
    as a float of seconds and is modulated by multiplication: an intensity of
    v hundredths of an octave multiplies the time by 2^(v/100). Its
    modulation range is in hundredths of an octave relative to one second,
    from the range's ends (none shorter than the smallest modulated time).
    Not continuous. Immutable after construction; any thread. */
class MultiplicativelyModulatedTimeParameterDescriptor : public QuantizedValueParameterDescriptorSupport,
                                                         public BasicParameterDescriptor
{
public:
    using IntensityDescriptor = ExponentialModulationIntensityParameterDescriptor<2, 100>;

    /** name is not copied (a static text). Range floor(minimumSeconds x
        ticksPerSecond)..ceil(maximumSeconds x ticksPerSecond), in single
        precision. The modulation bounds and the smallest modulated time are
        in seconds. */
    MultiplicativelyModulatedTimeParameterDescriptor(const char* name, float minimumSeconds, float maximumSeconds,
                                                     float lowerModulationSeconds, float upperModulationSeconds,
                                                     float smallestModulatedSeconds, float ticksPerSecond,
                                                     bool modulatable);
    ~MultiplicativelyModulatedTimeParameterDescriptor() override;

    /** floor(100 x log2(max(minimum / ticksPerSecond, smallest modulated seconds))). */
    int32_t getMinModulationValue() const override;
    /** ceil(100 x log2(max(maximum / ticksPerSecond, smallest modulated seconds))). */
    int32_t getMaxModulationValue() const override;
    /** The control position of the voice's modulated time (timeForVoiceFloat
        truncated to whole ticks); of the plain value for a parameter that is
        not an IntParameter. */
    float getModulatedControlPosition(const Object* parameter, const ModulationSourceData* voices,
                                      int32_t voiceIndex) const override;

    float getTicksPerSecond() const { return ticksPerSecond; }
    float getSmallestModulatedSeconds() const { return smallestModulatedSeconds; }
    float getSmallestModulatedTicks() const { return smallestModulatedTicks; }
    /** ln of the shortest and the longest modulated time, in ticks. */
    float getLnLowerBound() const { return lnLowerBound; }
    float getLnUpperBound() const { return lnUpperBound; }

    /** Per-voice evaluation of a parameter that uses this descriptor: its
        base value in ticks, changed by its modulation sum for the voice (of
        a voice vector or a channel-value record). A parameter whose
        descriptor is of another class gives its plain value. Sub-rate
        threads: no allocation, no lock. */

    /** The base multiplied by 2^(e/100), e = sum x the intensity's scale
        limited to its range; a base below the smallest modulated time is
        raised to it when the factor is above 1; the result lies in the range. */
    float modulatedTime(float baseTicks, float modulationSum) const;
    /** As modulatedTime, the base raised or lowered first in the log domain
        by scaling (-1..1, towards 0.001 ticks or the upper bound); with
        shorten a modulation is reduced by 4 x scaling and dropped from a
        scaling of 0.25 on. Without modulation the scaled time is not limited. */
    float scaledModulatedTime(float baseTicks, float modulationSum, float scaling, bool shorten) const;

    static float modulatedTimeForVoice(const IntParameter& parameter, float modulationSum);
    static float timeForVoiceFloat(const IntParameter& parameter, const ModulationSourceData* voices, int voice);
    /** timeForVoiceFloat, lroundf. */
    static int32_t timeForVoice(const IntParameter& parameter, const ModulationSourceData* voices, int voice);
    /** The parameter's descriptor if it is of this class, else null: callers
        that read often keep it and pass it to the forms below. */
    static const MultiplicativelyModulatedTimeParameterDescriptor* of(const IntParameter& parameter);
    /** As the forms above, with the parameter's descriptor as given by of(). */
    static float modulatedTimeForVoice(const MultiplicativelyModulatedTimeParameterDescriptor* descriptor,
                                       const IntParameter& parameter, float modulationSum);
    static int32_t timeForVoice(const MultiplicativelyModulatedTimeParameterDescriptor* descriptor,
                                const IntParameter& parameter, const ModulationSourceData* voices, int voice);
    static FourFloats timesForVector(const IntParameter& parameter, const ModulationSourceData* voices);
    /** timesForVector rounded half away from zero. */
    static FourInts roundedTimesForVector(const IntParameter& parameter, const ModulationSourceData* voices);
    static int32_t timeForVoiceWithScaling(const IntParameter& parameter, const ModulationSourceData* voices,
                                           int voice, float scaling, bool shorten);
    /** The four-lane form of timeForVoiceWithScaling, one scaling per lane. */
    static FourFloats timesForVectorWithScaling(const IntParameter& parameter, const ModulationSourceData* voices,
                                                const FourFloats& scaling, bool shorten);
    static FourInts roundedTimesForVectorWithScaling(const IntParameter& parameter,
                                                     const ModulationSourceData* voices, const FourFloats& scaling,
                                                     bool shorten);

private:
    float ticksPerSecond;
    float smallestModulatedSeconds;
    float smallestModulatedTicks;
    float lnLowerBound;
    float lnUpperBound;
    std::unique_ptr<QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter> timeTextConverter;
};

/** The time descriptor of sub-rate parameters that read their modulated
    value rounded to whole ticks. */
class SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor
    : public MultiplicativelyModulatedTimeParameterDescriptor
{
public:
    using MultiplicativelyModulatedTimeParameterDescriptor::MultiplicativelyModulatedTimeParameterDescriptor;

    /** The control position of the voice's modulated time in whole ticks (timeForVoice). */
    float getModulatedControlPosition(const Object* parameter, const ModulationSourceData* voices,
                                      int32_t voiceIndex) const override;
};

} // namespace Calypter
