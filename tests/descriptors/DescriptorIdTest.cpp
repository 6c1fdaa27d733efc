/*
 * Checks that server descriptors register themselves in the shared map under ids counting up from
 * 2, and leave it when destroyed.
 */
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/StringParameterDescriptor.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;

// The only test of this process: the first server descriptors of a run.
TEST(DescriptorIdTest, IdsCountFromTwoAndAreNeverReused)
{
    auto first = std::make_unique<StringParameterDescriptor>("First");
    StringParameterDescriptor second("Second");
    EXPECT_EQ(first->getId(), 2);
    EXPECT_EQ(second.getId(), 3);

    ParameterDescriptorMap* map = ParameterDescriptorMap::getInstance();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->find(2), first.get());
    EXPECT_EQ(map->find(1), nullptr);
    EXPECT_EQ(map->find(0), nullptr);

    // Destroying the first descriptor frees its map entry but not its id: the next one gets 4,
    // although 2 is vacant.
    first.reset();
    EXPECT_EQ(map->find(2), nullptr);
    StringParameterDescriptor third("Third");
    EXPECT_EQ(third.getId(), 4);
    EXPECT_EQ(map->find(4), &third);
    EXPECT_EQ(map->find(3), &second);
}
