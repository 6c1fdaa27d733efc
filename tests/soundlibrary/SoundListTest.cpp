/*
 * Checks how a list of references to library rows behaves in memory, in stored form and under
 * undo. In memory an item holds a row id, while a message holds the row's 16-byte UUID, so several
 * cases write a list, change the table or the list, and read it back. A list is bound to a row of
 * its own once it is written to the database. The undo case needs the list below a root, because
 * it takes the undo manager from the list.
 */
#include "SoundLibrary/SoundListBase.h"

#include "Database/SoundListItemParameterDescriptor.h"
#include "LibraryFixture.h"
#include "Object/CopyFromDatabaseAction.h"
#include "TestSoundList.h"
#include "Undo/UndoManager.h"
#include "UndoRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using TestSupport::TestSoundList;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

using Root = TestSupport::UndoRoot;

class SoundListTest : public TestSupport::LibraryFixture
{
};

// Built with a count because a literal of NUL characters would end at the first one. It is what an
// item with row id 0 writes, and it reads back as row id 0.
const std::string zeroUuid(16, '\0');

} // namespace

TEST_F(SoundListTest, ANewListHasANameAndNotesAndItemsUseTheOneItemDescriptor)
{
    TestSoundList list;
    ASSERT_NE(list.findChildByName("Name"), nullptr);
    ASSERT_NE(list.findChildByName("Notes"), nullptr);
    EXPECT_EQ(list.findChildByName("Name")->getValue(), ParameterValue(std::string()));
    EXPECT_EQ(list.findChildByName("Notes")->getValue(), ParameterValue(std::string()));
    EXPECT_STREQ(list.findChildByName("Notes")->getParameterDescriptor()->getName(), "Sound List Notes");
    EXPECT_FALSE(list.getIsSystem());
    EXPECT_EQ(list.getStorageTypeName(), "ZarvProtocolMessage.SoundList");

    SoundListBase::Item* item = list.appendItem(0);
    SoundListBase::Item* second = list.appendItem(0);
    EXPECT_EQ(item->getStorageTypeName(), "ZarvProtocolMessage.SoundList.Item");
    ParameterDescriptor* descriptor = item->getParameterDescriptor();
    ASSERT_EQ(descriptor, SoundListItemParameterDescriptor::getInstance());
    EXPECT_EQ(second->getParameterDescriptor(), descriptor);
    EXPECT_STREQ(descriptor->getName(), "Sound List Item");
    // The type list ends with a 0, and the copied range takes in that terminator. Comparing three
    // elements therefore shows that exactly two types are listed, in this order.
    const int32_t* types = descriptor->getAssociatedDatabaseTypes();
    EXPECT_EQ(std::vector<int32_t>(types, types + 3),
              (std::vector<int32_t>{Sound::DATA_TYPE_PROGRAM, Sound::DATA_TYPE_PERFORMANCE, 0}));
    EXPECT_EQ(item->getValue(), ParameterValue(int64_t(0)));
}

TEST_F(SoundListTest, ItemsAreStoredAsUuidsAndReadBackAsRowIds)
{
    Poco::UUID uuid;
    const long long row = addRow(Sound::DATA_TYPE_PROGRAM, "Lead", &uuid);
    TestSoundList list;
    SoundListBase::Item* item = list.appendItem(row);
    ASSERT_EQ(item->getRowId(), row);

    ZarvProtocolMessage::SoundList_Item message;
    item->writeToMessage(message);
    std::string expected;
    uuidToBytes(uuid, expected);
    EXPECT_EQ(message.uuid(), expected);

    SoundListBase::Item empty("e");
    message.Clear();
    empty.writeToMessage(message);
    EXPECT_EQ(message.uuid(), zeroUuid);

    // Reading: 16 zero bytes, an unknown UUID and a wrong length.
    const struct
    {
        std::string bytes;
        // Set before the read, so that a result of 0 can be told from an item left alone. A UUID
        // of 15 or 17 bytes keeps the old row, whereas 16 bytes that match no row reset the item
        // to 0.
        long long before;
        long long after;
    } cases[] = {{zeroUuid, row, 0},
                 {expected, 0, row},
                 {std::string(15, '\x01'), row, row},
                 {std::string(17, '\x01'), row, row},
                 {std::string(16, '\x01'), row, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes.size());
        item->setValue(ParameterValue(int64_t(c.before)), Object::ChangedInternallyDirect);
        ZarvProtocolMessage::SoundList_Item stored;
        stored.set_uuid(c.bytes);
        item->readFromMessage(stored);
        EXPECT_EQ(item->getRowId(), c.after);
    }
}

