/*
 * Describes times that are held as whole ticks, shown as seconds or milliseconds, stored as
 * seconds and modulated by multiplication. The constructor derives the tick range, picks the text
 * converter and works out logarithmic bounds before the modulation intensity is attached. The
 * per-voice functions take the stored ticks and the modulation sum of a lane, pass them through
 * modulatedTime or scaledModulatedTime, and round where whole ticks are wanted. A parameter with
 * another kind of descriptor falls back to its stored value. The control position functions use
 * the same path, so a display follows the modulated time.
 */
#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"

#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/ModulationDataReads.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Calypter
{

// --- Quantized values ----------------------------------------------------------

QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter::DefaultParameterTextConverter(
    float stepSize, bool plusSign)
    : step(stepSize), decimals(0), showPlusSign(plusSign)
{
    // One step is 1 / step units. It ends within d decimals when step divides 10^d by 1, 2 or 5:
    // steps of 1000, 500 and 200 give 0.001, 0.002 and 0.005. Other steps, such as 750 with
    // 0.00133, get one digit more to keep neighbouring values apart.
    const int32_t d = decimalsForMagnitude(1.0 / static_cast<double>(step));
    const float power = std::pow(10.0f, static_cast<float>(d));
    decimals = (step != power && power != 2.0f * step && power != 5.0f * step) ? d + 1 : d;
}

std::string QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter::convertValueToText(
    int32_t value) const
{
    char buffer[64];
    // The "*" precision takes an int argument, hence the cast. The division is done in single
    // precision, so values beyond 2^24 may already be rounded before they are printed.
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(decimals),
                  static_cast<double>(static_cast<float>(value) / step));
    // Zero gets no sign, and a negative number brings its own minus from snprintf.
    return (showPlusSign && value > 0 ? "+" : "") + std::string(buffer);
}

int32_t QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter::convertTextToValue(
    const std::string& text) const
{
    return DecimalNumberParameterTextConverter::parseScaled(text, static_cast<double>(step));
}

ParameterValue QuantizedValueParameterDescriptorSupport::StorageConverter::convertValueToStorage(
    const ParameterDescriptor*, const ParameterValue& value) const
{
    // What is stored is independent of the tick rate: 375 ticks at a factor of 750 are stored as
    // 0.5, which a converter with a factor of 1000 reads back as 500.
    return ParameterValue(static_cast<float>(ParameterDescriptor::intOf(value)) / factor);
}

ParameterValue QuantizedValueParameterDescriptorSupport::StorageConverter::convertValueFromStorage(
    const ParameterDescriptor*, const ParameterValue& stored) const
{
    if (!stored.isFloat())
        return ParameterValue(int32_t(0));
    const float ticks = std::roundf(stored.toFloat() * factor);
    // The test is negated so that NaN, which fails both comparisons, also ends as 0. The upper
    // limit is exclusive because 2^31 does not fit an int32_t, and converting a float outside the
    // range is undefined.
    if (!(ticks >= -2147483648.0f && ticks < 2147483648.0f))
        return ParameterValue(int32_t(0));
    return ParameterValue(static_cast<int32_t>(ticks));
}

// --- Multiplicatively modulated times -----------------------------------------

namespace
{
// Floor for lower ends and ceil for upper ends widen a range to whole ticks: 0.0015 s at 750 ticks
// per second is 1.125 ticks, giving 1 as a lower end and 2 as an upper end.
int32_t ticksFloor(float seconds, float ticksPerSecond)
{
    return static_cast<int32_t>(std::floor(seconds * ticksPerSecond));
}

int32_t ticksCeil(float seconds, float ticksPerSecond)
{
    return static_cast<int32_t>(std::ceil(seconds * ticksPerSecond));
}
} // namespace

