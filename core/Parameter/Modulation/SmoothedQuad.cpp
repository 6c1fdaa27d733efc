/*
 * Glides four independent lanes towards their targets, one step per update call. The size of a
 * target's jump picks the lane's coefficient, which stays in force until that target changes
 * again. The double state carries the position between steps, and the float value is a copy of it.
 */
#include "Parameter/Modulation/SmoothedQuad.h"

#include <cmath>

namespace Calypter
{

FourFloats selectSmoothingCoefficients(const FourFloats& oldTargets, const FourFloats& newTargets)
{
    FourFloats coefficients{};
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const float jump = std::fabs(newTargets[lane] - oldTargets[lane]);
        coefficients[lane] = jump <= 2.0f ? 0.031744f : jump <= 6.0f ? 0.1719f : 0.75f;
    }
    return coefficients;
}

void smoothTowards(FourFloats& current, const FourFloats& coefficients, const FourFloats& targets,
                   FourDoubles& state)
{
    for (size_t lane = 0; lane < 4; ++lane)
    {
        // After a jump from 0 to 10 the coefficient is 0.75, so the state goes to 7.5, then 9.375.
        state[lane] += (static_cast<double>(targets[lane]) - state[lane]) * static_cast<double>(coefficients[lane]);
        current[lane] = static_cast<float>(state[lane]);
    }
}

SmoothedQuad::SmoothedQuad(float value)
    : targets(fourFloats(value)), current(fourFloats(value)), coefficients(fourFloats(1.0f)),
      state{value, value, value, value}
{
}

void SmoothedQuad::update(const FourFloats& newTargets)
{
    // Must come before the loop overwrites targets, because the jump is measured from the old
    // target, not from the current value.
    const FourFloats selected = selectSmoothingCoefficients(targets, newTargets);
    for (size_t lane = 0; lane < 4; ++lane)
    {
        // A repeated target keeps its coefficient; its jump of 0 would otherwise select 0.031744
        // and slow a glide begun at 0.75.
        if (newTargets[lane] != targets[lane])
        {
            targets[lane] = newTargets[lane];
            coefficients[lane] = selected[lane];
        }
    }
    smoothTowards(current, coefficients, targets, state);
}

void SmoothedQuad::reset(int lane, float value)
{
    const size_t index = static_cast<size_t>(lane & 3);
    targets[index] = value;
    current[index] = value;
    coefficients[index] = 1.0f;
    state[index] = value;
}

} // namespace Calypter
