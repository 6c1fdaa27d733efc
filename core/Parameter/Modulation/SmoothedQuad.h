#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <array>

namespace Calypter
{

/** Four double-precision smoother states, one per lane. */
using FourDoubles = std::array<double, 4>;

/** The smoothing coefficient of each lane for a jump of its target from old
    to new: 0.031744 up to 2, 0.1719 up to 6, 0.75 above (small changes
    glide slowly, large ones quickly). */
FourFloats selectSmoothingCoefficients(const FourFloats& oldTargets, const FourFloats& newTargets);

/** One smoothing step: each lane's state moves its coefficient's share of
    the way to its target (in double precision) and current takes the state
    as a float. */
void smoothTowards(FourFloats& current, const FourFloats& coefficients, const FourFloats& targets,
                   FourDoubles& state);

/** Four values that glide to new targets, the step size chosen by the jump.
    One thread; allocates nothing. */
class SmoothedQuad
{
public:
    /** All lanes at value, coefficient 1.0. */
    explicit SmoothedQuad(float value = 0.0f);

    /** Lanes whose target differs from the new value take it, with the
        coefficient its jump selects; then one smoothing step. */
    void update(const FourFloats& newTargets);
    /** The lane takes value at once: target, current and state, coefficient 1.0. */
    void reset(int lane, float value);

    const FourFloats& getCurrent() const { return current; }
    const FourFloats& getTargets() const { return targets; }
    const FourFloats& getCoefficients() const { return coefficients; }
    const FourDoubles& getState() const { return state; }

private:
    FourFloats targets;
    FourFloats current;
    FourFloats coefficients;
    FourDoubles state;
};

} // namespace Calypter
