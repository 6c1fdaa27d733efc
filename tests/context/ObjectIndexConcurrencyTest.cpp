// The range of an object index is read by RPC threads while the edit side
// adds and removes children of its group. Built with ThreadSanitizer by
// tests/context/tsan (scripts/test.sh runs it).
#include "ContextTestSupport.h"

#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ObjectIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

class IndexedGroup : public DynamicSizeObjectGroupBase
{
public:
    IndexedGroup() : DynamicSizeObjectGroupBase("Scale List") {}
    ServerObject* createChild(int index) override { return new ServerObject(getIndexName(index)); }
};

} // namespace

// Three threads poll the index's range while this thread changes the group, so the range has to be
// readable without any lock taken by the caller.
TEST(ObjectIndexConcurrency, RangeReadsWhileTheGroupChanges)
{
    constexpr int maxChildren = 8;
    IndexedGroup group;
    group.resize(1);
    ObjectIndex index("Scale", &group);
    // Must precede getModulationIntensity, whose result is dereferenced below.
    index.enableModulationIntensity();
    const ParameterDescriptor& descriptor = *index.getParameterDescriptor();
    const ModulationIntensityParameterDescriptor& intensity = *index.getModulationIntensity();

    std::atomic<bool> stop{false};
    std::atomic<int> outOfRange{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop.load())
            {
                const int32_t maximum = descriptor.getMaxIntValue();
                const int32_t span = intensity.getMaxIntValue();
                // The group holds 1 to 8 children, so a highest index must lie between 0 and 7.
                if (maximum < 0 || maximum >= maxChildren || span < 0 || span >= maxChildren)
                    outOfRange.fetch_add(1);
                // 8 is above every index the group can reach, yet its text must not be empty.
                if (descriptor.convertValueToText(ParameterValue(int32_t(maxChildren))).empty())
                    outOfRange.fetch_add(1);
                descriptor.isValidValue(ParameterValue(int32_t(3)));
            }
        });

    for (int round = 0; round < 200; ++round)
    {
        // Rounds 0 to 6 grow the group from 1 to 8, round 7 finds it full and deletes one, and
        // rounds 8 to 13 shrink it to 1. Rounds 14 and 15 change nothing, so the next cycle starts
        // from 1 again.
        if (group.getNumChildren() < maxChildren && round % 16 < 8)
            group.createChildren(0, 1, Object::ChangedInternallyDirect);
        else if (group.getNumChildren() > 1)
            group.deleteChildren(0, 1, Object::ChangedInternallyDirect);
        EXPECT_EQ(descriptor.getMaxIntValue(), group.getNumChildren() - 1);
    }
    // The readers use locals of this test, so they must be stopped and joined before those go
    // away.
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(outOfRange.load(), 0);
}
