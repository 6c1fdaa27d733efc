// Multisample sets: layers from messages, sets from library rows, the
// multisample selector's texts and the layers' names.
#include "../../soundlibrary/LibraryFixture.h"
#include "../VoiceTestBank.h"

#include "Bank/PCM/MultiSampleSelectorParameterDescriptor.h"
#include "Performance/Oscillators/MultiSampleSet.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZone.h"
#include "Performance/Oscillators/WaveSequenceVelocityZone.h"

#include <gtest/gtest.h>

using namespace Calypter;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

// Checks how a multisample set is filled, named and written back. Sets are filled either from a
// serialized message or from a row of the library that the fixture provides, and each outcome is
// read from the layer list, the name parameter and the zone types. A set under test hangs in the
// fixture's tree, and the tests hold a reference to it without deleting it. The last test uses the
// row table alone, for the integer lookup by key.
class MultiSampleSetTest : public TestSupport::LibraryFixture
{
protected:
    VoiceTest::Root tree{context};

    MultiSampleSet& makeSet()
    {
        auto* set = new MultiSampleSet();
        tree.appendChild(set);
        return *set;
    }
};

} // namespace

TEST_F(MultiSampleSetTest, LayersFollowTheMessage)
{
    MultiSampleSet& set = makeSet();
    // Five layers stand ready before a message with three zones is read, so a read that appended
    // would give eight and one that only grew the list would stay at five.
    set.getLayers().resize(5);
    ASSERT_EQ(set.getLayers().getNumChildren(), 5);

    MultiSampleSet::Message message;
    message.set_name("Three");
    message.add_velocity_zone()->mutable_multisample_reference()->set_uuid(std::string(16, '\x01'));
    message.add_velocity_zone()->mutable_wave_sequencer()->set_name("Sequence");
    message.add_velocity_zone();
    ASSERT_TRUE(set.readFromBuffer(message.SerializeAsString()));

    EXPECT_EQ(set.getLayers().getNumChildren(), 3);
    EXPECT_EQ(set.getNameParameter().getStoredValue(), "Three");
    EXPECT_NE(dynamic_cast<MultiSampleSetVelocityZone*>(set.getZone(0)), nullptr);
    auto* wave = dynamic_cast<WaveSequenceVelocityZone*>(set.getZone(1));
    ASSERT_NE(wave, nullptr) << "a wave_sequencer case reads as type 1";
    EXPECT_EQ(static_cast<DynamicMultiSampleSetVelocityZone*>(set.getLayers().getChild(1))->getObjectType(), 1);
    EXPECT_NE(dynamic_cast<MultiSampleSetVelocityZone*>(set.getZone(2)), nullptr) << "no case reads as type 0";

    // Written back: the sequence keeps its message.
    MultiSampleSet::Message written;
    set.writeToMessage(written);
    ASSERT_EQ(written.velocity_zone_size(), 3);
    EXPECT_EQ(written.velocity_zone(1).wave_sequencer().name(), "Sequence");
    EXPECT_EQ(written.velocity_zone(0).multisample_reference().uuid(), std::string(16, '\x01'));

    EXPECT_EQ(DynamicSizeObjectGroupBase::getIndexName(3000), ">2999");
    // The child is created without being put into the list, so the test owns it and has to delete
    // it.
    std::unique_ptr<ServerObject> far(set.getLayers().createChild(3000));
    EXPECT_EQ(far->getName(), ">2999");
}

TEST_F(MultiSampleSetTest, RowsOfMultisamplesAndSamples)
{
    MultiSampleSet& set = makeSet();
    Poco::UUID uuid;
    const long long multiSampleRow = addRow(Sound::DATA_TYPE_MULTISAMPLE, "Grand Piano", &uuid);
    const long long sampleRow = addRow(Sound::DATA_TYPE_SAMPLE, "One Sample");
    // Two layers tell the outcomes apart: a refused row leaves two, an accepted one leaves exactly
    // one.
    set.getLayers().resize(2);

    EXPECT_FALSE(set.loadFromDatabaseRow(sampleRow, 1));
    EXPECT_EQ(set.getLayers().getNumChildren(), 2) << "a sample row changes nothing";
    EXPECT_EQ(set.getNameParameter().getStoredValue(), "Unnamed");

    ASSERT_TRUE(set.loadFromDatabaseRow(multiSampleRow, 1));
    ASSERT_EQ(set.getLayers().getNumChildren(), 1);
    EXPECT_EQ(set.getNameParameter().getStoredValue(), "Grand Piano");
    EXPECT_EQ(set.getCopiedFromDatabaseRowId(), multiSampleRow);
    auto* zone = dynamic_cast<MultiSampleSetVelocityZone*>(set.getZone(0));
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->getMultiSampleParameter().getStoredValue(), uuid);

    // The selector shows the row's name until the row goes.
    EXPECT_EQ(zone->getMultiSampleParameter().getValueAsText(ParameterValue(uuid)), "Grand Piano");
    // The zone keeps its UUID; the same call with the same argument gives another text after this,
    // so the text depends on the library's present rows.
    table().deleteRow(multiSampleRow);
    EXPECT_EQ(zone->getMultiSampleParameter().getValueAsText(ParameterValue(uuid)), "(Missing multisample)");
    EXPECT_EQ(zone->getMultiSampleParameter().getValueAsText(ParameterValue(VoiceTest::multiSampleUuid(0, 9, 0))),
              "(Missing multisample)")
        << "a built-in UUID of no open bank";

    // Stored with the row it is bound to.
    MultiSampleSet::Message written;
    // The row is already deleted here, yet its UUID must still be written as the origin of the
    // set.
    set.writeToMessage(written);
    Poco::UUID bound;
    ASSERT_TRUE(uuidFromBytes(written.copied_from_uuid(), bound));
    EXPECT_EQ(bound, uuid);
}

TEST_F(MultiSampleSetTest, TheIntegerSelectBindsItsKey)
{
    long long row = addRow(Sound::DATA_TYPE_MULTISAMPLE_SET, "Set");
    int dataType = -1;
    table().selectIntByKey(Sound::COLUMN_ID, row, Sound::COLUMN_DATA_TYPE, dataType, 0, 0);
    EXPECT_EQ(dataType, Sound::DATA_TYPE_MULTISAMPLE_SET);
    // A lookup that finds nothing leaves the output variable as it was, so a caller has to give it
    // a default first. 77 is such a default and survives both failing calls below.
    int untouched = 77;
    table().selectIntByKey(Sound::COLUMN_ID, row + 100, Sound::COLUMN_DATA_TYPE, untouched, 0, 1);
    EXPECT_EQ(untouched, 77) << "no row";
    table().selectIntByKey(99, row, Sound::COLUMN_DATA_TYPE, untouched, 0, 0);
    EXPECT_EQ(untouched, 77) << "no such column";
}
