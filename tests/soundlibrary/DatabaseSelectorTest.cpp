/*
 * Checks two kinds of descriptor that select an entry of the sound table: one holds a rowid and is
 * stored as a UUID, the other holds the UUID itself. The registry test works on the shared
 * descriptors handed out by index, while the fixture tests build one of each kind beside a library
 * whose rows are inserted directly. Values then run through clipping, text and storage conversion,
 * and library notifications are followed to the descriptors' listeners. The last test goes one
 * layer down, to the table's column queries, where a statement trace shows which SQL ran.
 */
#include "Database/DatabaseSelectorParameterDescriptor.h"
#include "Database/DatabaseUuidSelectorParameterDescriptor.h"

#include "../database/StatementTrace.h"
#include "LibraryFixture.h"
#include "Parameter/ParameterDescriptor.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Calypter;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

// The rowid kind takes its data types from table entry 4 and the UUID kind from entry 8, the
// entries the registry test knows as Program Selector and Scale Selector.
class DatabaseSelectorTest : public TestSupport::LibraryFixture
{
protected:
    // Made after the library, so that they stand in its listener list (the
    // registry's descriptors joined whichever library existed first).
    DatabaseSelectorParameterDescriptor programs{"Test Program Selector",
                                                 DatabaseSelectorParameterDescriptorBase::selectorKind(4)
                                                     .associatedDataTypes,
                                                 true};
    DatabaseUuidSelectorParameterDescriptor scales{
        "Test Scale Selector", DatabaseSelectorParameterDescriptorBase::selectorKind(8).associatedDataTypes, true};
};

// Counts calls without looking at which descriptor sent them, so each descriptor under test needs
// a counter of its own.
struct ChangeCounter : ParameterDescriptor::Listener
{
    int changes = 0;
    void parameterDescriptorChanged(ParameterDescriptor*) override { ++changes; }
};

} // namespace

TEST(DatabaseSelectorRegistryTest, OneDescriptorPerDataTypeFromTheTable)
{
    // Valid indexes run from 0 to 19, so 20 and -1 are the nearest ones outside, and both
    // registries answer them with null.
    EXPECT_EQ(getDatabaseSelector(20), nullptr);
    EXPECT_EQ(getDatabaseSelector(-1), nullptr);
    EXPECT_EQ(getDatabaseUuidSelector(20), nullptr);
    EXPECT_EQ(getDatabaseUuidSelector(-1), nullptr);
    DatabaseSelectorParameterDescriptor* performances = getDatabaseSelector(5);
    ASSERT_NE(performances, nullptr);
    EXPECT_EQ(getDatabaseSelector(5), performances);

    // Index 5 already exists by now. Creating the whole set must leave it in place, because
    // callers hold the plain pointer.
    createAllDatabaseSelectors();
    createAllDatabaseUuidSelectors();
    EXPECT_EQ(getDatabaseSelector(5), performances); // kept, not replaced

    // Index 5 is the one row listed here that does not allow undo; the message test further down
    // relies on it for its false case.
    const struct
    {
        int index;
        const char* name;
        bool allowUndo;
    } rows[] = {{0, "Unknown Selector (Invalid)", true},
                {4, "Program Selector", true},
                {5, "Performance Selector", false},
                {8, "Scale Selector", true},
                {13, "RSG Master Control Selector", true},
                {18, "Whirla Physics", true},
                {19, "Wave Table", true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.index);
        // Both registries must agree on name, undo flag and data types, so one loop checks them
        // through their common base. The casts give the braced list a single element type.
        for (DatabaseSelectorParameterDescriptorBase* descriptor :
             {static_cast<DatabaseSelectorParameterDescriptorBase*>(getDatabaseSelector(row.index)),
              static_cast<DatabaseSelectorParameterDescriptorBase*>(getDatabaseUuidSelector(row.index))})
        {
            ASSERT_NE(descriptor, nullptr);
            EXPECT_STREQ(descriptor->getName(), row.name);
            EXPECT_EQ(descriptor->allowsUndo(), row.allowUndo);
            const int32_t* types = descriptor->getAssociatedDatabaseTypes();
            ASSERT_NE(types, nullptr);
            // The type list ends with a 0. For index 0 that end mark is the first entry, so
            // types[1] is not read there.
            if (row.index == 0)
                EXPECT_EQ(types[0], 0);
            else
            {
                EXPECT_EQ(types[0], row.index);
                EXPECT_EQ(types[1], 0);
            }
        }
    }
    // The same index in the two registries gives two separate objects, compared here through their
    // shared base type.
    EXPECT_NE(static_cast<ParameterDescriptor*>(getDatabaseSelector(8)),
              static_cast<ParameterDescriptor*>(getDatabaseUuidSelector(8)));

    ZarvProtocolMessage::ParameterDescriptor message;
    getDatabaseSelector(5)->writeToMessage(&message);
    EXPECT_EQ(message.type(), ZarvProtocolMessage::ParameterDescriptor::DATABASE_SELECTOR);
    EXPECT_FALSE(message.allow_undo());
    // The message is reused, so it is cleared first to keep the first descriptor's fields out of
    // the second check.
    message.Clear();
    getDatabaseUuidSelector(8)->writeToMessage(&message);
    EXPECT_EQ(message.type(), ZarvProtocolMessage::ParameterDescriptor::DATABASE_UUID_SELECTOR);
    EXPECT_TRUE(message.allow_undo());
}