TEST_F(SoundListTest, AStoredListSurvivesARebuiltTable)
{
    Poco::UUID first, second;
    const long long a = addRow(Sound::DATA_TYPE_PROGRAM, "A", &first);
    const long long b = addRow(Sound::DATA_TYPE_PERFORMANCE, "B", &second);
    TestSoundList list;
    list.setNameText("Set list");
    list.findChildByName("Notes")->setValue(ParameterValue(std::string("for Friday")), Object::ChangedInternallyDirect);
    // The items go in as b, a and 0, which is not row order, so the reread also shows that the
    // list's own order is kept and that an empty item keeps its place.
    list.appendItem(b);
    list.appendItem(a);
    list.appendItem(0);
    std::string bytes;
    ASSERT_TRUE(list.writeToBuffer(bytes));

    // The rows come back in another order, under other rowids.
    table().deleteRow(a);
    table().deleteRow(b);
    for (const Poco::UUID& uuid : {second, first})
    {
        Record record;
        // The new record carries the UUID and nothing else, so the items must find their rows
        // again by that alone, without name or data type.
        uuidToBytes(uuid, *record.mutable_info()->mutable_uuid());
        table().insertOrReplaceRecord(record);
    }
    // second was inserted before first, so B's new row is the one before the last. This relies on
    // the two inserts getting consecutive row ids.
    const long long newB = table().lastInsertRowId() - 1;
    const long long newA = table().lastInsertRowId();

    TestSoundList reread;
    ASSERT_TRUE(reread.readFromBuffer(bytes));
    EXPECT_EQ(reread.rowIds(), (std::vector<long long>{newB, newA, 0}));
    EXPECT_EQ(reread.nameText(), "Set list");
    EXPECT_EQ(reread.notesText(), "for Friday");

    // A malformed buffer changes nothing.
    EXPECT_FALSE(reread.readFromBuffer(std::string("\xff\xff\xff", 3)));
    EXPECT_EQ(reread.rowIds().size(), 3u);
}

TEST_F(SoundListTest, BaseFields)
{
    // Unbound: copied_from_uuid stays as it was in the message.
    TestSoundList list;
    list.setNameText("Mine");
    ZarvProtocolMessage::SoundList message;
    message.set_copied_from_uuid("before");
    list.writeBaseFields(message);
    EXPECT_EQ(message.name(), "Mine");
    EXPECT_FALSE(message.is_system());
    EXPECT_EQ(message.copied_from_uuid(), "before");

    // A system list keeps its name but takes the note.
    TestSoundList system;
    system.setNameText("Favourites");
    system.makeSystemList();
    ZarvProtocolMessage::SoundList incoming;
    incoming.set_name("Renamed");
    incoming.set_note("A note");
    system.readBaseFields(incoming);
    EXPECT_EQ(system.nameText(), "Favourites");
    EXPECT_EQ(system.notesText(), "A note");
    list.readBaseFields(incoming);
    EXPECT_EQ(list.nameText(), "Renamed");

    // Bound to a row: written, and read back as the copied-from row.
    const long long row = list.writeToDatabase(0, nullptr);
    ASSERT_NE(row, 0);
    message.Clear();
    list.writeBaseFields(message);
    std::string uuid;
    uuidToBytes(list.getCopiedFromDatabaseUuid(), uuid);
    EXPECT_EQ(message.copied_from_uuid(), uuid);
    TestSoundList other;
    other.readBaseFields(message);
    EXPECT_EQ(other.getCopiedFromDatabaseRowId(), row);
    // Five bytes are no UUID. Here the copied-from row falls back to 0, unlike a list item, which
    // keeps its row when the length is wrong.
    message.set_copied_from_uuid("short");
    other.readBaseFields(message);
    EXPECT_EQ(other.getCopiedFromDatabaseRowId(), 0);

    // Its record: data type 16 and the list's name.
    Record stored;
    ASSERT_TRUE(table().selectRecordByRowId(Sound::COLUMN_ID, row, stored));
    EXPECT_EQ(stored.data_type(), Sound::DATA_TYPE_SOUND_LIST);
    EXPECT_EQ(stored.info().name(), "Renamed");
}

