/*
 * Checks how two descriptors translate between a value, the text shown for it and the form kept in
 * storage: a pan position, and an effect type picked from the algorithms of an
 * EffectAlgorithmManager. Tables of inputs and expected results drive most of the checks. The
 * first effect type test fills a manager of its own, so that positions and UUIDs are known in
 * advance. The second uses the process-wide manager and assumes nothing about its contents beyond
 * the bypass at position 0.
 */
#include "DescriptorTestValues.h"
#include "Parameter/PanParameterDescriptor.h"
#include "SubRate/Fx/EffectAlgorithmManager.h"
#include "SubRate/Fx/ParameterDescriptorEffectType.h"
#include "Utility/SoundLibraryNames.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace Calypter;

namespace
{
// Keeps the name pointer without copying it, so the text must outlive the object; the string
// literals passed in below do.
class TestAlgorithm : public EffectAlgorithmBase
{
public:
    TestAlgorithm(const char* algorithmName, const char* uuid) : EffectAlgorithmBase(Poco::UUID(uuid)), name(algorithmName)
    {
    }
    const char* getName() const override { return name; }

private:
    const char* name;
};

const char* const chorusUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const char* const hiddenUuid = "11111111-2222-3333-4444-555555555555";
} // namespace

TEST(PanDescriptorTest, LeftCentreRightTexts)
{
    PanParameterDescriptor pan("Pan", true);
    EXPECT_EQ(pan.getMinIntValue(), -100);
    EXPECT_EQ(pan.getMaxIntValue(), 100);
    EXPECT_TRUE(pan.isContinuous());
    EXPECT_TRUE(pan.canModulate());
    EXPECT_EQ(pan.getCoarseStepSize(), 10);
    EXPECT_EQ(pan.getMaxTextLength(), 4);
    // Storage holds the same number as a float, without scaling: -37 goes out as -37.0 and 12.0
    // comes back as the integer 12.
    EXPECT_EQ(pan.convertValueToStorage(i(-37)), ParameterValue(-37.0f));
    EXPECT_EQ(pan.convertValueFromStorage(ParameterValue(12.0f)), i(12));

    struct
    {
        ParameterValue value;
        const char* text;
    } toText[] = {{i(-100), "L100"}, {i(0), "C0"}, {i(5), "R5"}, {i(37), "R37"}, {i(150), "R150"},
                  {i(INT32_MIN), "L2147483648"},   {ParameterValue(5.0f), "C0"}};
    // Values outside the range are shown as they are, not clipped, so 150 gives "R150". INT32_MIN
    // needs its magnitude worked out in a wider type, because 2147483648 does not fit in an
    // int32_t. A float is not taken as a position and shows as the centre.
    for (const auto& c : toText)
        EXPECT_EQ(pan.convertValueToText(c.value), c.text) << c.value.toString();

    struct
    {
        const char* text;
        int32_t value;
    } fromText[] = {{"C0", 0},   {"c0", 0},       {" l20 ", -20},  {"R37", 37},  {"r 5", 5},
                    {"150", 150}, {"-40", -40},    {"L-3", 3},      {"R1,000", 1000},
                    {"L99999999999", INT32_MIN}, {"R99999999999", INT32_MAX}};
    // Case and surrounding spaces do not matter. An L negates the number after it, so "L-3" ends
    // up as +3. Too many digits saturate to the int32_t limit on that side instead of wrapping.
    for (const auto& c : fromText)
        EXPECT_EQ(pan.convertTextToValue(c.text), i(c.value)) << c.text;

    for (const char* text : {"R", "L", "C", "", "centre", "R5x", "C1"})
    {
        try
        {
            pan.convertTextToValue(text);
            ADD_FAILURE() << "no exception for \"" << text << "\"";
        }
        catch (const Poco::SyntaxException& e)
        {
            // Finding the text at offset 0 tests for a prefix, so the rest of the message may
            // vary.
            EXPECT_EQ(e.message().rfind("Not a valid integer", 0), 0u) << text;
        }
    }
}