TEST_F(DatabaseSelectorTest, RowIdValuesAreClippedToTheTable)
{
    addRow(Sound::DATA_TYPE_PROGRAM, "One");
    const long long last = addRow(Sound::DATA_TYPE_PROGRAM, "Two");
    ASSERT_EQ(table().getLastRowId(), last);
    // The range starts at 0, which means no selection, and ends at the table's highest rowid, so
    // it grows as rows are added.
    EXPECT_EQ(programs.getMinValue(), ParameterValue(int64_t(0)));
    EXPECT_EQ(programs.getMaxValue(), ParameterValue(int64_t(last)));

    // With last = 2, -3 clips to 0 and 12 clips to 2, and both count as invalid. A value that is
    // not a 64-bit integer clips to 0 but still counts as valid: int32 1 is not taken as rowid 1.
    const struct
    {
        ParameterValue in;
        ParameterValue clipped;
        bool valid;
    } cases[] = {{ParameterValue(int64_t(-3)), ParameterValue(int64_t(0)), false},
                 {ParameterValue(int64_t(last)), ParameterValue(int64_t(last)), true},
                 {ParameterValue(int64_t(last + 10)), ParameterValue(int64_t(last)), false},
                 {ParameterValue(std::string("a text")), ParameterValue(int64_t(0)), true},
                 {ParameterValue(int32_t(1)), ParameterValue(int64_t(0)), true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in.toString());
        // clipValue changes its argument in place, so it gets a copy and c.in stays as it was for
        // isValidValue.
        ParameterValue value = c.in;
        programs.clipValue(value);
        EXPECT_EQ(value, c.clipped);
        EXPECT_EQ(programs.isValidValue(c.in), c.valid);
    }
    // Text is not resolved to a row: even the name of an existing one gives 0.
    EXPECT_EQ(programs.convertTextToValue("Two"), ParameterValue(int32_t(0)));
}

TEST_F(DatabaseSelectorTest, RowIdValuesShowNamesAndAreStoredAsUuids)
{
    Poco::UUID uuid;
    const long long row = addRow(Sound::DATA_TYPE_PROGRAM, "Bright Pad", &uuid);
    // Leaves a rowid that was once valid but no longer has a record.
    const long long gone = addRow(Sound::DATA_TYPE_PROGRAM, "Gone");
    table().deleteRow(gone);

    EXPECT_EQ(programs.convertValueToText(ParameterValue(int64_t(0))), "None");
    EXPECT_EQ(programs.convertValueToText(ParameterValue(std::string("x"))), "None");
    EXPECT_EQ(programs.convertValueToText(ParameterValue(int64_t(row))), "Bright Pad");
    // A rowid without a record shows as empty text; "None" is kept for 0 and for values that are
    // not rowids.
    EXPECT_EQ(programs.convertValueToText(ParameterValue(int64_t(gone))), "");

    // No selection and a deleted row are both stored as the null UUID, so either one loads again
    // as 0.
    EXPECT_EQ(programs.convertValueToStorage(ParameterValue(int64_t(0))), ParameterValue(Poco::UUID::null()));
    EXPECT_EQ(programs.convertValueToStorage(ParameterValue(int64_t(gone))), ParameterValue(Poco::UUID::null()));
    const ParameterValue stored = programs.convertValueToStorage(ParameterValue(int64_t(row)));
    EXPECT_EQ(stored, ParameterValue(uuid));

    EXPECT_EQ(programs.convertValueFromStorage(stored), ParameterValue(int64_t(row)));
    EXPECT_EQ(programs.convertValueFromStorage(ParameterValue(Poco::UUID::null())), ParameterValue(int64_t(0)));
    // A UUID that no row carries loads as 0, just like the null UUID.
    const Poco::UUID unknown = Poco::UUIDGenerator::defaultGenerator().create();
    EXPECT_EQ(programs.convertValueFromStorage(ParameterValue(unknown)), ParameterValue(int64_t(0)));
    // After a rebuild the same UUID may sit under another rowid.
    table().deleteRow(row);
    // The new record takes over the UUID but sets no data type, and is found all the same. The
    // expected rowid is asked from the table, since the insert may or may not reuse the old
    // number.
    Record moved;
    moved.mutable_info()->set_name("Bright Pad");
    uuidToBytes(uuid, *moved.mutable_info()->mutable_uuid());
    table().insertOrReplaceRecord(moved);
    EXPECT_EQ(programs.convertValueFromStorage(stored), ParameterValue(int64_t(table().lastInsertRowId())));
}

