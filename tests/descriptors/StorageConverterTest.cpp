/*
 * Tests the converters that translate between the engine's parameter values and the form kept in
 * storage, in both directions. Shared converters are fetched through getSharedInstance, and a
 * small table converter is defined here to test the lookup by itself. The calls pass a null
 * descriptor, since the conversions tested depend on the value alone. Many cases use input that
 * does not fit: wrong types, unknown numbers and values out of range turn into a fixed fallback
 * instead of an error.
 */
#include "DescriptorTestValues.h"
#include "Parameter/ParameterStorageConverter.h"

#include <gtest/gtest.h>

using namespace Calypter;

namespace
{
ParameterValue f(float v)
{
    return ParameterValue(v);
}

// Five engine values over four wire numbers, default index 4.
enum class Wire : int
{
};
enum class Engine : int
{
};
// The table holds the stored number for each engine index. 7 appears twice, at 2 and 3, to show
// which index wins on reading back. The default index 4 differs from 0, so the fallback for an
// unknown number can be told from the one for a wrong type.
class FiveEntryConverter : public TableMappingStorageConverter<Wire, Engine, 5, 4>
{
public:
    FiveEntryConverter()
    {
        const int32_t entries[5] = {3, 0, 7, 7, 9};
        for (int k = 0; k < 5; ++k)
            table[k] = entries[k];
    }
};
} // namespace

TEST(StorageConverterTest, GenericKeepsTheValue)
{
    const auto& generic = GenericParameterStorageConverter::getSharedInstance();
    for (const ParameterValue& v : {i(5), f(1.5f), ParameterValue("text"), ParameterValue()})
    {
        EXPECT_EQ(generic.convertValueToStorage(nullptr, v), v);
        EXPECT_EQ(generic.convertValueFromStorage(nullptr, v), v);
    }
}

TEST(StorageConverterTest, ScaledFloat)
{
    const auto& hundred = ScaledFloatParameterStorageConverter<100>::getSharedInstance();
    const auto& one = ScaledFloatParameterStorageConverter<1>::getSharedInstance();
    EXPECT_EQ(hundred.convertValueToStorage(nullptr, i(125)), f(125.0f * 0.01f));
    EXPECT_FLOAT_EQ(hundred.convertValueToStorage(nullptr, i(125)).toFloat(), 1.25f);
    EXPECT_EQ(one.convertValueToStorage(nullptr, i(7)), f(7.0f));

    // Halves round away from zero: 0.125 x 100 = 12.5 gives 13, and -12.5 gives -13. A value that
    // is not a float gives 0, and so does 1e20, which exceeds 32 bits and is not clamped.
    struct Case
    {
        const ParameterValue stored;
        int32_t hundredths;
        int32_t ones;
    } cases[] = {{f(0.125f), 13, 0}, {f(-0.125f), -13, 0}, {f(2.5f), 250, 3},   {f(-2.5f), -250, -3},
                 {i(5), 0, 0},      {ParameterValue("1"), 0, 0}, {f(1e20f), 0, 0}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(hundred.convertValueFromStorage(nullptr, c.stored), i(c.hundredths)) << c.stored.toString();
        EXPECT_EQ(one.convertValueFromStorage(nullptr, c.stored), i(c.ones)) << c.stored.toString();
    }
}

TEST(StorageConverterTest, ParameterTypeTable)
{
    const auto& types = ParameterTypeStorageConverter::getSharedInstance();
    // Engine types 6, 7 and 8 are stored as 8, 6 and 7, so reading needs the inverse mapping:
    // applying this table again to 8 would give 7, not 6.
    const int32_t wire[9] = {0, 1, 2, 3, 4, 5, 8, 6, 7};
    for (int32_t engine = 0; engine < 9; ++engine)
    {
        EXPECT_EQ(types.convertValueToStorage(nullptr, i(engine)), i(wire[engine]));
        EXPECT_EQ(types.convertValueFromStorage(nullptr, i(wire[engine])), i(engine));
    }
    EXPECT_EQ(types.convertValueFromStorage(nullptr, i(9)), i(0));
    // A float 6.0 counts as 0, not as type 6, whose stored number is 8.
    EXPECT_EQ(types.convertValueToStorage(nullptr, f(6.0f)), i(0));
}

TEST(StorageConverterTest, TableMappingSearchesFromTheFirstEntry)
{
    FiveEntryConverter converter;
    EXPECT_EQ(converter.convertValueToStorage(nullptr, i(2)), i(7));
    EXPECT_EQ(converter.convertValueToStorage(nullptr, ParameterValue("x")), i(3));
    EXPECT_EQ(converter.convertValueToStorage(nullptr, i(99)), i(3)); // outside the table: as 0
    EXPECT_EQ(converter.convertValueFromStorage(nullptr, i(7)), i(2)); // shared number: the lower index
    EXPECT_EQ(converter.convertValueFromStorage(nullptr, i(42)), i(4)); // unknown: the default index
    EXPECT_EQ(converter.convertValueFromStorage(nullptr, f(7.0f)), i(1)); // not an int: reads as 0
}
