#pragma once

#include "Parameter/DynamicallyNullableObjectIndex.h"

#include <string>

namespace Calypter
{

/** A step index of a sequence control. With the fixed range it runs 0..63
    whatever the step list; otherwise it follows the step list as a
    dynamically nullable index (-1 only while there is no step). Modulatable. */
class SequenceControlStepIndex : public DynamicallyNullableObjectIndex
{
public:
    static constexpr int32_t fixedMaximum = 63;

    SequenceControlStepIndex(const std::string& name, bool fixedRange);

    int32_t getMinIndex() const override;
    int32_t getMaxIndex() const override;

private:
    const bool fixedRange;
};

} // namespace Calypter
