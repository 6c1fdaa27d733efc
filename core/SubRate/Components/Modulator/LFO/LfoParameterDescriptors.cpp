/*
 * Defines the value ranges and choice lists of the LFO's parameters and builds its wave tables.
 * Each table is computed on the first call of its accessor and then shared by all callers through
 * a plain pointer. The tables hold 128 points and two extra ones, which either repeat the start or
 * hold the end value, depending on whether the wave closes smoothly. The delay and fade
 * descriptors are made per LFO, because their tick rate depends on the tick divider.
 */
#include "SubRate/Components/Modulator/LFO/LfoParameterDescriptors.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Calypter
{

// --- Frequency -----------------------------------------------------------------

FrequencyParamDescriptor::FrequencyParamDescriptor()
    : ExponentialLfoFrequencyParameterDescriptor<1000>("LFO Frequency", 0.001f, 32.0f, true)
{
    static constexpr struct
    {
        float position;
        int32_t value;
    } points[] = {{0.1f, 80},   {0.2f, 400},  {0.3f, 1000}, {0.4f, 2000}, {0.5f, 3000},
                  {0.6f, 4200}, {0.7f, 5700}, {0.8f, 7500}, {0.9f, 9500}};
    // The two ends come from the descriptor's own range, so the taper always covers it exactly.
    // Points are added in ascending order; position 0.4 stands for 2000, the value a new LFO
    // starts with.
    lfoTaper.addBreakPoint(0.0f, getMinIntValue());
    for (const auto& point : points)
        lfoTaper.addBreakPoint(point.position, point.value);
    lfoTaper.addBreakPoint(1.0f, getMaxIntValue());
}

// --- String lists --------------------------------------------------------------

const char* const ParameterDescriptorLfoWaveform::names[19] = {
    "Triangle",           "Saw Down",           "Saw Up",          "Square",           "Sine",
    "Guitar",             "Exponential Triangle", "Exponential Saw Down", "Exponential Saw Up",
    "Step Triangle-4",    "Step Triangle-6",    "Step Saw Down-4", "Step Saw Down-6",  "Random1 (S/H)",
    "Random2 (S/H)",      "Random3 (S/H)",      "Random4 (Continuous)", "Random5 (Continuous)",
    "Random6 (Continuous)"};

// The numbers are the stored waveform values and follow the order of the names. The LFO treats the
// random group at the end, 13 to 18, as one range, so a new waveform cannot simply be inserted
// before it.
ParameterDescriptorLfoWaveform::ParameterDescriptorLfoWaveform(const char* descriptorName, bool modulatable)
    : TableStringListParameterDescriptor(descriptorName, names,
                                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
                                         modulatable)
{
}

const char* const ParameterDescriptorLfoShapeMode::names[2] = {"Symmetric", "Asymmetric"};

// The stored values come from the message's enum, so saved and displayed modes cannot drift apart.
ParameterDescriptorLfoShapeMode::ParameterDescriptorLfoShapeMode(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names,
                                         {ZarvProtocolMessage::LFO_ShapeMode_SHAPE_MODE_SYMMETRIC,
                                          ZarvProtocolMessage::LFO_ShapeMode_SHAPE_MODE_ASYMMETRIC})
{
}

const char* const ParameterDescriptorLfoSyncNotesMode::names[2] = {"Sync Notes", "Free Run"};

// "Free Run" must keep the value 1, which the LFO compares with to decide whether it uses the
// channel output.
ParameterDescriptorLfoSyncNotesMode::ParameterDescriptorLfoSyncNotesMode(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1})
{
}

// --- Wave tables ---------------------------------------------------------------

