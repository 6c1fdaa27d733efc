// The fixed lists of a performance's audio channels: one per engine bus,
// none created afterwards.
#include "Context/Context.h"
#include "Performance/AudioBusChannelList.h"
#include "Performance/AudioBusRegistry.h"

#include <gtest/gtest.h>

using namespace Calypter;

namespace
{

/** Stands for a channel of a bus: it knows its bus number. */
class TestChannel : public ServerObject
{
public:
    // The performance argument is ignored, which lets the test build the lists without one.
    TestChannel(Performance*, int index) : ServerObject("Channel"), busIndex(index) {}
    int busIndex;
};

} // namespace

TEST(AudioBusChannelList, OneChannelPerEngineBusAndNoneCreatedOnceFixed)
{
    AudioBusRegistry registry;
    AudioBusChannelList<TestChannel, AudioBusRegistry::Outputs> outputs("Audio Outputs", nullptr,
                                                                       &registry.getOutputs(),
                                                                       "ZarvProtocolMessage.AudioOutputChannel");
    AudioBusChannelList<TestChannel, AudioBusRegistry::Inputs> inputs("Audio Inputs", nullptr, &registry.getInputs(),
                                                                     "ZarvProtocolMessage.AudioInputChannel");
    EXPECT_TRUE(outputs.canCreateChild()) << "open while the performance fills it";
    // fill() both creates the channels and closes the list: creation is open before it and refused
    // after it.
    outputs.fill();
    inputs.fill();
    // A new registry has one output bus and no input bus, so the output list gets a single channel
    // with index 0 and the input list stays empty.
    ASSERT_EQ(1, outputs.getNumChildren()) << "the main output";
    EXPECT_EQ(0, static_cast<TestChannel*>(outputs.getChild(0))->busIndex);
    EXPECT_EQ(0, inputs.getNumChildren());

    EXPECT_TRUE(outputs.isFixed());
    EXPECT_FALSE(outputs.canCreateChild());
    EXPECT_EQ(0, outputs.createChildren(-1, 1, Object::ChangedInternallyDirect));
    // The empty input list refuses as well: being fixed comes from the fill and does not depend on
    // having channels.
    EXPECT_EQ(0, inputs.createChildren(-1, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(1, outputs.getNumChildren());
    EXPECT_EQ("ZarvProtocolMessage.AudioOutputChannel", outputs.getChildStorageTypeName());
}