TEST_F(SoundListTest, Snapshots)
{
    const long long row = addRow(Sound::DATA_TYPE_PROGRAM, "P");
    TestSoundList list;
    list.setNameText("Before");
    list.appendItem(row);

    list.restoreSnapshot(); // none taken: nothing happens
    EXPECT_EQ(list.nameText(), "Before");
    EXPECT_EQ(list.rowIds(), std::vector<long long>{row});

    list.saveSnapshot();
    EXPECT_TRUE(list.hasSnapshot());
    // Both the name and the items are changed, so the restore has to bring back the two of them.
    // It also uses the snapshot up, as hasSnapshot() is false afterwards.
    list.setNameText("After");
    list.clearItems();
    list.restoreSnapshot();
    EXPECT_FALSE(list.hasSnapshot());
    EXPECT_EQ(list.nameText(), "Before");
    EXPECT_EQ(list.rowIds(), std::vector<long long>{row});
}

TEST_F(SoundListTest, CopyFromDatabaseIsUndoneExactlyAndRedoneFromTheRow)
{
    const long long a = addRow(Sound::DATA_TYPE_PROGRAM, "A");
    const long long b = addRow(Sound::DATA_TYPE_PROGRAM, "B");
    TestSoundList source;
    source.setNameText("Stored");
    source.appendItem(a);
    const long long row = source.writeToDatabase(0, nullptr);
    ASSERT_NE(row, 0);

    Root root(context);
    TestSoundList target;
    root.appendChild(&target);
    target.setNameText("Mine");
    target.appendItem(b);
    target.appendItem(b);
    // The serialised form is the yardstick for undo: equal bytes cover the name, the notes and the
    // duplicate items b, b together.
    std::string before;
    ASSERT_TRUE(target.writeToBuffer(before));

    UndoManagerBase& undo = *target.getUndoManager();
    ASSERT_TRUE(target.copyFromDatabase(row, ZarvProtocolMessage::OBJECT_CHANGED_BY_USER_ACTION));
    EXPECT_EQ(target.nameText(), "Stored");
    EXPECT_EQ(target.rowIds(), std::vector<long long>{a});
    ASSERT_TRUE(undo.undo());
    std::string after;
    ASSERT_TRUE(target.writeToBuffer(after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(target.nameText(), "Mine");

    // The row changes; redo reads it again.
    source.appendItem(b);
    ASSERT_EQ(source.writeToDatabase(row, nullptr), row);
    ASSERT_TRUE(undo.redo());
    // The first copy gave {a}. Getting {a, b} shows that redo goes by the row id and not by
    // remembered contents, while the undo after it still returns to {b, b}.
    EXPECT_EQ(target.rowIds(), (std::vector<long long>{a, b}));
    EXPECT_FALSE(undo.canRedo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(target.rowIds(), (std::vector<long long>{b, b}));

    CopyFromDatabaseAction action(target, row);
    // These two actions are built but not performed. They name the same target and row, and still
    // coalesce() returns null, so two such copies stay separate undo steps.
    CopyFromDatabaseAction next(target, row);
    EXPECT_EQ(action.getSize(), 10);
    EXPECT_EQ(action.coalesce(&next), nullptr);
    EXPECT_EQ(action.getRecallData(), nullptr);
    EXPECT_EQ(action.getSourceRowId(), row);
    EXPECT_FALSE(undo.isPerformingAction());
    // target is a local that is destroyed before root, so it is taken out of the tree first.
    root.removeChildren(0, root.getNumChildren(), false);
}