TEST_F(DatabaseSelectorTest, UuidValuesShowNamesAndAreStoredAsTheyAre)
{
    Poco::UUID uuid;
    addRow(Sound::DATA_TYPE_SCALE, "Just", &uuid);
    const Poco::UUID unknown = Poco::UUIDGenerator::defaultGenerator().create();

    // Tracing starts after addRow, so the insert is not among the recorded statements and the name
    // lookup must account for exactly one.
    StatementTrace trace(*table().getSession());
    EXPECT_EQ(scales.convertValueToText(ParameterValue(uuid)), "Just");
    ASSERT_EQ(trace.texts.size(), 1u);
    EXPECT_EQ(trace.texts[0], "SELECT Name FROM SoundDatabase WHERE UUID=? LIMIT 1");
    // A missing row reads "None" here, whereas the rowid kind shows empty text for one.
    EXPECT_EQ(scales.convertValueToText(ParameterValue(unknown)), "None");

    // A UUID has no range to be clipped to, and none is rejected for lacking a row. An unknown one
    // therefore survives storing and loading unchanged, where the rowid kind would turn it into 0.
    for (const ParameterValue& value : {ParameterValue(uuid), ParameterValue(unknown)})
    {
        ParameterValue clipped = value;
        scales.clipValue(clipped);
        EXPECT_EQ(clipped, value);
        EXPECT_TRUE(scales.isValidValue(value));
        EXPECT_EQ(scales.convertValueToStorage(value), value);
        EXPECT_EQ(scales.convertValueFromStorage(value), value);
    }
    EXPECT_EQ(scales.convertTextToValue("Just"), ParameterValue(Poco::UUID::null()));
}

TEST_F(DatabaseSelectorTest, LibraryChangesReachTheDescriptorsListeners)
{
    ChangeCounter programListener, scaleListener;
    programs.addListener(&programListener);
    scales.addListener(&scaleListener);
    // The table is still empty: the notification alone makes each descriptor report one change,
    // whatever its data types.
    const SoundLibraryBase::RowIds rows(1, 2);
    library->notifyRowsAdded(rows);
    EXPECT_EQ(programListener.changes, 1);
    EXPECT_EQ(scaleListener.changes, 1);
    library->notifyRowsChanged(rows);
    EXPECT_EQ(programListener.changes, 2);
    // The counters are locals and the descriptors are fixture members that outlive them, so they
    // have to be taken off before the test returns.
    programs.removeListener(&programListener);
    scales.removeListener(&scaleListener);
}

TEST_F(DatabaseSelectorTest, SelectColumnWhereBindsItsValue)
{
    // The apostrophe would end a quoted SQL literal, so a match shows that the name is bound and
    // not pasted into the text. The duplicate gives the query two hits.
    addRow(Sound::DATA_TYPE_PROGRAM, "O'Neil");
    addRow(Sound::DATA_TYPE_PROGRAM, "O'Neil");
    addRow(Sound::DATA_TYPE_PROGRAM, "Other");

    // The old entry must be gone after the query: results replace the vector's content and are not
    // appended.
    std::vector<std::string> ids = {"stale"};
    StatementTrace trace(*table().getSession());
    // The last two arguments are the sort column and the row limit, and 0 leaves out the clause.
    // This call gets ORDER BY without LIMIT, the next one LIMIT 1 without ORDER BY.
    table().selectColumnWhere(Sound::COLUMN_NAME, "O'Neil", Sound::COLUMN_ID, ids, Sound::COLUMN_DATA_TYPE, 0);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
    ASSERT_EQ(trace.texts.size(), 1u);
    EXPECT_EQ(trace.texts[0], "SELECT ID FROM SoundDatabase WHERE Name=? ORDER BY DataType");
    table().selectColumnWhere(Sound::COLUMN_NAME, "O'Neil", Sound::COLUMN_ID, ids, 0, 1);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(trace.texts.back(), "SELECT ID FROM SoundDatabase WHERE Name=? LIMIT 1");

    // An unknown column runs nothing and leaves the output alone.
    trace.clear();
    ids = {"kept"};
    // Neither 40 nor -1 is a column, once as the one searched and once as the one returned.
    table().selectColumnWhere(40, "x", Sound::COLUMN_ID, ids, 0, 0);
    table().selectColumnWhere(Sound::COLUMN_NAME, "x", -1, ids, 0, 0);
    EXPECT_EQ(ids, std::vector<std::string>{"kept"});
    std::string first = "kept";
    // Without a match the call returns false and does not touch the output string.
    EXPECT_FALSE(table().selectFirstColumnWhere(Sound::COLUMN_NAME, "nobody", Sound::COLUMN_ID, first, 0));
    EXPECT_EQ(first, "kept");
    EXPECT_TRUE(table().selectFirstColumnWhere(Sound::COLUMN_NAME, "Other", Sound::COLUMN_ID, first, 0));
    EXPECT_EQ(first, "3");
    // Only the two selectFirstColumnWhere calls reached the database, which confirms that the
    // unknown columns ran no statement.
    EXPECT_EQ(trace.texts.size(), 2u);
}
