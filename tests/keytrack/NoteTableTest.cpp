/*
 * Checks the note table modulator, which looks up an output value for each lane by its note in a
 * table of 128 entries. TableFixture keeps one block alive across ticks, because the block
 * remembers the last notes and the table is read again only when a note changes or a voice starts.
 * The remaining tests cover the entry names and the loading of tables that are shorter or longer
 * than 128 entries.
 */
#include "KeyTrackTestHelpers.h"
#include "NoteData.h"

#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"

#include <gtest/gtest.h>

using namespace Calypter;
using KeyTrackTest::allLanes;
using KeyTrackTest::NoteData;

namespace
{

// table and memory are declared before block because the block's initializer uses both. The block
// is built inside memory, so it is ended by an explicit destructor call while memory still exists.
struct TableFixture
{
    TableFixture() : block(static_cast<NoteTableSubRateParams*>(table.createSubRateParams(memory))) {}
    ~TableFixture() { block->~NoteTableSubRateParams(); }

    // Reuses the same block each time, so lastNotes carries over from tick to tick.
    FourFloats tick(const FourFloats& notes)
    {
        data.notes = notes;
        table.processSubRateBlock(&data, *block, allLanes);
        return block->outputs[0].value;
    }

    NoteTable table;
    ModulatorBlockMemory memory;
    NoteTableSubRateParams* block;
    NoteData data;
};

} // namespace

TEST(NoteTable, HasOneEntryPerNoteNamedByNoteAndOctave)
{
    NoteTable table;
    ASSERT_EQ(table.getNumChildren(), 128);
    // The name is the note within the octave plus note / 12 - 1: 60 gives C4, and 127 gives 10 - 1
    // = 9 with remainder 7, so G9.
    EXPECT_EQ(table.getChild(0)->getName(), "C-1");
    EXPECT_EQ(table.getChild(1)->getName(), "C#-1");
    EXPECT_EQ(table.getChild(11)->getName(), "B-1");
    EXPECT_EQ(table.getChild(12)->getName(), "C0");
    EXPECT_EQ(table.getChild(60)->getName(), "C4");
    EXPECT_EQ(table.getChild(127)->getName(), "G9");
    EXPECT_EQ(table.getEntry(60).getCurrentValueAsText(false), "0.00");
    EXPECT_EQ(table.getTypeName(), "Note Table");
    EXPECT_EQ(table.getSourceCategory(), 3);
}

TEST(NoteTable, VoicesOutputTheirNotesEntryAndFollowOnlyNoteChanges)
{
    TableFixture f;
    set(f.table.getEntry(60), 5000);
    EXPECT_EQ(f.table.getEntry(60).getCurrentValueAsText(false), "+50.00");
    // Entries are stored in hundredths of a percent: 5000 is 50 %, which is output as 0.5.
    EXPECT_EQ(f.tick({60.0f, 61.0f, 60.0f, 59.0f}), (FourFloats{0.5f, 0.0f, 0.5f, 0.0f}));
    EXPECT_EQ(f.block->lastNotes, (FourInts{60, 61, 60, 59}));

    // A changed entry shows only when a lane's note changes or a voice starts.
    set(f.table.getEntry(61), -10000);
    EXPECT_EQ(f.tick({60.0f, 61.0f, 60.0f, 59.0f}), (FourFloats{0.5f, 0.0f, 0.5f, 0.0f}));
    // Lane 3 moves from 59 to 61. That one change makes the other lanes read the table again too,
    // so lane 1 now shows -1 although its note stayed the same.
    EXPECT_EQ(f.tick({60.0f, 61.0f, 60.0f, 61.0f}), (FourFloats{0.5f, -1.0f, 0.5f, -1.0f}));
    set(f.table.getEntry(60), 2500);
    // Starting a voice reads the table for that lane only: lane 2 gets the new 0.25 while lane 0,
    // on the same note, keeps 0.5.
    f.table.startVoice(&f.data, *f.block, 2);
    EXPECT_EQ(f.block->outputs[0].value, (FourFloats{0.5f, -1.0f, 0.25f, -1.0f}));

    // Notes beyond the table read its ends; lanes outside the mask read 0.
    set(f.table.getEntry(127), 10000);
    set(f.table.getEntry(0), -5000);
    // 200 is read as note 127 and -3 as note 0, so a note outside the table never indexes past it.
    f.data.notes = {200.0f, -3.0f, 60.0f, 60.0f};
    f.table.processSubRateBlock(&f.data, *f.block, {-1, -1, 0, -1});
    EXPECT_EQ(f.block->outputs[0].value, (FourFloats{1.0f, -0.5f, 0.0f, 0.25f}));
    EXPECT_EQ(f.block->outputs[0].delta, FourFloats{});
}

TEST(NoteTable, StoredEntriesFillTheTableFromTheStartAndTheRestIsZero)
{
    NoteTable table;
    set(table.getEntry(100), 4200);
    ZarvProtocolMessage::Modulator slot;
    table.writeToSlotMessage(slot);
    ASSERT_EQ(slot.note_table().table_value_signed_percent_size(), 128);
    EXPECT_FLOAT_EQ(slot.note_table().table_value_signed_percent(100).value(), 42.0f);

    ZarvProtocolMessage::NoteTable three;
    three.add_table_value_signed_percent()->set_value(10.0f);
    three.add_table_value_signed_percent()->set_value(-20.5f);
    three.add_table_value_signed_percent()->set_value(1000.0f);
    // The table still holds 42 % at entry 100 from above. The short message must clear it, which
    // the loop below checks along with the other entries it does not supply.
    table.readFromMessage(three);
    // 10.0 percent becomes 1000 hundredths.
    EXPECT_EQ(table.getEntry(0).getStoredValue(), 1000);
    EXPECT_EQ(table.getEntry(1).getStoredValue(), -2050);
    EXPECT_EQ(table.getEntry(2).getStoredValue(), 10000) << "beyond the range: the range's end";
    for (int note = 3; note < 128; ++note)
        ASSERT_EQ(table.getEntry(note).getStoredValue(), 0) << note;

    // More than 128 stored entries: the rest is ignored.
    ZarvProtocolMessage::NoteTable many;
    for (int i = 0; i < 130; ++i)
        many.add_table_value_signed_percent()->set_value(static_cast<float>(i % 100));
    NoteTable copy;
    copy.readFromMessage(many);
    // Entry 127 was given 127 % 100 = 27 percent, so 2700. The values at 128 and 129 have no entry
    // to go to.
    EXPECT_EQ(copy.getEntry(127).getStoredValue(), 2700);
}