TEST(EffectTypeDescriptorTest, ListsTheAlgorithmsAndStoresTheirUuids)
{
    // Declared before the descriptor that holds its address, so it is destroyed after it. It
    // already has "Off" at position 0, which puts the two registered algorithms at 1 and 2.
    EffectAlgorithmManager algorithms;
    algorithms.registerAlgorithm(std::make_unique<TestAlgorithm>("Chorus", chorusUuid), false);
    algorithms.registerAlgorithm(std::make_unique<TestAlgorithm>("Secret", hiddenUuid), true);
    ParameterDescriptorEffectType type("Effect Type", &algorithms);

    EXPECT_EQ(type.getType(), ParameterDescriptor::TypeStringList);
    EXPECT_FALSE(type.isContinuous());
    EXPECT_FALSE(type.canModulate());
    EXPECT_EQ(type.getMinIntValue(), 0);
    // Hidden algorithms count towards the range, so three entries give a maximum of 2, although
    // position 2 is not a valid choice.
    EXPECT_EQ(type.getMaxIntValue(), 2);
    EXPECT_TRUE(type.isValidValue(i(0)));
    EXPECT_TRUE(type.isValidValue(i(1)));
    EXPECT_FALSE(type.isValidValue(i(2))); // hidden
    EXPECT_FALSE(type.isValidValue(i(3)));
    EXPECT_FALSE(type.isValidValue(i(-1)));
    std::vector<ParameterValue> valid;
    EXPECT_TRUE(type.getValidValues(valid));
    EXPECT_EQ(valid, (std::vector<ParameterValue>{i(0), i(1)}));

    struct
    {
        int32_t value;
        const char* name;
        Poco::UUID uuid;
    } cases[] = {{0, "Off", makeBuiltInEffectUuid(0)},
                 {1, "Chorus", Poco::UUID(chorusUuid)},
                 {2, "Secret", Poco::UUID(hiddenUuid)}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(type.convertValueToText(i(c.value)), c.name) << c.value;
        const ParameterValue stored = type.convertValueToStorage(i(c.value));
        EXPECT_EQ(stored, ParameterValue(c.uuid)) << c.value;
        // The round trip also covers the hidden entry: it cannot be chosen, but a stored UUID
        // still finds it.
        EXPECT_EQ(type.convertValueFromStorage(stored), i(c.value)) << c.value;
    }
    // Text reads back as a position, not a name.
    EXPECT_EQ(type.convertTextToValue("1"), i(1));
    EXPECT_EQ(type.convertTextToValue("Chorus"), i(0));

    // Unknown or missing UUIDs read back as the first algorithm.
    EXPECT_EQ(type.convertValueFromStorage(ParameterValue(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"))), i(0));
    EXPECT_EQ(type.convertValueFromStorage(ParameterValue(Poco::UUID::null())), i(0));
    // An integer is not a UUID, so the 2 is not taken as a position.
    EXPECT_EQ(type.convertValueFromStorage(ParameterValue(int32_t(2))), i(0));

    // Text is not clipped: a position outside the list is an error.
    EXPECT_THROW(type.convertValueToText(i(3)), std::out_of_range);
    EXPECT_THROW(type.convertValueToText(i(-1)), std::out_of_range);
}

TEST(EffectTypeDescriptorTest, TheProcessWideListHoldsTheBypass)
{
    EffectAlgorithmManager* shared = EffectAlgorithmManager::getInstance();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(EffectAlgorithmManager::getInstance(), shared);
    ASSERT_GE(shared->getNumAlgorithms(), 1);
    EXPECT_STREQ(shared->getAlgorithm(0).getName(), "Off");
    EXPECT_EQ(shared->getAlgorithm(0).getIndex(), 0);
    EXPECT_EQ(&shared->findAlgorithm(Poco::UUID::null()), &shared->getAlgorithm(0));
    EXPECT_THROW(shared->getAlgorithm(shared->getNumAlgorithms()), std::out_of_range);
    EXPECT_THROW(shared->registerAlgorithm(nullptr, false), std::invalid_argument);

    ParameterDescriptorEffectType type("Effect Type");
    // Without a manager argument the descriptor uses the shared one, so its range follows that
    // count.
    EXPECT_EQ(type.getMaxIntValue(), shared->getNumAlgorithms() - 1);
    EXPECT_EQ(type.convertValueToText(i(0)), "Off");
    EXPECT_EQ(type.convertValueToStorage(i(0)), ParameterValue(makeBuiltInEffectUuid(0)));
}