// The base class is built with null converters because the text converter does not exist yet; both
// are set in the body. A range that starts below zero also turns on the plus sign for positive
// times.
MultiplicativelyModulatedTimeParameterDescriptor::MultiplicativelyModulatedTimeParameterDescriptor(
    const char* descriptorName, float minimumSeconds, float maximumSeconds, float lowerModulationSeconds,
    float upperModulationSeconds, float smallestSeconds, float ticks, bool modulatable)
    : QuantizedValueParameterDescriptorSupport(ticks, minimumSeconds < 0.0f),
      BasicParameterDescriptor(descriptorName, ticksFloor(minimumSeconds, ticks), ticksCeil(maximumSeconds, ticks),
                               nullptr, TypeNumericInt, nullptr, false, false),
      ticksPerSecond(ticks), smallestModulatedSeconds(smallestSeconds), smallestModulatedTicks(ticks * smallestSeconds)
{
    if (maximumSeconds >= 1.0f)
        timeTextConverter = std::make_unique<MultiplicativelyModulatedTimeParameterDescriptorSupport::SecondsTextConverter>(
            ticks, minimumSeconds < 0.0f);
    else
        timeTextConverter =
            std::make_unique<MultiplicativelyModulatedTimeParameterDescriptorSupport::MillisecondsTextConverter>(
                ticks, minimumSeconds < 0.0f);
    // The base receives plain pointers to objects that this descriptor owns, so both converters
    // live and end with it.
    setTextConverter(timeTextConverter.get());
    setStorageConverter(&quantizedStorageConverter);

    // Raising the lower bound to the smallest modulated time keeps the logarithm finite when the
    // bound is 0 s, provided that smallest time is above 0. The upper bound has no such guard and
    // must be given above 0 s.
    lnLowerBound = std::log(std::max(smallestModulatedTicks,
                                     static_cast<float>(ticksFloor(lowerModulationSeconds, ticks))));
    lnUpperBound = std::log(static_cast<float>(ticksCeil(upperModulationSeconds, ticks)));

    // Built here, where the modulation range above answers for this class.
    if (modulatable)
        setModulationIntensity(std::make_unique<IntensityDescriptor>(this));
}

MultiplicativelyModulatedTimeParameterDescriptor::~MultiplicativelyModulatedTimeParameterDescriptor()
{
    // The intensity reads this descriptor's converters: it goes first.
    setModulationIntensity(nullptr);
}

int32_t MultiplicativelyModulatedTimeParameterDescriptor::getMinModulationValue() const
{
    // A range that starts at 0 would give log2(0), which has no integer value, so the smallest
    // modulated time stands in. With 0.001 s the result is floor(-996.58) = -997.
    const float seconds = std::max(static_cast<float>(getMinIntValue()) / ticksPerSecond, smallestModulatedSeconds);
    return static_cast<int32_t>(std::floor(100.0 * std::log2(static_cast<double>(seconds))));
}

int32_t MultiplicativelyModulatedTimeParameterDescriptor::getMaxModulationValue() const
{
    const float seconds = std::max(static_cast<float>(getMaxIntValue()) / ticksPerSecond, smallestModulatedSeconds);
    // Ceil here and floor for the minimum keep both ends of the time range inside the modulation
    // range: 10 s gives ceil(332.19) = 333, and 1 s gives 0.
    return static_cast<int32_t>(std::ceil(100.0 * std::log2(static_cast<double>(seconds))));
}

// --- Per-voice times -------------------------------------------------------------

