/*
 * Supplies the default behaviour of a parameter description and the conversions between values and
 * control positions. Both conversions choose their mapping in the same order: the taper if there
 * is one, then the discrete values, then a straight line over the range. They take the range from
 * the virtual getMinIntValue and getMaxIntValue, so a derived class changes the mapping by
 * overriding these. The discrete list is a stored copy of the valid values and has to be rebuilt
 * with updateDiscreteValues when the range or the validity rule changes. Changes and destruction
 * reach the listeners through notifyListeners.
 */
#include "Object/ParameterDescriptor.h"

#include "Object/Object.h"
#include "Object/ParameterControlTaper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Calypter
{

// A null name is stored as an empty text, as in setName, so getName does not return null.
ParameterDescriptor::ParameterDescriptor(const char* descriptorName, int64_t descriptorId)
    : id(descriptorId), name(descriptorName != nullptr ? descriptorName : "")
{
}

// Listeners receive a descriptor whose derived part is already gone, so they must not call its
// pure virtual methods, such as getType, from parameterDescriptorDeleted.
ParameterDescriptor::~ParameterDescriptor()
{
    // Only the base part is left here, so the dispatch must not use derived slots.
    ParameterDescriptor::notifyListeners(
        [](Listener* listener, ParameterDescriptor* descriptor) { listener->parameterDescriptorDeleted(descriptor); });
}

// Built from the int version, so overriding getMinIntValue is enough to move both.
ParameterValue ParameterDescriptor::getMinValue() const
{
    return ParameterValue(getMinIntValue());
}

ParameterValue ParameterDescriptor::getMaxValue() const
{
    return ParameterValue(getMaxIntValue());
}

// The base range is 0 to 0, a single value, for which the linear mapping gives position 0.
int32_t ParameterDescriptor::getMinIntValue() const
{
    return 0;
}

int32_t ParameterDescriptor::getMaxIntValue() const
{
    return 0;
}

void ParameterDescriptor::clipValue(ParameterValue&) const
{
}

bool ParameterDescriptor::getValidValues(std::vector<ParameterValue>& values) const
{
    values.clear();
    const int64_t minimum = getMinIntValue();
    const int64_t maximum = getMaxIntValue();
    // The count is taken in 64 bits so that the full int32 range does not overflow. A range of 0
    // to 65535 is still listed, 0 to 65536 is not. An inverted range passes this test, skips the
    // loop and returns true with an empty list.
    if (maximum - minimum + 1 > maxListedValidValues)
        return false;
    for (int64_t i = minimum; i <= maximum; ++i)
    {
        ParameterValue value(static_cast<int32_t>(i));
        if (isValidValue(value))
            values.push_back(std::move(value));
    }
    return true;
}

int32_t ParameterDescriptor::getCoarseStepSize() const
{
    return 1;
}

ParameterValue ParameterDescriptor::getValueByRelativeSteps(const ParameterValue& value, int32_t steps,
                                                            bool coarseChange) const
{
    const int32_t coarseStep = getCoarseStepSize();
    // A coarse step size other than 1 is taken as deliberate and uses the plain arithmetic below.
    // Otherwise, on a linear range of 0 to 1000, five coarse steps from 500 move the position from
    // 0.5 to 0.52 and give 520.
    if (coarseChange && coarseStep == 1
        && static_cast<int64_t>(getMaxIntValue()) - getMinIntValue() + 1 >= 250)
    {
        // Wide ranges: each coarse step moves the control by 1/250 of its travel.
        const float position = convertValueToControlPosition(value) + static_cast<float>(steps) * 0.004f;
        return convertControlPositionToValue(position, true, 1.0f);
    }
    // Saturating: a step count from a peer cannot wrap round to the other end.
    // The object clips the result to its range when it sets it.
    const int64_t step = coarseChange ? static_cast<int64_t>(steps) * coarseStep : steps;
    const int64_t moved = static_cast<int64_t>(intOf(value)) + step;
    return ParameterValue(static_cast<int32_t>(
        std::clamp<int64_t>(moved, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
}

float ParameterDescriptor::convertValueToControlPosition(const ParameterValue& value) const
{
    const int32_t minimum = getMinIntValue();
    const int32_t maximum = getMaxIntValue();
    // Values outside the range are pulled to its nearer end first, so the linear result stays
    // within 0 and 1.
    const int32_t d = std::min(std::max(intOf(value), minimum), maximum);
    if (ParameterControlTaper* taper = getControlTaper())
        return taper->convertValueToControlPosition(ParameterValue(d));
    if (!discreteValues.empty())
    {
        const size_t n = discreteValues.size();
        // A value between two entries takes the position of the next higher one. With 0, 5 and 10
        // listed, 5 gives 0.5 and 7 gives 1.0.
        const size_t k = static_cast<size_t>(
            std::lower_bound(discreteValues.begin(), discreteValues.end(), d) - discreteValues.begin());
        // A single entry would make the divisor below zero steps wide.
        if (n <= 1)
            return 0.0f;
        return static_cast<float>(std::min(k, n - 1)) / static_cast<float>(n - 1);
    }
    // 64-bit span: the whole int32 range does not wrap to an empty one.
    const int64_t diff = static_cast<int64_t>(maximum) - minimum;
    if (diff <= 0)
        return 0.0f;
    return static_cast<float>(static_cast<int64_t>(d) - minimum) / static_cast<float>(diff);
}

ParameterValue ParameterDescriptor::convertControlPositionToValue(float position, bool snap, float scale) const
{
    // NaN is turned into 0 explicitly, because later casts to integers need a real number between
    // 0 and 1.
    float p = std::isnan(position) ? 0.0f : std::min(std::max(position, 0.0f), 1.0f);
    ControlSegment segment;
    ParameterValue result(int32_t(0));
    const int32_t minimum = getMinIntValue();
    const int32_t maximum = getMaxIntValue();
    ParameterControlTaper* taper = getControlTaper();

    if (taper != nullptr)
    {
        // The taper fills in the segment that the snapping below reads; the linear branch fills in
        // its own.
        result = taper->convertControlPositionToValue(p, scale, &segment);
    }
    else if (!discreteValues.empty())
    {
        const size_t n = discreteValues.size();
        size_t k = 0;
        // Each entry owns an equal share of the travel. With four entries, 0.5 gives index 2, and
        // 1.0 would give 4, so it is held at 3.
        if (n > 1)
            k = std::min(n - 1, static_cast<size_t>(static_cast<float>(n) * p));
        result = ParameterValue(discreteValues[k]);
    }
    else
    {
        // Each integer owns an equal share of the travel; 64-bit so the whole
        // int32 range does not wrap to an empty one.
        const int64_t diff = static_cast<int64_t>(maximum) - minimum;
        int64_t g = 0;
        if (diff > 0)
        {
            // For 0 to 127 there are 128 shares: position 0.5 gives 64, and 1.0 gives 128, which
            // the next line limits to 127.
            const double share = (static_cast<double>(diff) + 1.0) * static_cast<double>(p);
            g = std::min(diff, static_cast<int64_t>(share));
        }
        result = ParameterValue(static_cast<int32_t>(minimum + g));
        segment.startValue = ParameterValue(minimum);
        segment.startPosition = 0.0f;
        segment.endValue = ParameterValue(maximum);
        segment.endPosition = 1.0f;
    }

    // Rounding a discrete value could land on a number that is not in the list.
    if (!snap || !discreteValues.empty())
        return result;

    const int32_t startInt = intOf(segment.startValue);
    const int32_t endInt = intOf(segment.endValue);
    float slope = 0.0f;
    // Equal positions mean a flat segment; the slope stays 0 and the division is avoided.
    if (segment.startPosition != segment.endPosition)
        slope = std::fabs(static_cast<float>(static_cast<int64_t>(endInt) - startInt)
                          / (segment.endPosition - segment.startPosition));
    // How far the value moves over about a thousandth of the travel, times scale. A line from 0 to
    // 10000 over the full travel gives about 9.99.
    const float m = scale * slope * 0.000999001f;

    int32_t step = 1;
    if (taper != nullptr && !taper->getQuantization().empty())
    {
        const auto& steps = taper->getQuantization();
        // The cap is the largest float below 2^31, so the cast cannot overflow. The smallest step
        // not below the truncated m is used, or the largest step if all are smaller: with 1, 5 and
        // 10, an m of 3.7 gives 5 and an m of 40 gives 10.
        auto it = steps.lower_bound(static_cast<int32_t>(std::trunc(std::min(m, 2147483520.0f))));
        step = it != steps.end() ? *it : *steps.rbegin();
    }
    else if (m > 1.0f)
    {
        // Without given steps, the step is 1, 5 or 10 times the power of ten at or below m: 3.2
        // gives 5, 9.99 gives 10 and 40 gives 50.
        const float t = std::pow(10.0f, std::trunc(std::log10(m)));
        const float q = m / t;
        const int32_t base = static_cast<int32_t>(t);
        step = q <= 1.0f ? base : (q <= 5.0f ? 5 * base : 10 * base);
    }

    // The end values of the segment are left alone, so break points and range limits stay
    // reachable even when they are not multiples of the step.
    if (result != segment.startValue && result != segment.endValue && step > 1)
    {
        const int64_t v = intOf(result);
        // Half a step is added away from zero and the remainder cut off, so both signs round
        // alike: with step 10, 47 becomes 50 and -47 becomes -50.
        int64_t half = step / 2;
        if (result.isInt() && v < 0)
            half = -half;
        const int64_t shifted = v + half;
        const int64_t rounded = shifted - shifted % step;
        const int64_t limited = std::min<int64_t>(endInt, std::max<int64_t>(rounded, startInt));
        result = ParameterValue(static_cast<int32_t>(limited));
    }
    return result;
}

bool ParameterDescriptor::isContinuous() const
{
    return getType() == TypeNumericInt;
}

bool ParameterDescriptor::allowsUndo() const
{
    return true;
}

// The base accepts everything, so the lists of valid values hold the whole range until a derived
// class overrides this.
bool ParameterDescriptor::isValidValue(const ParameterValue&) const
{
    return true;
}

bool ParameterDescriptor::canModulate() const
{
    return false;
}

ParameterDescriptor* ParameterDescriptor::getModulationIntensityDescriptor() const
{
    return nullptr;
}

Object* ParameterDescriptor::getModulationSourceObject(int32_t) const
{
    return nullptr;
}

ParameterControlTaper* ParameterDescriptor::getControlTaper() const
{
    return nullptr;
}

int32_t ParameterDescriptor::getMinModulationValue() const
{
    return getMinIntValue();
}

int32_t ParameterDescriptor::getMaxModulationValue() const
{
    return getMaxIntValue();
}

int32_t ParameterDescriptor::getMaxTextLength() const
{
    return 0;
}

std::string ParameterDescriptor::getUnitText() const
{
    return std::string();
}

int32_t ParameterDescriptor::getValueGroup(const ParameterValue&) const
{
    return 0;
}

int32_t ParameterDescriptor::getNumValueGroups() const
{
    return 0;
}

const char* ParameterDescriptor::getValueGroupName(int32_t) const
{
    return "";
}

ParameterValue ParameterDescriptor::convertValueToStorage(const ParameterValue& value) const
{
    return value;
}

ParameterValue ParameterDescriptor::convertValueFromStorage(const ParameterValue& value) const
{
    return value;
}

const int32_t* ParameterDescriptor::getAssociatedDatabaseTypes() const
{
    return nullptr;
}

Object* ParameterDescriptor::getAssociatedRootObject() const
{
    return nullptr;
}

bool ParameterDescriptor::isAssociatedLeafObject(Object*) const
{
    return false;
}

// The dispatch rules are those of ListenerList: the lock is released around
// every callback, and a removal during a dispatch only blanks its entry.
void ParameterDescriptor::notifyListeners(const ListenerCallback& callback)
{
    listeners.call([&](Listener* listener) { callback(listener, this); });
}

void ParameterDescriptor::addListener(Listener* listener)
{
    listeners.add(listener);
}

void ParameterDescriptor::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

// Uses the virtual notifyListeners, so a derived override takes part here, unlike in the
// destructor.
void ParameterDescriptor::notifyChanged()
{
    notifyListeners(
        [](Listener* listener, ParameterDescriptor* descriptor) { listener->parameterDescriptorChanged(descriptor); });
}

// Asks virtual methods for range and validity, so it has to run once the derived overrides are in
// force, not during base construction.
void ParameterDescriptor::updateDiscreteValues()
{
    discreteValues.clear();
    const int64_t minimum = getMinIntValue();
    const int64_t maximum = getMaxIntValue();
    // The list was emptied above, so a range this wide falls back to the linear mapping when there
    // is no taper.
    if (maximum - minimum + 1 > maxListedValidValues)
        return;
    // An inverted range has a count of zero or less, which could turn into a huge size when cast
    // to unsigned.
    if (maximum >= minimum)
        discreteValues.reserve(static_cast<size_t>(maximum - minimum + 1));
    for (int64_t i = minimum; i <= maximum; ++i)
        if (isValidValue(ParameterValue(static_cast<int32_t>(i))))
            discreteValues.push_back(static_cast<int32_t>(i));
}

float ParameterDescriptor::getModulatedControlPosition(const Object* parameter, const ModulationSourceData*,
                                                       int32_t) const
{
    return parameter != nullptr ? convertValueToControlPosition(parameter->getValue()) : 0.0f;
}

} // namespace Calypter
