#pragma once

#include <cstdint>
#include <functional>

namespace Calypter
{
namespace CommonProduct
{

/** Randomises a part of an instrument's sound. */
class RandomizerBase
{
public:
    virtual ~RandomizerBase() = default;

    /** Randomises the part that target names (see the implementation's
        table) on the layer; the scales are percentages. done, when it holds
        a function, runs afterwards whatever the outcome. */
    virtual void randomize(int32_t target, int32_t layerIndex, float fxModKnobValuesScalePercent,
                           float modulationIntensitiesScalePercent, bool randomizeFxEnables, float speedScalePercent,
                           std::function<void()> done) = 0;
};

} // namespace CommonProduct
} // namespace Calypter