namespace
{
/** ln 0.001: the floor of a time scaled towards 0. */
constexpr float lnThousandth = -6.9077554f;
/** ln 2 / 100: one hundredth of an octave. */
constexpr float lnHundredthOctave = 0.0069314716f;

// Null when the parameter's descriptor is of another class; the callers below then use the
// unmodulated ticks.
const MultiplicativelyModulatedTimeParameterDescriptor* timeDescriptorOf(const IntParameter& parameter)
{
    return dynamic_cast<const MultiplicativelyModulatedTimeParameterDescriptor*>(parameter.getParameterDescriptor());
}

float baseTicksOf(const IntParameter& parameter)
{
    return static_cast<float>(parameter.getStoredValue());
}

/** Half away from zero, saturated to int. */
int32_t roundTicks(float ticks)
{
    // Only NaN differs from itself. It has to be caught first, as it would pass both limit tests
    // and reach lroundf.
    if (!(ticks == ticks))
        return 0;
    // 2147483520 is the largest float below 2^31, so every float from there up saturates and the
    // cast below stays in range.
    if (ticks >= 2147483520.0f)
        return INT32_MAX;
    if (ticks <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(std::lroundf(ticks));
}
} // namespace

float MultiplicativelyModulatedTimeParameterDescriptor::modulatedTime(float baseTicks, float modulationSum) const
{
    // An unmodulated base is returned as it is, without the range limit at the end.
    if (modulationSum == 0.0f)
        return baseTicks;
    // Without an intensity of the expected type the exponent stays 0 and the factor 1, which
    // leaves only the range limit.
    float exponent = 0.0f;
    if (const ModulationIntensityParameterDescriptor* intensity =
            dynamic_cast<const ModulationIntensityParameterDescriptor*>(getModulationIntensityDescriptor()))
    {
        // With a largest magnitude of 800, a sum of 0.25 gives 200 hundredths of an octave, a
        // factor of 4, and turns 100 ticks into 400. The limit that follows stops a sum beyond 1
        // from exceeding the intensity's own range.
        exponent = modulationSum * static_cast<float>(intensity->getLargestMagnitude());
        exponent = std::min(std::max(exponent, static_cast<float>(intensity->getMinIntValue())),
                            static_cast<float>(intensity->getMaxIntValue()));
    }
    const float factor = std::exp(exponent * lnHundredthOctave);
    float base = baseTicks;
    // Multiplying a base of 0 would leave it at 0 however strong the modulation. The base is
    // raised only for lengthening, since raising it for a factor below 1 could make a shortened
    // time longer than its base.
    if (factor > 1.0f)
        base = std::max(base, smallestModulatedTicks);
    float ticks = factor * base;
    ticks = std::max(ticks, static_cast<float>(getMinIntValue()));
    return std::min(ticks, static_cast<float>(getMaxIntValue()));
}

float MultiplicativelyModulatedTimeParameterDescriptor::scaledModulatedTime(float baseTicks, float modulationSum,
                                                                            float scaling, bool shorten) const
{
    float ticks = baseTicks;
    if (scaling > 0.0f)
    {
        // Moves the logarithm towards the upper bound by the share given in scaling: from 100
        // ticks with a bound of 10000, a scaling of 0.5 gives 1000, and 1 gives the bound itself.
        const float ln = std::log(std::max(ticks, smallestModulatedTicks));
        ticks = std::exp(ln + (lnUpperBound - ln) * scaling);
    }
    else if (scaling < 0.0f)
    {
        // Scaling is negative here, so the subtraction moves towards 0.001 ticks: 1000 ticks at
        // -0.5 become 1. The same 0.001 as a floor keeps the logarithm finite for a base of 0.
        const float ln = std::log(std::max(ticks, 0.001f));
        ticks = std::exp(ln - (lnThousandth - ln) * scaling);
    }
    float sum = modulationSum;
    if (shorten)
    {
        // From 0.25 on, the reduction below would reach 0 and then reverse the sign of the
        // modulation, so it is left out altogether.
        if (sum == 0.0f || scaling >= 0.25f)
            return ticks;
        // A scaling of 0.1 takes away 40 percent, turning a sum of 0.5 into 0.3. A negative
        // scaling takes nothing away.
        sum -= std::max(scaling, 0.0f) * 4.0f * sum;
    }
    return sum != 0.0f ? modulatedTime(ticks, sum) : ticks;
}

float MultiplicativelyModulatedTimeParameterDescriptor::modulatedTimeForVoice(const IntParameter& parameter,
                                                                             float modulationSum)
{
    return modulatedTimeForVoice(timeDescriptorOf(parameter), parameter, modulationSum);
}

const MultiplicativelyModulatedTimeParameterDescriptor*
MultiplicativelyModulatedTimeParameterDescriptor::of(const IntParameter& parameter)
{
    return timeDescriptorOf(parameter);
}

// The base comes from the parameter and the limits from the descriptor, so a kept descriptor must
// be the one of() gave for this same parameter. Null means no modulation.
float MultiplicativelyModulatedTimeParameterDescriptor::modulatedTimeForVoice(
    const MultiplicativelyModulatedTimeParameterDescriptor* descriptor, const IntParameter& parameter,
    float modulationSum)
{
    const float base = baseTicksOf(parameter);
    return descriptor != nullptr ? descriptor->modulatedTime(base, modulationSum) : base;
}

int32_t MultiplicativelyModulatedTimeParameterDescriptor::timeForVoice(
    const MultiplicativelyModulatedTimeParameterDescriptor* descriptor, const IntParameter& parameter,
    const ModulationSourceData* voices, int voice)
{
    const FourFloats sums = ModulationDataReads::modulationSum(parameter, voices);
    // The low two bits select the lane within a group of four: voice 6 reads lane 2. The sums
    // passed in must therefore belong to the group that holds the voice.
    return roundTicks(modulatedTimeForVoice(descriptor, parameter, sums[static_cast<size_t>(voice & 3)]));
}

float MultiplicativelyModulatedTimeParameterDescriptor::timeForVoiceFloat(const IntParameter& parameter,
                                                                         const ModulationSourceData* voices, int voice)
{
    const FourFloats sums = ModulationDataReads::modulationSum(parameter, voices);
    return modulatedTimeForVoice(parameter, sums[static_cast<size_t>(voice & 3)]);
}

float MultiplicativelyModulatedTimeParameterDescriptor::getModulatedControlPosition(
    const Object* parameter, const ModulationSourceData* voices, int32_t voiceIndex) const
{
    const auto* integer = dynamic_cast<const IntParameter*>(parameter);
    if (integer == nullptr)
        return BasicParameterDescriptor::getModulatedControlPosition(parameter, voices, voiceIndex);
    // The cast drops the fraction, so 10.7 ticks are shown at the position of 10; the sub-rate
    // class below rounds them to 11.
    const auto ticks = static_cast<int32_t>(timeForVoiceFloat(*integer, voices, voiceIndex));
    return convertValueToControlPosition(ParameterValue(ticks));
}

float SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor::getModulatedControlPosition(
    const Object* parameter, const ModulationSourceData* voices, int32_t voiceIndex) const
{
    const auto* integer = dynamic_cast<const IntParameter*>(parameter);
    if (integer == nullptr)
        return BasicParameterDescriptor::getModulatedControlPosition(parameter, voices, voiceIndex);
    return convertValueToControlPosition(ParameterValue(timeForVoice(*integer, voices, voiceIndex)));
}

int32_t MultiplicativelyModulatedTimeParameterDescriptor::timeForVoice(const IntParameter& parameter,
                                                                      const ModulationSourceData* voices, int voice)
{
    return roundTicks(timeForVoiceFloat(parameter, voices, voice));
}

FourFloats MultiplicativelyModulatedTimeParameterDescriptor::timesForVector(const IntParameter& parameter,
                                                                           const ModulationSourceData* voices)
{
    const FourFloats sums = ModulationDataReads::modulationSum(parameter, voices);
    const auto* descriptor = timeDescriptorOf(parameter);
    const float base = baseTicksOf(parameter);
    // All lanes start from the base, which is already the result when the descriptor is of another
    // class.
    FourFloats times = fourFloats(base);
    if (descriptor != nullptr)
        for (size_t lane = 0; lane < 4; ++lane)
            times[lane] = descriptor->modulatedTime(base, sums[lane]);
    return times;
}

FourInts MultiplicativelyModulatedTimeParameterDescriptor::roundedTimesForVector(const IntParameter& parameter,
                                                                                const ModulationSourceData* voices)
{
    const FourFloats times = timesForVector(parameter, voices);
    return {roundTicks(times[0]), roundTicks(times[1]), roundTicks(times[2]), roundTicks(times[3])};
}

int32_t MultiplicativelyModulatedTimeParameterDescriptor::timeForVoiceWithScaling(const IntParameter& parameter,
                                                                                 const ModulationSourceData* voices,
                                                                                 int voice, float scaling,
                                                                                 bool shorten)
{
    const auto* descriptor = timeDescriptorOf(parameter);
    const float base = baseTicksOf(parameter);
    // The scaling is ignored along with the modulation here, because its bounds belong to the
    // missing descriptor.
    if (descriptor == nullptr)
        return roundTicks(base);
    const FourFloats sums = ModulationDataReads::modulationSum(parameter, voices);
    return roundTicks(descriptor->scaledModulatedTime(base, sums[static_cast<size_t>(voice & 3)], scaling, shorten));
}

FourFloats MultiplicativelyModulatedTimeParameterDescriptor::timesForVectorWithScaling(
    const IntParameter& parameter, const ModulationSourceData* voices, const FourFloats& scaling, bool shorten)
{
    const auto* descriptor = timeDescriptorOf(parameter);
    const float base = baseTicksOf(parameter);
    FourFloats times = fourFloats(base);
    if (descriptor == nullptr)
        return times;
    const FourFloats sums = ModulationDataReads::modulationSum(parameter, voices);
    // Each lane scales the shared base on its own, so lanes with equal sums can still end at
    // different times.
    for (size_t lane = 0; lane < 4; ++lane)
        times[lane] = descriptor->scaledModulatedTime(base, sums[lane], scaling[lane], shorten);
    return times;
}

FourInts MultiplicativelyModulatedTimeParameterDescriptor::roundedTimesForVectorWithScaling(
    const IntParameter& parameter, const ModulationSourceData* voices, const FourFloats& scaling, bool shorten)
{
    const FourFloats times = timesForVectorWithScaling(parameter, voices, scaling, shorten);
    // Uses the same rounding as the single-voice form, so both give the same ticks for the same
    // lane and scaling.
    return {roundTicks(times[0]), roundTicks(times[1]), roundTicks(times[2]), roundTicks(times[3])};
}

} // namespace Calypter
