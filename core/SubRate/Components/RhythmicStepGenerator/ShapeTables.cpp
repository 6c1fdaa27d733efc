/*
 * Computes shape curves into one flat table of floats, a row of numPoints per shape, which the
 * shape lane reads by position. The rows come from three sources: waveforms and constants that
 * build writes directly, formulas over one cycle that storeCurve samples, and curves known at nine
 * points that storeThroughKnots joins smoothly. build fills the table during static
 * initialization, and readers afterwards only need a shape's row and a position in it.
 */
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace Calypter
{
namespace ShapeTables
{

// The row of a shape starts at shape x numPoints. Static storage makes every point 0 until build
// has run.
float table[numShapes * numPoints];

namespace
{

/** The level at which the stored curves peak. */
constexpr float peak = 0.998605f;

// --- Curves over one cycle, x in 0..1, levels 0..1 ----------------------------------

/** An exponential fall from 1 to 0; k sets how fast. */
double fall(double x, double k)
{
    // Subtracting exp(-k) and dividing by 1 - exp(-k) puts the ends at exactly 1 and 0. With k = 4
    // the middle is (0.1353 - 0.0183) / 0.9817 = 0.119. k must not be 0, which would divide 0 by
    // 0.
    return (std::exp(-k * x) - std::exp(-k)) / (1.0 - std::exp(-k));
}

/** An exponential rise from 0 to 1, slow at first. */
double rise(double x, double k)
{
    // fall mirrored in time, so k = 4 gives 0.119 in the middle here as well.
    return fall(1.0 - x, k);
}

/** A logarithmic rise from 0 to 1, fast at first. */
double logRise(double x, double k)
{
    // The same as 1 - fall(x, k): with k = 4 the middle is already at 0.881.
    return (1.0 - std::exp(-k * x)) / (1.0 - std::exp(-k));
}

/** A logarithmic fall from 1 to 0, slow at first. */
double logFall(double x, double k)
{
    return logRise(1.0 - x, k);
}

/** Full level for width of the cycle, then a fall with speed k. */
double pulse(double x, double width, double k)
{
    // The rest of the cycle is stretched to 0..1 so that the fall still ends at 0. With width
    // 0.25, x = 0.625 is halfway through the fall.
    return x < width ? 1.0 : fall((x - width) / (1.0 - width), k);
}

/** A linear attack over attack, then a fall with speed k. */
double attackRelease(double x, double attack, double k)
{
    // Both parts meet at level 1. With attack 0.1, x = 0.05 gives 0.5 and x = 0.55 is halfway
    // through the fall.
    return x < attack ? x / attack : fall((x - attack) / (1.0 - attack), k);
}

/** Attack, decay to the sustain level, sustain, release at the end. */
double adsr(double x, double attack, double decay, double sustain, double release)
{
    // Attack, decay and release together may not exceed 1, or the release would be entered partway
    // down. With 0.2, 0.2, sustain 0.5 and release 0.3, the attack ends at 0.2, the decay at 0.4,
    // and the level holds at 0.5 until 0.7.
    if (x < attack)
        return x / attack;
    if (x < attack + decay)
        return sustain + (1.0 - sustain) * fall((x - attack) / decay, 4.0);
    if (x < 1.0 - release)
        return sustain;
    return sustain * fall((x - (1.0 - release)) / release, 4.0);
}

/** A smooth bump from 0 through 1 at the middle back to 0. */
double softBump(double x)
{
    // The slope is 0 at both ends, so repeated bumps join without a corner.
    return 0.5 - 0.5 * std::cos(2.0 * M_PI * x);
}

double tri(double x)
{
    return 1.0 - std::fabs(2.0 * x - 1.0);
}

/** A logarithmic rise over the first part, an exponential fall after it. */
double logExp(double x, double split, double k)
{
    // Both parts are at 1 at split, so the curve peaks there without a jump.
    return x < split ? logRise(x / split, 4.0) : fall((x - split) / (1.0 - split), k);
}

using Curve = std::function<double(double)>;

/** The curve repeated times within the cycle, the n-th repetition at level levels[n]. */
Curve repeated(int times, Curve curve, std::array<double, 4> levels = {1.0, 1.0, 1.0, 1.0})
{
    // times may be at most 4, the number of levels. With times 3, x = 0.5 scales to 1.5, the
    // middle of repetition 1. The limit on index matters at x = 1, where 3.0 would otherwise name
    // a fourth repetition. The captures are copies, so the returned curve does not depend on the
    // arguments staying alive.
    return [times, curve, levels](double x) {
        const double scaled = x * times;
        const int index = std::min(static_cast<int>(scaled), times - 1);
        return levels[static_cast<size_t>(index)] * curve(scaled - index);
    };
}

void storeCurve(float* points, const Curve& curve)
{
    for (int p = 0; p < numPoints; ++p)
    {
        // x stops one point short of 1, so a curve that falls to 0 ends its row slightly above it.
        // Limiting to 0..1 before scaling keeps the points between 0 and peak.
        const double value = std::clamp(curve(p / static_cast<double>(numPoints)), 0.0, 1.0);
        points[p] = static_cast<float>(value * peak);
    }
}

// --- Curves known at nine points -----------------------------------------------------

constexpr int numKnots = 9;
// The last knot is 359 rather than 360, so the last span is 44 points wide and the others 45. The
// slopes divide by the real distance for that reason.
constexpr std::array<int, numKnots> knotPoints = {0, 45, 90, 135, 180, 225, 270, 315, 359};

/** A smooth curve through the nine values at knotPoints that overshoots none
    of them (monotone piecewise cubic). */
void storeThroughKnots(float* points, const std::array<double, numKnots>& values)
{
    // The slope of the straight line across each span, in level per point.
    std::array<double, numKnots - 1> slopes{};
    for (int k = 0; k + 1 < numKnots; ++k)
        slopes[static_cast<size_t>(k)] = (values[static_cast<size_t>(k + 1)] - values[static_cast<size_t>(k)])
                                         / (knotPoints[static_cast<size_t>(k + 1)] - knotPoints[static_cast<size_t>(k)]);
    std::array<double, numKnots> tangents{};
    tangents[0] = slopes[0];
    tangents[numKnots - 1] = slopes[numKnots - 2];
    for (int k = 1; k + 1 < numKnots; ++k)
    {
        const double before = slopes[static_cast<size_t>(k - 1)];
        const double after = slopes[static_cast<size_t>(k)];
        // Where the curve turns or runs flat the tangent is 0, which keeps the extreme at the knot
        // and avoids dividing by a zero slope. Elsewhere the harmonic mean leans towards the
        // flatter side: for expDown at point 45, slopes of -0.01138 and -0.00624 give -0.00806.
        tangents[static_cast<size_t>(k)] = before * after <= 0.0 ? 0.0 : 2.0 / (1.0 / before + 1.0 / after);
    }
    for (int k = 0; k + 1 < numKnots; ++k)
    {
        const int from = knotPoints[static_cast<size_t>(k)];
        const int to = knotPoints[static_cast<size_t>(k + 1)];
        const double width = to - from;
        const double y0 = values[static_cast<size_t>(k)];
        const double y1 = values[static_cast<size_t>(k + 1)];
        // The tangents are per point but the cubic runs over t from 0 to 1, so they are scaled by
        // the width of the span.
        const double m0 = tangents[static_cast<size_t>(k)] * width;
        const double m1 = tangents[static_cast<size_t>(k + 1)] * width;
        // Including both ends gets point 359 written. An inner knot is written by two spans, with
        // the same level each time.
        for (int p = from; p <= to; ++p)
        {
            const double t = (p - from) / width;
            const double t2 = t * t;
            const double t3 = t2 * t;
            const double value = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * y1
                                 + (t3 - t2) * m1;
            points[p] = static_cast<float>(std::clamp(value, 0.0, static_cast<double>(peak)));
        }
    }
}

struct KnownCurve
{
    ShapeTableType shape;
    std::array<double, numKnots> values;
};

// The levels at knotPoints, already on the scale of peak, so storeThroughKnots does not multiply
// by it. In logUp the drop from 0.9892 to 0.0394 lies wholly within the last 44 points.
const KnownCurve knownCurves[] = {
    {expDown, {0.9986, 0.4865, 0.2057, 0.0948, 0.0410, 0.0136, 0.0020, 0.0000, 0.0000}},
    {expUp, {0.0008, 0.0349, 0.0755, 0.1319, 0.2123, 0.3314, 0.5043, 0.7315, 0.9925}},
    {logUp, {0.0236, 0.6055, 0.7935, 0.8808, 0.9306, 0.9607, 0.9786, 0.9892, 0.0394}},
    {pulse50Mid, {0.9986, 0.9986, 0.9986, 0.9986, 0.8733, 0.4593, 0.1530, 0.0164, 0.0000}},
    {adsrMid, {0.0243, 0.7221, 0.9959, 0.5964, 0.5055, 0.5021, 0.4994, 0.1268, 0.0018}},
    {swellSine, {0.0112, 0.4711, 0.7708, 0.9155, 0.9570, 0.9155, 0.7708, 0.4710, 0.0112}},
    {twiceTriangle, {0.5159, 0.9561, 0.4940, 0.0029, 0.4942, 0.9561, 0.5042, 0.0027, 0.4935}},
    {thriceEvenSharp, {0.9986, 0.6831, 0.0337, 0.9972, 0.3433, 0.0017, 0.9986, 0.1169, 0.0000}},
    {fourTimesTriangle, {0.9763, 0.0470, 0.9786, 0.0439, 0.9807, 0.0946, 0.9783, 0.0450, 0.9768}},
};

/** The curves of the other stored shapes, after their names. */
void storeNamedCurves(float* shapes)
{
    // Every call below fills the whole row of a different shape, so their order does not matter.
    const auto at = [shapes](ShapeTableType shape) { return shapes + shape * numPoints; };
    storeCurve(at(logDown), [](double x) { return logFall(x, 4.0); });
    storeCurve(at(pulse25Long), [](double x) { return pulse(x, 0.25, 3.0); });
    storeCurve(at(pulse25Short), [](double x) { return pulse(x, 0.25, 20.0); });
    storeCurve(at(pulse50Long), [](double x) { return pulse(x, 0.5, 3.0); });
    storeCurve(at(pulse50Short), [](double x) { return pulse(x, 0.5, 25.0); });
    storeCurve(at(pulse75Log), [](double x) { return x < 0.75 ? 1.0 : logFall((x - 0.75) / 0.25, 4.0); });
    storeCurve(at(adsrFast), [](double x) { return adsr(x, 0.02, 0.1, 0.5, 0.1); });
    storeCurve(at(adsrSlow), [](double x) { return adsr(x, 0.2, 0.2, 0.5, 0.3); });
    storeCurve(at(attackReleasePunchy), [](double x) { return attackRelease(x, 0.005, 12.0); });
    storeCurve(at(attackReleaseFast), [](double x) { return attackRelease(x, 0.02, 8.0); });
    storeCurve(at(attackReleaseMid), [](double x) { return attackRelease(x, 0.1, 5.0); });
    storeCurve(at(attackReleaseSlow), [](double x) { return attackRelease(x, 0.3, 3.0); });
    storeCurve(at(duckedLong), [](double x) { return logRise(x, 3.0); });
    // The limited argument stays at 1 from x = 0.3 on, which holds full level for the rest of the
    // cycle.
    storeCurve(at(duckedShort), [](double x) { return logRise(std::min(x / 0.3, 1.0), 3.0); });
    // Up to 1 within the first 0.02, down to 0.2 at x = 0.3, then slowly back towards 1. The parts
    // agree at both joins, so there is no jump.
    storeCurve(at(sforzando), [](double x) {
        if (x < 0.02)
            return x / 0.02;
        if (x < 0.3)
            return 0.2 + 0.8 * fall((x - 0.02) / 0.28, 6.0);
        return 0.2 + 0.8 * rise((x - 0.3) / 0.7, 3.0);
    });
    storeCurve(at(twice50Exp), repeated(2, [](double x) { return pulse(x, 0.5, 8.0); }));
    storeCurve(at(twiceAttackReleaseChug), repeated(2, [](double x) { return attackRelease(x, 0.01, 15.0); }));
    storeCurve(at(twiceAttackReleaseFull), repeated(2, [](double x) { return attackRelease(x, 0.05, 3.0); }));
    storeCurve(at(twiceAttackReleaseTight), repeated(2, [](double x) { return attackRelease(x, 0.01, 25.0); }));
    storeCurve(at(twiceExpEven), repeated(2, [](double x) { return fall(x, 5.0); }));
    storeCurve(at(twiceExpPunchy), repeated(2, [](double x) { return fall(x, 12.0); }));
    storeCurve(at(twiceExpSoft), repeated(2, [](double x) { return fall(x, 2.0); }));
    storeCurve(at(twiceExpUp), repeated(2, [](double x) { return rise(x, 5.0); }));
    storeCurve(at(twiceLog), repeated(2, [](double x) { return logFall(x, 4.0); }));
    storeCurve(at(twiceLogExpFull), repeated(2, [](double x) { return logExp(x, 0.5, 4.0); }));
    storeCurve(at(twiceLogExpFast), repeated(2, [](double x) { return logExp(x, 0.2, 8.0); }));
    storeCurve(at(twiceSoft), repeated(2, softBump));
    const Curve accent = [](double x) { return attackRelease(x, 0.01, 6.0); };
    // Three repetitions use the first three levels; the fourth entry only fills the array. The
    // accented repetition is twice as high as the other two.
    storeCurve(at(thriceAccentA), repeated(3, accent, {1.0, 0.5, 0.5, 0.0}));
    storeCurve(at(thriceAccentB), repeated(3, accent, {0.5, 1.0, 0.5, 0.0}));
    storeCurve(at(thriceAccentC), repeated(3, accent, {0.5, 0.5, 1.0, 0.0}));
    storeCurve(at(thriceChugSharp), repeated(3, [](double x) { return attackRelease(x, 0.005, 20.0); }));
    storeCurve(at(thriceChugSmooth), repeated(3, [](double x) { return attackRelease(x, 0.05, 6.0); }));
    storeCurve(at(thriceEvenSmooth), repeated(3, softBump));
    storeCurve(at(thriceEvenTight), repeated(3, [](double x) { return pulse(x, 0.3, 30.0); }));
    storeCurve(at(thriceTriangle), repeated(3, tri));
    storeCurve(at(fourTimesChugA), repeated(4, [](double x) { return attackRelease(x, 0.005, 15.0); }));
    storeCurve(at(fourTimesChugB), repeated(4, [](double x) { return attackRelease(x, 0.02, 8.0); }));
    storeCurve(at(fourTimesPatternFull), repeated(4, [](double x) { return pulse(x, 0.6, 6.0); }, {1.0, 0.6, 0.8, 0.6}));
    storeCurve(at(fourTimesPatternPunchy),
               repeated(4, [](double x) { return attackRelease(x, 0.005, 12.0); }, {1.0, 0.4, 0.7, 0.4}));
    storeCurve(at(fourTimesEven), repeated(4, [](double x) { return pulse(x, 0.5, 20.0); }));
    storeCurve(at(fourTimesLogExp), repeated(4, [](double x) { return logExp(x, 0.5, 4.0); }));
}

} // namespace

void fill(float* points, float constant)
{
    // The test is on the bits, not the value: -0.0 equals 0 but has its sign bit set, so it goes
    // through std::fill and keeps its sign.
    uint32_t bits = 0;
    std::memcpy(&bits, &constant, sizeof bits);
    if (bits == 0)
    {
        std::memset(points, 0, numPoints * sizeof(float));
        return;
    }
    std::fill(points, points + numPoints, constant);
}

void build(float* shapes)
{
    const auto at = [shapes](ShapeTableType shape) { return shapes + shape * numPoints; };
    const float degree = 0.0055555557f; // 1/180
    for (int i = 0; i < 180; ++i)
        at(triangle)[i] = static_cast<float>(i) * degree;
    // The fall starts at 1 on point 180 and ends at 1/180 on point 359, so going on to point 0
    // continues the same slope.
    for (int j = 0; j < 180; ++j)
        at(triangle)[180 + j] = static_cast<float>(180 - j) * degree;
    // One point per degree, turned into radians. The sine runs from -1 to 1 and, like the triangle
    // and the saws, is not scaled by peak.
    for (int k = 0; k < numPoints; ++k)
        at(sine)[k] = std::sin(static_cast<float>(k) * 0.017453294f);
    const float sawStep = 0.0027855153f; // 1/359
    // Steps of 1/359 rather than 1/360 bring the last point up to 1; sawDown runs the same steps
    // from 1 to 0.
    for (int m = 0; m < numPoints; ++m)
        at(sawUp)[m] = static_cast<float>(m) * sawStep;
    for (int m = 0; m < numPoints; ++m)
        at(sawDown)[m] = static_cast<float>(359 - m) * sawStep;
    fill(at(allOn), 1.0f);
    fill(at(allOff), 0.0f);

    storeNamedCurves(shapes);
    // None of these shapes appears in storeNamedCurves. A shape entered in both would end up with
    // its knot curve, because this loop runs later.
    for (const KnownCurve& known : knownCurves)
        storeThroughKnots(at(known.shape), known.values);
}

namespace
{
// Initializing this constant is what runs build; its value is not read. The order against static
// initializers in other source files is not fixed, so those cannot count on the curves being
// there.
[[maybe_unused]] const bool builtAtStartUp = [] {
    build(table);
    return true;
}();
} // namespace

} // namespace ShapeTables
} // namespace Calypter
