// Fixed MIDI data: the controllers' rest values and the curve tables.
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "MIDI/ControlChangeDescriptorTable.h"
#include "MIDI/MidiCurveTables.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace Calypter;

TEST(ControlChangeDescriptorTable, PresetsZeroesAndTheSharedEntryAboveTheRange)
{
    // The global set-up of the first context makes the table.
    EngineContext context;
    ControlChangeDescriptorTable* table = ControlChangeDescriptorTable::getInstance();
    ASSERT_NE(table, nullptr);

    // The floating-point defaults are values of their own and do not always follow from the
    // integer: 10, 16 and 17 all rest at 64, yet only 10 has a unipolar default of 0.5.
    const struct
    {
        uint32_t number;
        int defaultValue;
        float unipolar;
        float bipolar;
    } cases[] = {
        {7, 127, 1.0f, 1.0f}, {10, 64, 0.5f, 0.0f}, {11, 127, 1.0f, 1.0f}, {16, 64, 0.0f, 0.0f},
        {17, 64, 0.0f, 0.0f}, {1, 0, 0.0f, 0.0f},   {0, 0, 0.0f, 0.0f},    {127, 0, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        const ControlChangeDescriptor& entry = table->getEntry(c.number);
        EXPECT_EQ(entry.defaultValue, c.defaultValue) << c.number;
        EXPECT_EQ(entry.unipolarDefault, c.unipolar) << c.number;
        EXPECT_EQ(entry.bipolarDefault, c.bipolar) << c.number;
    }

    // 128 is the first number past the MIDI controllers 0 to 127. The next check compares
    // addresses with the largest 32-bit number, so both must yield the very same entry.
    const ControlChangeDescriptor& shared = table->getEntry(128);
    EXPECT_EQ(&table->getEntry(4294967295u), &shared);
    EXPECT_EQ(shared.defaultValue, 0);
    EXPECT_EQ(shared.unipolarDefault, 0.0f);
    EXPECT_EQ(shared.bipolarDefault, 0.0f);
}

TEST(MidiCurveTables, RowsRiseFromTheirFloorToTheTopAndTheFixedRowsAreExact)
{
    using namespace MidiCurveTables;
    for (int row = 0; row < numVelocityCurves; ++row)
    {
        // A MIDI note-on with velocity 0 means note-off, so a curve that gave 0 would turn a soft
        // note into a release.
        EXPECT_EQ(velocityCurves[row][0], 1) << "velocity row " << row << " never gives 0";
        EXPECT_EQ(velocityCurves[row][127], 127) << row;
        // Neighbours may be equal, since a curve can have flat stretches, but it must not fall.
        for (int n = 1; n < 128; ++n)
            ASSERT_LE(velocityCurves[row][n - 1], velocityCurves[row][n]) << "velocity row " << row << " at " << n;
    }
    // Starts at 1 because the floor of 1 applies to this row too, so index 0 does not map to
    // itself.
    for (int n = 1; n < 128; ++n)
        EXPECT_EQ(velocityCurves[linearVelocityCurve][n], n);
    // Heavy rows give less than the linear one, light rows more.
    EXPECT_LT(velocityCurves[0][64], 64);
    EXPECT_GT(velocityCurves[8][64], 64);

    for (const auto* table : {pressureCurvesA, pressureCurvesB})
    {
        for (int row = 0; row < numPressureCurves - 1; ++row)
        {
            EXPECT_EQ(table[row][0], 0) << row;
            EXPECT_EQ(table[row][127], 127) << row;
            for (int n = 1; n < 128; ++n)
                ASSERT_LE(table[row][n - 1], table[row][n]) << "pressure row " << row << " at " << n;
        }
        // Rows 5 and 6 are staircases of 24 and 12 steps.
        for (const auto& [row, steps] : {std::pair<int, size_t>{5, 24}, {6, 12}})
        {
            // The set keeps one copy of each output, so its size is the number of steps, with 0
            // and 127 among them.
            std::set<int> levels(table[row], table[row] + 128);
            EXPECT_EQ(levels.size(), steps) << row;
        }
    }
    for (int n = 0; n < 128; ++n)
    {
        // The identity row has its own index in each table, and it includes 0 because pressure
        // curves may give 0.
        EXPECT_EQ(pressureCurvesA[identityPressureCurveA][n], n);
        EXPECT_EQ(pressureCurvesB[identityPressureCurveB][n], n);
    }
}
