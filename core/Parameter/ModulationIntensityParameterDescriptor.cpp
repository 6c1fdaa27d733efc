/*
 * Derives a symmetric intensity range from the modulation limits of a target descriptor. The
 * constructor borrows the target's converters where none are passed, builds the name and computes
 * the range; later updateRange calls compute it again and notify the listeners. The target pointer
 * is kept and used by later calls, so the target must outlive this object.
 */
#include "Parameter/ModulationIntensityParameterDescriptor.h"

#include "Parameter/ParameterTextConverter.h"

#include <algorithm>
#include <cstdlib>

namespace Calypter
{

namespace
{
const ParameterTextConverter* targetTextConverter(const ParameterDescriptor* target)
{
    // The cast yields null both for a null target and for one that is not an integer descriptor.
    const auto* integer = dynamic_cast<const IntParameterDescriptor*>(target);
    return integer != nullptr ? integer->getTextConverter() : nullptr;
}

const ParameterStorageConverter* targetStorageConverter(const ParameterDescriptor* target)
{
    const auto* integer = dynamic_cast<const IntParameterDescriptor*>(target);
    return integer != nullptr ? integer->getStorageConverter() : nullptr;
}
} // namespace

ModulationIntensityParameterDescriptor::ModulationIntensityParameterDescriptor(
    ParameterDescriptor* targetDescriptor, const ParameterTextConverter* textConverter,
    const ParameterStorageConverter* storageConverter, int32_t defaultValue, int32_t intensityLimit)
    : IntParameterDescriptor("",
                             textConverter != nullptr ? textConverter : targetTextConverter(targetDescriptor),
                             storageConverter != nullptr ? storageConverter
                                                         : targetStorageConverter(targetDescriptor)),
      limit(intensityLimit), defaultIntensity(defaultValue), target(targetDescriptor)
{
    const char* targetName = target != nullptr ? target->getName() : "";
    nameText = std::string(targetName != nullptr ? targetName : "") + " Modulation Intensity";
    setName(nameText.c_str());
    updateRange();
}

int32_t ModulationIntensityParameterDescriptor::getCoarseStepSize() const
{
    return target != nullptr ? target->getCoarseStepSize() : 1;
}

std::string ModulationIntensityParameterDescriptor::getUnitText() const
{
    return target != nullptr ? target->getUnitText() : std::string();
}

void ModulationIntensityParameterDescriptor::computeRange()
{
    // With limits -64 and 63 the magnitude is 64 and the span 127, so intensities run from -127 to
    // 127 and the normalised limits are -1 and about 0.984. A limit of 100 would narrow the
    // intensities to -100 to 100.
    const int64_t lo = target != nullptr ? target->getMinModulationValue() : 0;
    const int64_t hi = target != nullptr ? target->getMaxModulationValue() : 0;
    const int64_t magnitude = std::max(std::llabs(lo), std::llabs(hi));
    // A target without any modulation range gets a reciprocal of 0, which avoids the division and
    // makes both normalised limits 0.
    const double inverse = magnitude != 0 ? 1.0 / static_cast<double>(magnitude) : 0.0;
    const int64_t span = hi - lo;
    // A limit of zero or less means no limit, and one above the span changes nothing.
    const int64_t range = limit > 0 ? std::min<int64_t>(limit, span) : span;
    largestMagnitude.store(clampToInt32(magnitude));
    reciprocal.store(inverse);
    maximum.store(clampToInt32(range));
    minimum.store(clampToInt32(-range));
    normalisedMinimum.store(static_cast<float>(static_cast<double>(lo) * inverse));
    normalisedMaximum.store(static_cast<float>(static_cast<double>(hi) * inverse));
}

void ModulationIntensityParameterDescriptor::updateRange()
{
    // The new range is stored before the notification, so a listener that reads it in response
    // gets the new bounds.
    computeRange();
    notifyChanged();
}

} // namespace Calypter
