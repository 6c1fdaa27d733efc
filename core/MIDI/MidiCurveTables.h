#pragma once

#include <cstdint>

namespace Calypter
{

/** The engine's fixed curve tables, one 128-byte row per curve, indexed by
    the received 7-bit value. Constant data: any thread reads them.

    Velocity: 9 rows, heavy (row 0) to light (row 8), each rising from 1 at
    input 0 to 127 at input 127, so a curved note-on velocity is never 0;
    row 3 is the near-linear one (0 gives 1, every other n gives n).

    Pressure A and B: 8 rows each. Rows 0 to 6 rise from 0 to 127 (power
    curves, then 24 and 12 steps in rows 5 and 6); row 7 is an irregular
    mapping. Row 4 of A and row 2 of B are the identity. */
namespace MidiCurveTables
{

constexpr int numVelocityCurves = 9;
constexpr int numPressureCurves = 8;
constexpr int linearVelocityCurve = 3;
constexpr int identityPressureCurveA = 4;
constexpr int identityPressureCurveB = 2;

extern const uint8_t velocityCurves[numVelocityCurves][128];
extern const uint8_t pressureCurvesA[numPressureCurves][128];
extern const uint8_t pressureCurvesB[numPressureCurves][128];

} // namespace MidiCurveTables

/** A selected row of a pressure table: the engine's selections A and B. */
struct PressureCurveSelection
{
    int32_t row = 2;
    const uint8_t (*table)[128] = nullptr;

    uint8_t map(uint8_t value) const { return table[row][value & 0x7F]; }
};

} // namespace Calypter
