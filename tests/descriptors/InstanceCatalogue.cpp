/*
 * Checks tables of descriptor instances against the live objects and proves that those objects
 * existed before the tests began. A global test environment records the descriptors in the map
 * before the first test runs; the later checks compare each row's pointer with that record. The
 * row checks cover limits, texts and storage, and a helper flattens a taper into plain pairs for
 * comparison.
 */
#include "InstanceCatalogue.h"

#include "Object/ParameterControlTaper.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/ServerParameterDescriptor.h"

#include <gtest/gtest.h>

#include <set>

using namespace Calypter;

namespace InstanceCatalogue
{

namespace
{
/** The descriptors in the map when the tests begin, before any test has
    asked for an instance. */
std::set<const ParameterDescriptor*>& descriptorsAtStart()
{
    // A local static is built on first use, so the set exists whichever caller comes first.
    static std::set<const ParameterDescriptor*> snapshot;
    return snapshot;
}

class StartUpSnapshot : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ParameterDescriptorMap* map = ParameterDescriptorMap::getInstance();
        const size_t count = map->size();
        // Ids start at 2 and none has been given back yet.
        for (int64_t id = 2; descriptorsAtStart().size() < count && id < 100000; ++id)
            if (const ParameterDescriptor* descriptor = map->find(id))
                descriptorsAtStart().insert(descriptor);
    }
};

// Registration happens while this variable is initialised, and GoogleTest takes ownership of the
// environment, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const startUpSnapshot =
    ::testing::AddGlobalTestEnvironment(new StartUpSnapshot);
} // namespace

void expectCatalogue(const std::vector<Row>& rows)
{
    std::set<const ParameterDescriptor*> seen;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ParameterDescriptor& d = *row.descriptor;
        EXPECT_TRUE(seen.insert(&d).second) << "each row is an instance of its own";
        EXPECT_STREQ(d.getName(), row.name);
        EXPECT_EQ(d.getType(), row.type);
        EXPECT_EQ(d.getMinIntValue(), row.minimum);
        EXPECT_EQ(d.getMaxIntValue(), row.maximum);
        EXPECT_EQ(d.getUnitText(), row.unit);
        EXPECT_EQ(d.canModulate(), row.modulatable);
        // An intensity descriptor must exist exactly when the row is modulatable; either one
        // without the other fails.
        EXPECT_EQ(d.getModulationIntensityDescriptor() != nullptr, row.modulatable);
        EXPECT_EQ(d.isContinuous(), row.continuous);
        EXPECT_EQ(d.convertValueToText(row.value), row.text);
        EXPECT_EQ(d.convertValueToStorage(row.value), row.stored);
        EXPECT_EQ(d.convertValueFromStorage(row.stored), row.value);
    }
}

void expectBuiltAtStart(const std::vector<Row>& rows)
{
    ParameterDescriptorMap* map = ParameterDescriptorMap::getInstance();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto* server = dynamic_cast<ServerParameterDescriptor*>(row.descriptor);
        ASSERT_NE(server, nullptr);
        EXPECT_GE(server->getId(), 2);
        EXPECT_EQ(map->find(server->getId()), server);
        // Being in the map now is not enough, since an instance created on first request would be
        // there too. Only the earlier record tells them apart.
        EXPECT_EQ(descriptorsAtStart().count(server), 1u) << "built before the program's entry";
        if (auto* intensity = server->getModulationIntensityDescriptor())
        {
            EXPECT_EQ(descriptorsAtStart().count(intensity), 1u) << "and so is its modulation intensity";
        }
    }
}

// Gives an empty list for a null taper or one of another type, so a comparison with expected
// points fails instead of crashing.
std::vector<std::pair<float, int32_t>> breakPointsOf(const ParameterControlTaper* controlTaper)
{
    std::vector<std::pair<float, int32_t>> points;
    if (auto* taper = dynamic_cast<const PiecewiseLinearParameterControlTaper*>(controlTaper))
        for (const auto& point : taper->getBreakPoints())
            points.emplace_back(point.controlPosition, ParameterDescriptor::intOf(point.value));
    return points;
}

} // namespace InstanceCatalogue
