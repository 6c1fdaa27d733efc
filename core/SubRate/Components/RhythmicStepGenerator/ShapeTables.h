#pragma once

namespace Calypter
{

/** The curves of the shape steps: 56 shapes of 360 single-precision points
    each, one per entry of the "Shape" list and in its order, point p standing
    for p degrees of the shape's cycle. Filled once by a static initializer
    before the program's entry; read-only afterwards, from any thread
    without locking. */
namespace ShapeTables
{

constexpr int numShapes = 56;
constexpr int numPoints = 360;

/** A shape's index: the index of its name in the "Shape" list. */
enum ShapeTableType
{
    allOn = 0,
    triangle,
    sine,
    sawDown,
    sawUp,
    expDown,
    expUp,
    logDown,
    logUp,
    pulse25Long,
    pulse25Short,
    pulse50Long,
    pulse50Mid,
    pulse50Short,
    pulse75Log,
    adsrFast,
    adsrMid,
    adsrSlow,
    attackReleasePunchy,
    attackReleaseFast,
    attackReleaseMid,
    attackReleaseSlow,
    duckedLong,
    duckedShort,
    sforzando,
    swellSine,
    twice50Exp,
    twiceAttackReleaseChug,
    twiceAttackReleaseFull,
    twiceAttackReleaseTight,
    twiceExpEven,
    twiceExpPunchy,
    twiceExpSoft,
    twiceExpUp,
    twiceLog,
    twiceLogExpFull,
    twiceLogExpFast,
    twiceSoft,
    twiceTriangle,
    thriceAccentA,
    thriceAccentB,
    thriceAccentC,
    thriceChugSharp,
    thriceChugSmooth,
    thriceEvenSharp,
    thriceEvenSmooth,
    thriceEvenTight,
    thriceTriangle,
    fourTimesChugA,
    fourTimesChugB,
    fourTimesPatternFull,
    fourTimesPatternPunchy,
    fourTimesEven,
    fourTimesLogExp,
    fourTimesTriangle,
    allOff
};

/** The table: shape t holds points numPoints·t to numPoints·t + 359. Levels
    are 0..1 ("Sine" swings -1..1; the stored curves peak just below 1). */
extern float table[numShapes * numPoints];

/** Fills every shape of table (numShapes × numPoints floats): "Triangle",
    "Sine", "Saw Up", "Saw Down", then "All On" and "All Off", then the
    stored curves. Called once, by the static initializer. */
void build(float* table);

/** Sets the numPoints points to constant (zero bytes for +0.0). */
void fill(float* points, float constant);

/** The shape's value at x degrees: point 0 below 0, point 359 from 359 on,
    else linear between the two points around x. No allocation, no lock;
    inline, as the sub-rate lanes read it every tick. */
inline float lookupPoints(const float* points, float x);

inline float lookup(ShapeTableType shape, float x)
{
    return lookupPoints(table + shape * numPoints, x);
}

/** lookup on the numPoints points of one shape. */
inline float lookupPoints(const float* points, float x)
{
    const int i = static_cast<int>(x);
    if (i >= numPoints - 1)
        return points[numPoints - 1];
    if (i < 0)
        return points[0];
    return points[i] + (points[i + 1] - points[i]) * (x - static_cast<float>(i));
}

} // namespace ShapeTables
} // namespace Calypter
