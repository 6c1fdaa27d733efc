// The master control, the timing lane, the lane slots, the step sequencer and
// the vector envelope are records of the sound library of their own, bound
// through the library's binding factory.
#include "StepGenTestSupport.h"

#include "../soundlibrary/LibraryFixture.h"

#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorMasterControl.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "API/Message/ObjectMessages.pb.h"
#include "Utility/ObjectUuid.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace StepGenTest;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

// Gives these tests a suite name of their own; table(), addRow() and Record come from the fixture
// it extends.
class StepGeneratorLibraryTest : public TestSupport::LibraryFixture
{
};

// Messages hold a UUID as raw bytes, so expected values are turned into the same form before they
// are compared.
std::string bytesOf(const Poco::UUID& uuid)
{
    std::string bytes;
    uuidToBytes(uuid, bytes);
    return bytes;
}

// The counterpart of set() for parameters that hold text.
void name(ServerObject& parameter, const std::string& text)
{
    parameter.setValue(ParameterValue(text), Object::ChangedInternallyDirect);
}

/** A step sequencer or a vector envelope written to its own record, read
    into a second one, renamed, and its copied-from UUID kept or dropped. */
template <class Generator>
void checkGeneratorRecord(SoundDatabase& table, int dataType)
{
    // Generator has to be default constructible and to name its message type as Message, as both
    // are used below.
    Generator saved;
    set(saved.getTimingLane().getSwing(), 120);
    name(saved.getNameParameter(), "Walk");
    EXPECT_EQ(dataType, saved.getDatabaseTypes()[0]);
    const int64_t row = saved.writeToDatabase(0, Poco::UUID::null());
    // An ASSERT leaves only this helper, not the test that called it, so the calling test goes on
    // after a failure here.
    ASSERT_GT(row, 0);
    ZarvProtocolMessage::SoundDatabase::Record record;
    ASSERT_TRUE(table.selectRecordByRowId(Sound::COLUMN_ID, row, record));
    EXPECT_EQ(dataType, record.data_type());
    EXPECT_EQ("Walk", record.info().name());
    // Writing also links the saved object itself to the new row, as if it had been copied from
    // there.
    EXPECT_EQ(row, saved.getCopiedFromDatabaseRowId());

    // A fresh object with default values, so that the swing and the name found below can only have
    // come from the record.
    Generator loaded;
    ASSERT_TRUE(loaded.copyFromDatabase(row, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
    EXPECT_EQ(120, loaded.getTimingLane().getSwing().getStoredValue());
    EXPECT_EQ("Walk", loaded.getNameParameter().getStoredValue());
    typename Generator::Message written;
    loaded.writeToMessage(written);
    // The object holds a row id, but its message carries the UUID of that row, which stays
    // meaningful outside this table.
    EXPECT_EQ(record.info().uuid(), written.copied_from_uuid());

    name(loaded.getNameParameter(), "Run");
    ASSERT_NE(nullptr, loaded.getObjectInfo());
    EXPECT_EQ("Run", loaded.getObjectInfo()->name()) << "a new name reaches the record";

    typename Generator::Message stored;
    // One UUID is well formed but belongs to no row, the other is a byte short of the 16 a UUID
    // has. Both have to end in no link at all.
    for (const std::string& bytes : {bytesOf(Poco::UUIDGenerator::defaultGenerator().create()), std::string(15, '\x22')})
    {
        stored.set_copied_from_uuid(bytes);
        // The object is still linked to a row on the first round, so this also shows that an
        // unknown UUID drops an existing link.
        loaded.readFromMessage(stored);
        EXPECT_EQ(0, loaded.getCopiedFromDatabaseRowId()) << bytes.size();
        // The message still holds the UUID written earlier; without clearing it, a field that is
        // merely left unwritten would look filled.
        written.Clear();
        loaded.writeToMessage(written);
        EXPECT_TRUE(written.copied_from_uuid().empty()) << bytes.size();
    }
}

} // namespace

TEST_F(StepGeneratorLibraryTest, AMasterControlIsWrittenToAndReadFromItsOwnRecord)
{
    RhythmicStepGeneratorMasterControl saved("Master Control", false);
    set(saved.getDurationTime(), 3000);
    name(saved.getNameParameter(), "Groove");
    const int64_t row = saved.writeToDatabase(0, Poco::UUID::null());
    ASSERT_GT(row, 0);
    Record record;
    ASSERT_TRUE(table().selectRecordByRowId(Sound::COLUMN_ID, row, record));
    EXPECT_EQ(Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL, record.data_type());
    EXPECT_EQ("Groove", record.info().name());
    EXPECT_EQ(row, saved.getCopiedFromDatabaseRowId()) << "the copy names the row it wrote";

    RhythmicStepGeneratorMasterControl loaded("Master Control", false);
    ASSERT_TRUE(loaded.copyFromDatabase(row, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
    EXPECT_EQ(3000, loaded.getDurationTime().getStoredValue());
    EXPECT_EQ("Groove", loaded.getNameParameter().getStoredValue());
    // The loaded copy points at the same row as the object that wrote it, so both share one
    // origin.
    EXPECT_EQ(row, loaded.getCopiedFromDatabaseRowId());
    ZarvProtocolMessage::RhythmicStepGeneratorMasterControl written;
    loaded.writeToMessage(written);
    EXPECT_EQ(record.info().uuid(), written.copied_from_uuid());

    name(loaded.getNameParameter(), "Shuffle");
    ASSERT_NE(nullptr, loaded.getObjectInfo());
    EXPECT_EQ("Shuffle", loaded.getObjectInfo()->name()) << "a new name reaches the record";
    // This id lies far past the one row the test wrote, so the copy has to fail and leave the
    // earlier contents and the new name in place.
    EXPECT_FALSE(loaded.copyFromDatabase(row + 100, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
    EXPECT_EQ("Shuffle", loaded.getNameParameter().getStoredValue()) << "a missing row changes nothing";
}

TEST_F(StepGeneratorLibraryTest, TheCopiedFromUuidOfALaneNamesALibraryRowOrNothing)
{
    KindGenerator generator{RhythmicStepGenerator::kindStepSequencer};
    TimingLane& lane = generator.getTimingLane();
    // The limits start at zero for all 14 entries; entry 7 is raised to one before a volume lane
    // is appended.
    std::array<int32_t, 14> limits{};
    limits[7] = 1;
    generator.getLaneList().setLaneTypeLimits(limits);
    ASSERT_NE(nullptr, generator.appendLaneOfType(ValueLaneType::volume));
    // The generator had no lanes before, so the appended one sits in slot 0.
    DynamicRhythmicStepGeneratorLane& slot = *generator.getLaneList().getSlot(0);
    EXPECT_EQ(Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE, lane.getDatabaseTypes()[0]);
    EXPECT_EQ(Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE, slot.getDatabaseTypes()[0]);

    Poco::UUID uuid;
    // The row is added straight to the table, so its UUID is known without writing a lane first.
    const long long row = addRow(Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE, "Stored", &uuid);
    ZarvProtocolMessage::TimingLane stored;
    stored.set_copied_from_uuid(bytesOf(uuid));
    // The message holds nothing but the UUID, and the lane finds the row id by looking it up.
    lane.readFromMessage(stored);
    EXPECT_EQ(row, lane.getCopiedFromDatabaseRowId());
    ZarvProtocolMessage::TimingLane written;
    lane.writeToMessage(written);
    EXPECT_EQ(bytesOf(uuid), written.copied_from_uuid());

    ZarvProtocolMessage::RhythmicStepGeneratorLane storedLane;
    storedLane.set_copied_from_uuid(bytesOf(uuid));
    // The result is not used: calling the accessor is enough to mark the volume part as present in
    // the message.
    storedLane.mutable_volume();
    slot.readFromMessage(storedLane);
    // The row was stored as a timing lane, yet the value lane's slot links to it as well: the
    // lookup goes by UUID and does not refuse another data type.
    EXPECT_EQ(row, slot.getCopiedFromDatabaseRowId());

    // The lane is linked to the stored row when this loop begins, so the first round also checks
    // that the old link goes away.
    for (const std::string& bytes : {bytesOf(Poco::UUIDGenerator::defaultGenerator().create()), std::string(15, '\x22')})
    {
        stored.set_copied_from_uuid(bytes);
        lane.readFromMessage(stored);
        EXPECT_EQ(0, lane.getCopiedFromDatabaseRowId()) << bytes.size();
        // Cleared for the same reason as in the generator check: the UUID of the earlier write
        // must not be left over.
        written.Clear();
        lane.writeToMessage(written);
        EXPECT_TRUE(written.copied_from_uuid().empty()) << bytes.size();
    }
}

TEST_F(StepGeneratorLibraryTest, AStepSequencerAndAVectorEnvelopeAreRecordsOfTheirOwn)
{
    {
        // The braces end the trace with its generator, so a failure in the second check is not
        // reported under the first one's name.
        SCOPED_TRACE("step sequencer");
        checkGeneratorRecord<StepSequencer>(table(), Sound::DATA_TYPE_STEP_SEQUENCER);
    }
    {
        SCOPED_TRACE("vector envelope");
        checkGeneratorRecord<ClassicVectorEG>(table(), Sound::DATA_TYPE_CLASSIC_VECTOR_EG);
    }
}