namespace
{
using Table = std::array<float, LfoWaveformTables::size>;

Table buildSine()
{
    Table table{};
    // The first quarter is given; the other three mirror it.
    for (int i = 0; i <= 32; ++i)
        table[i] = static_cast<float>(std::sin(M_PI / 2.0 * i / 32.0));
    // The loop above includes point 32 because the mirroring needs the peak. For m = 8, point 40
    // copies point 24, point 72 is minus point 8 and point 104 is minus point 24.
    for (int m = 0; m < 32; ++m)
    {
        table[32 + m] = table[32 - m];
        table[64 + m] = -table[m];
        table[96 + m] = -table[32 - m];
    }
    // The period closes smoothly, so the extra points repeat the first two and a reader may step
    // past 127 without wrapping.
    table[128] = table[0];
    table[129] = table[1];
    return table;
}

Table buildHump()
{
    // A monotone cubic through fixed rows: 0 up to point 13, a slow rise to
    // a flat top of about 0.988 at points 80..88, a quicker fall to 0 at 122.
    static constexpr int numKnots = 10;
    static constexpr double x[numKnots] = {13, 14, 40, 64, 80, 84, 88, 100, 121, 122};
    static constexpr double y[numKnots] = {0.0,    0.0002, 0.3111, 0.7771, 0.9870,
                                           0.9884, 0.9870, 0.5426, 0.0002, 0.0};
    double secant[numKnots - 1];
    for (int k = 0; k + 1 < numKnots; ++k)
        secant[k] = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
    double slope[numKnots];
    // The end knots have a neighbour on one side only and take that side's secant.
    slope[0] = secant[0];
    slope[numKnots - 1] = secant[numKnots - 2];
    for (int k = 1; k + 1 < numKnots; ++k)
    {
        const double h0 = x[k] - x[k - 1], h1 = x[k + 1] - x[k];
        const double d0 = secant[k - 1], d1 = secant[k];
        // A weighted harmonic mean of the neighbouring secants keeps the curve from overshooting.
        // Where they differ in sign or one is zero, the slope is 0, which also avoids a division
        // by zero. At x = 84 the curve rises before and falls after, so 0.9884 remains the peak.
        slope[k] = d0 * d1 <= 0.0 ? 0.0 : 3.0 * (h0 + h1) / ((2.0 * h1 + h0) / d0 + (h1 + 2.0 * h0) / d1);
    }
    Table table{};
    int k = 0;
    for (int i = 14; i < 122; ++i)
    {
        // k only moves forward because i ascends. The last i, 121, stops at k = 7, so x[k + 1]
        // stays inside the array.
        while (x[k + 1] < i)
            ++k;
        const double h = x[k + 1] - x[k];
        const double t = (i - x[k]) / h;
        const double t2 = t * t, t3 = t2 * t;
        // Cubic Hermite form: t = 0 gives y[k] and t = 1 gives y[k + 1]. Point 14 is reached with
        // k = 0 and t = 1, giving 0.0002.
        const double value = (2 * t3 - 3 * t2 + 1) * y[k] + (t3 - 2 * t2 + t) * h * slope[k] +
                             (-2 * t3 + 3 * t2) * y[k + 1] + (t3 - t2) * h * slope[k + 1];
        // Rounding could push a value near the foot slightly below 0, so it is cut there.
        table[static_cast<size_t>(i)] = static_cast<float>(std::max(value, 0.0));
    }
    table[128] = table[0];
    table[129] = table[1];
    return table;
}

// A parabola from -1 at i = 0 to 1 at i = 127. It climbs slowly at first: i = 64 gives only about
// -0.49.
float curveE(int i)
{
    const double x = static_cast<double>(i) / 127.0;
    return static_cast<float>(2.0 * x * x - 1.0);
}

Table buildRise()
{
    Table table{};
    for (int i = 0; i < 128; ++i)
        table[i] = curveE(i);
    // The extra points hold the end value instead of repeating the start, so interpolating past
    // 127 does not slide towards -1 before the jump.
    table[128] = 1.0f;
    table[129] = 1.0f;
    return table;
}

Table buildFall()
{
    Table table{};
    for (int i = 0; i < 128; ++i)
        table[i] = curveE(127 - i);
    // The end value is held here as well: point 127 is curveE(0) = -1.
    table[128] = table[127];
    table[129] = table[127];
    return table;
}

Table buildTriangle()
{
    Table table{};
    for (int i = 0; i < 64; ++i)
    {
        // The rise uses the even curve points 0 to 126 and the fall the odd ones 127 to 1, so the
        // peak of exactly 1 falls on point 64.
        table[i] = curveE(2 * i);
        table[64 + i] = curveE(127 - 2 * i);
    }
    table[128] = table[0];
    table[129] = table[1];
    return table;
}
} // namespace

const float* LfoWaveformTables::sine()
{
    // A local static is built once, even with concurrent first calls, and the returned pointer
    // stays valid until the program ends.
    static const Table table = buildSine();
    return table.data();
}

const float* LfoWaveformTables::hump()
{
    static const Table table = buildHump();
    return table.data();
}

const float* LfoWaveformTables::exponentialRise()
{
    static const Table table = buildRise();
    return table.data();
}

const float* LfoWaveformTables::exponentialFall()
{
    static const Table table = buildFall();
    return table.data();
}

const float* LfoWaveformTables::exponentialTriangle()
{
    static const Table table = buildTriangle();
    return table.data();
}

// --- The LFO's own times --------------------------------------------------------

float LfoTimeParameterDescriptors::ticksPerSecond(int tickDivider)
{
    // A divider of 1 gives 48000 / 64 = 750 ticks per second and 2 gives 375. Zero or a negative
    // divider counts as 1, which avoids a division by zero.
    return 48000.0f / (64.0f * static_cast<float>(std::max(tickDivider, 1)));
}

std::unique_ptr<LfoTimeParameterDescriptors::Descriptor> LfoTimeParameterDescriptors::makeDelayTime(int tickDivider)
{
    // At divider 1, the longest delay of 22 s spans 16500 ticks.
    return std::make_unique<Descriptor>("LFO Delay Time", 0.0f, 22.0f, 0.0f, 22.0f, 0.001f,
                                        ticksPerSecond(tickDivider), true);
}

std::unique_ptr<LfoTimeParameterDescriptors::Descriptor> LfoTimeParameterDescriptors::makeFadeTime(int tickDivider)
{
    return std::make_unique<Descriptor>("LFO Fade Time", 0.0f, 9.9f, 0.0f, 9.9f, 0.001f,
                                        ticksPerSecond(tickDivider), true);
}

} // namespace Calypter
