/*
 * Bounds a step index in one of two ways, chosen for good at construction: a constant 0..63 that
 * ignores the list, or whatever limits the base class reports.
 */
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlStepIndex.h"

#include <algorithm>

namespace Calypter
{

SequenceControlStepIndex::SequenceControlStepIndex(const std::string& name, bool fixed)
    : DynamicallyNullableObjectIndex(name, nullptr), fixedRange(fixed)
{
    enableModulationIntensity();
}

int32_t SequenceControlStepIndex::getMinIndex() const
{
    return fixedRange ? 0 : DynamicallyNullableObjectIndex::getMinIndex();
}

int32_t SequenceControlStepIndex::getMaxIndex() const
{
    return fixedRange ? fixedMaximum : DynamicallyNullableObjectIndex::getMaxIndex();
}

} // namespace Calypter
