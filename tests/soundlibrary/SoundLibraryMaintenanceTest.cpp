// Work on stored sounds while the engine runs: bringing the programs of
// stored performances up to date (with and without backups), the product's
// conversion tasks and its reports, each with the current performance
// deselected meanwhile.
#include "Engine/EngineResources.h"
#include "SoundLibrary/SoundLibrary.h"

#include "../support/TestProductBase.h"
#include "../support/WaitFor.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Context/TaskQueue.h"
#include "Engine/Engine.h"
#include "LibraryFixture.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceSelect.h"
#include "Performance/Programs/Program.h"
#include "Product/SoundConversionTaskList.h"
#include "Storage/StoredFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using TestSupport::waitFor;

namespace
{

namespace PB = ZarvProtocolMessage;
namespace Sound = ZarvProtocolMessage::SoundDatabase;
using RowIds = SoundLibraryBase::RowIds;

// Turns each id into the half-open range [id, id + 1), so rowsOf({5, 9}) holds rows 5 and 9 and
// nothing between. Tests pass ids in differing orders and compare the results with ==.
RowIds rowsOf(std::initializer_list<long long> ids)
{
    RowIds rows;
    for (const long long id : ids)
        rows.insertRange(id, id + 1);
    return rows;
}

/** What the library told, in order, with the selector's value at that moment. */
struct Told
{
    std::string kind;
    RowIds rows;
    // 0 stands for no selection. The value dates from the callback itself, so a later restore of
    // the selection does not alter it.
    long long selected;
    bool operator==(const Told& other) const
    {
        return kind == other.kind && rows == other.rows && selected == other.selected;
    }
};

// Lets a failed comparison of two Told lists print rows and selection. Ranges are shown half-open:
// row 7 appears as [7, 8).
std::ostream& operator<<(std::ostream& out, const Told& told)
{
    out << told.kind << " {";
    for (const auto range : told.rows)
        out << " [" << range.first << ", " << range.end << ")";
    return out << " } selected " << told.selected;
}

// Keeps additions, changes and removals in one list, so a single comparison checks their order,
// their rows and whether the performance was deselected at that point. It holds a reference into
// the PerformanceSelect, which must therefore outlive any callback.
class Recorder : public SoundLibraryBase::Listener
{
public:
    explicit Recorder(PerformanceSelect& selection) : select(selection.getSelect()) {}
    void soundsAdded(SoundLibraryBase&, const RowIds& rows) override { told.push_back({"added", rows, value()}); }
    void soundsChanged(SoundLibraryBase&, const RowIds& rows) override { told.push_back({"changed", rows, value()}); }
    void soundsRemoved(SoundLibraryBase&, const RowIds& rows) override { told.push_back({"removed", rows, value()}); }
    long long value() const { return select.getRowId(); }

    std::vector<Told> told;

private:
    DatabaseIdParameter& select;
};

/** A product whose conversions report the rows they were given and what
    they saw of the selection. */
class ConvertingProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}

    void convertSounds(SoundLibrary&, SoundConversionTaskList& tasks) override { run("general", tasks); }
    // One hook serves two task types; the flag tells them apart, and the text left in ran shows
    // which one was requested.
    void convertSoundsOfKind(SoundLibrary&, SoundConversionTaskList& tasks, bool update) override
    {
        run(update ? "update derived" : "create derived", tasks);
    }

    // Set by the test beforehand; run() hands these rows to the task list as changed without
    // touching any stored object.
    std::vector<long long> rowsToChange;
    // Stays empty when no hook ran, which is how a task type without a conversion is recognised.
    std::string ran;
    Context* context = nullptr;
    // -2 differs from 0, the value for no selection, so a hook that never ran cannot pass for one
    // that saw the performance deselected.
    long long selectedMeanwhile = -2;
    // Must be set before a conversion is started, because run() dereferences it. A test that asks
    // for reports alone can leave it null.
    DatabaseIdParameter* select = nullptr;

private:
    void run(const std::string& name, SoundConversionTaskList& tasks)
    {
        ran = name;
        context = tasks.getContext();
        selectedMeanwhile = select->getRowId();
        for (const long long row : rowsToChange)
            tasks.addChangedRow(row);
    }
};

// Adds a performance selector to the library fixture, placed under a server object as the context
// expects. Tests store their objects, select a performance, call listen() and then start the
// operation, so that the recorder holds nothing from the preparation.
class SoundLibraryMaintenanceTest : public TestSupport::LibraryFixture
{
protected:
    ServerObject root{""};
    std::unique_ptr<PerformanceSelect> selection;
    std::unique_ptr<Recorder> recorder;

    void SetUp() override
    {
        LibraryFixture::SetUp();
        // The server is set before the selector is built, as the selector is constructed from this
        // context.
        context.setServer(&root);
        selection = std::make_unique<PerformanceSelect>(context, PerformanceSelect::objectName, 1);
        root.appendChild(selection.get());
    }
    void TearDown() override
    {
        // The library holds a bare pointer to the recorder, so it is unregistered first. After
        // that no callback can reach the selection while it is being taken apart.
        if (recorder)
            library->removeListener(recorder.get());
        settle();
        // The root gives up its children before the selector is destroyed, so it never holds a
        // pointer to a dead object. The context lets go of the root last.
        root.removeChildren(0, root.getNumChildren(), false);
        selection.reset();
        context.clearServer(&root);
    }

    // Call it once in a test, after select(). A second call would destroy the first recorder while
    // the library still holds its pointer, and TearDown unregisters just the current one.
    void listen()
    {
        recorder = std::make_unique<Recorder>(*selection);
        library->addListener(recorder.get());
    }

    /** Selects the row and waits until its performance is the current one. */
    void select(long long rowId)
    {
        {
            // The write lock must end with this block: the wait below takes a read lock each time
            // it looks, and the change of performance has to proceed meanwhile.
            Context::WriteLock exclusive(context);
            selection->getSelect().setValue(ParameterValue(int64_t(rowId)), Object::ChangedInternallyDirect);
        }
        // With row 0 there is no performance to wait for, so settling is enough.
        if (rowId > 0)
        {
            ASSERT_TRUE(waitFor([&] {
                Context::ReadLock shared(context);
                Performance* current = selection->getCurrentPerformance();
                return current != nullptr && current->getDatabaseRowId() == rowId;
            }));
        }
        settle();
    }
    long long selected() { return selection->getSelect().getRowId(); }
    // Waits until the selector's timer has stopped, then passes an empty task through the engine's
    // queue as a barrier. A timeout ends this helper but not the calling test, since ASSERT
    // returns from the enclosing function alone.
    void settle()
    {
        ASSERT_TRUE(waitFor([&] { return !selection->isTimerRunning(); }));
        ASSERT_TRUE(context.get<EngineResources>().engine->getTaskQueue().runTaskAndWait([] {}));
    }

    /** A stored program row of that name; the program stays bound to it. */
    long long storeProgram(Program& program, const std::string& name, long long rowId = 0)
    {
        program.getNameParameter().setValue(ParameterValue(name), Object::ChangedInternallyDirect);
        // Row 0 with a null UUID makes a new row. A given row is written again under the UUID it
        // already has, so its identity and its file path stay the same while the content changes.
        return program.writeToDatabase(rowId, rowId != 0 ? table().getUuidForRowId(rowId) : Poco::UUID::null());
    }

    /** A stored performance whose one instrument track holds a copy of the program row. */
    long long storePerformance(const std::string& name, long long programRow)
    {
        Performance performance("Pool Object", context);
        performance.recallDefaultSettings();
        performance.getNameParameter().setValue(ParameterValue(name), Object::ChangedInternallyDirect);
        Program* program = performance.getInstrumentTrack(0)->getProgram();
        // The performance receives the program as it is stored now. If the program row is written
        // again later, the performance keeps the old content, which is the state the update has to
        // repair.
        EXPECT_TRUE(program->copyFromDatabase(programRow, Object::ChangedInternallyDirect));
        // Row 0 asks for a new row. The local Performance is gone after the return, so tests deal
        // with the stored object.
        return performance.writeToDatabase(0, nullptr);
    }

    std::string fileOfRow(long long rowId)
    {
        return library->classifyObjectUuid(table().getUuidForRowId(rowId)).toString();
    }

    // Reads the file rather than the table, so message and info show what was really written. A
    // failed read is recorded, but the function still returns a message, as ASSERT cannot be used
    // in a function with a result.
    PB::Performance storedPerformance(long long rowId, PB::ObjectInfo& info)
    {
        PB::Performance message;
        const std::string type = PB::Performance::descriptor()->full_name();
        EXPECT_TRUE(readStoredMessageFile(fileOfRow(rowId), message, type, 2, &info));
        return message;
    }
    // Takes the first instrument track, which is enough because storePerformance() fills
    // instrument track 0. Tracks of other kinds are skipped.
    static std::string programName(const PB::Performance& performance)
    {
        for (const auto& track : performance.track())
            if (track.has_instrument_track())
                return track.instrument_track().program().name();
        return "(none)";
    }

    // The write lock covers the whole call and is released on return, so callers can read files,
    // rows and the selection afterwards without it.
    SoundLibraryBase::UpdateProgramInPerformanceResult update(const RowIds& rows, bool makeBackup)
    {
        SoundLibraryBase::UpdateProgramInPerformanceResult result;
        Context::WriteLock exclusive(context); // as the service holds it
        EXPECT_TRUE(library->updateProgramInPerformance(&context, rows, makeBackup, result));
        return result;
    }
};

} // namespace

// Both performances hold a copy named "Piano" while the program row has moved on to "Piano 2". The
// update must replace the copies, keep the old state in backups, and leave the program itself
// alone.
TEST_F(SoundLibraryMaintenanceTest, ProgramsOfStoredPerformancesAreRenewedWithBackups)
{
    Program libraryProgram("Program", &context);
    const long long programRow = storeProgram(libraryProgram, "Piano");
    const long long first = storePerformance("First", programRow);
    const long long second = storePerformance("Second", programRow);
    // Written after the performances took their copies; before this line there would be no
    // difference to bring up to date.
    storeProgram(libraryProgram, "Piano 2", programRow);
    const std::string programFile = TestSupport::readWholeFile(fileOfRow(programRow));
    // One of the performances to be rewritten is also the current one, so the test covers the
    // deselection and the return to it.
    select(first);
    listen();

    // The program's own row is no performance: it is passed over and keeps its file.
    const auto result = update(rowsOf({second, programRow, first}), true);
    // Stops here on a wrong count, because the loop below indexes entries 0 and 1. They belong to
    // first and second although the call named second first.
    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_EQ(selected(), first) << "the selection is back";
    const long long rows[] = {first, second};
    const char* names[] = {"First", "Second"};
    std::vector<Told> expected;
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(names[i]);
        const auto& entry = result.entries[static_cast<std::size_t>(i)];
        EXPECT_EQ(entry.performanceRowId, rows[i]);
        EXPECT_EQ(entry.oldProgramNames, std::vector<std::string>{"Piano"});
        EXPECT_EQ(entry.newProgramNames, std::vector<std::string>{"Piano 2"});
        // A backup takes a row above those already stored. This is an ASSERT because the row is
        // used right after to find the backup's file.
        ASSERT_GT(entry.backupRowId, second);

        PB::ObjectInfo info;
        EXPECT_EQ(programName(storedPerformance(rows[i], info)), "Piano 2");
        EXPECT_EQ(info.name(), names[i]);
        Poco::UUID storedUuid;
        uuidFromBytes(info.uuid(), storedUuid);
        EXPECT_EQ(storedUuid, table().getUuidForRowId(rows[i])) << "stored back under its own UUID";
        PB::ObjectInfo backupInfo;
        EXPECT_EQ(programName(storedPerformance(entry.backupRowId, backupInfo)), "Piano")
            << "the backup holds the performance as it was";
        EXPECT_EQ(backupInfo.name(), std::string(names[i]) + "_bak");
        Record backupRow;
        // The name exists twice, in the file's ObjectInfo and in the table row. Both are checked,
        // since an update could write one and forget the other.
        ASSERT_TRUE(table().selectRecordByRowId(Sound::COLUMN_ID, entry.backupRowId, backupRow));
        EXPECT_EQ(backupRow.data_type(), Sound::DATA_TYPE_PERFORMANCE);
        EXPECT_EQ(backupRow.info().name(), std::string(names[i]) + "_bak");
        Record own;
        ASSERT_TRUE(table().selectRecordByRowId(Sound::COLUMN_ID, rows[i], own));
        EXPECT_EQ(own.info().name(), names[i]);

        // For each performance the backup is announced before the change, both while nothing is
        // selected. Two performances thus give added, changed, added, changed, and the message for
        // the whole set follows as the fifth.
        expected.push_back({"added", rowsOf({entry.backupRowId}), 0});
        expected.push_back({"changed", rowsOf({rows[i]}), 0});
    }
    EXPECT_EQ(TestSupport::readWholeFile(fileOfRow(programRow)), programFile);
    // The whole set last, once the selection is back.
    expected.push_back({"changed", rowsOf({first, second, programRow}), first});
    // That last message names programRow too: it repeats the rows passed in, not just those that
    // were rewritten.
    EXPECT_EQ(recorder->told, expected);
}

// The program has not changed since it was copied, so old and new names are equal. The
// performances are still listed and announced as changed, which shows that the update does not
// skip those already up to date.
TEST_F(SoundLibraryMaintenanceTest, WithoutBackupsNoObjectIsAddedAndANoneSelectionStaysNone)
{
    Program libraryProgram("Program", &context);
    const long long programRow = storeProgram(libraryProgram, "Strings");
    const long long first = storePerformance("First", programRow);
    const long long second = storePerformance("Second", programRow);
    select(0);
    listen();

    const auto result = update(rowsOf({first, second}), false);
    ASSERT_EQ(result.entries.size(), 2u);
    for (const auto& entry : result.entries)
    {
        // 0 means that no backup was made.
        EXPECT_EQ(entry.backupRowId, 0);
        EXPECT_EQ(entry.oldProgramNames, std::vector<std::string>{"Strings"});
        EXPECT_EQ(entry.newProgramNames, std::vector<std::string>{"Strings"});
    }
    EXPECT_EQ(selected(), 0);
    // The final message carries 0 as well, because that is the selection being restored here.
    const std::vector<Told> expected = {{"changed", rowsOf({first}), 0},
                                        {"changed", rowsOf({second}), 0},
                                        {"changed", rowsOf({first, second}), 0}};
    EXPECT_EQ(recorder->told, expected);
}

TEST_F(SoundLibraryMaintenanceTest, ConversionTasksRunTheProductsHookAndTellTheRowsItChanged)
{
    Program libraryProgram("Program", &context);
    const long long programRow = storeProgram(libraryProgram, "Organ");
    const long long performanceRow = storePerformance("Song", programRow);
    select(performanceRow);
    ConvertingProduct product;
    // Set before the first task, since the hook reads the selection through this pointer.
    product.select = &selection->getSelect();
    product.rowsToChange = {programRow, performanceRow};
    listen();

    struct Case
    {
        int type;
        const char* ran;
    };
    // Types 0, 1 and 2 each lead to one hook call. Type 5 leads to none, yet the call still
    // returns true.
    const Case cases[] = {{0, "general"}, {1, "create derived"}, {2, "update derived"}, {5, ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        product.ran.clear();
        product.selectedMeanwhile = -2;
        recorder->told.clear();
        // Row 99 is no result of any case. If it were still there afterwards, the library would
        // have added to the caller's set instead of replacing it.
        RowIds changed = rowsOf({99});
        EXPECT_TRUE(library->performSoundConversionTasks(&context, changed, c.type));
        EXPECT_EQ(product.ran, c.ran);
        EXPECT_EQ(selected(), performanceRow);
        if (std::string(c.ran).empty())
        {
            EXPECT_TRUE(changed.isEmpty());
            EXPECT_TRUE(recorder->told.empty()) << "nothing is told";
            continue;
        }
        EXPECT_EQ(product.context, &context);
        EXPECT_EQ(product.selectedMeanwhile, 0) << "the current performance was deselected";
        EXPECT_EQ(changed, rowsOf({programRow, performanceRow}));
        // Told before the selection is back.
        const std::vector<Told> expected = {{"changed", changed, 0}};
        // Both rows arrive in one message, and it carries 0 because the performance is selected
        // again only afterwards.
        EXPECT_EQ(recorder->told, expected);
    }

    // A conversion that changes nothing tells nothing.
    product.rowsToChange.clear();
    // Clears what the earlier cases recorded; the hook now runs without reporting a row.
    recorder->told.clear();
    RowIds changed;
    EXPECT_TRUE(library->performSoundConversionTasks(&context, changed, 0));
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_TRUE(recorder->told.empty());
}

TEST_F(SoundLibraryMaintenanceTest, ReportsComeFromTheProductAndRestoreTheSelection)
{
    Program libraryProgram("Program", &context);
    const long long performanceRow = storePerformance("Song", storeProgram(libraryProgram, "Organ"));
    select(performanceRow);

    // The old text tells an emptied report from one that was never touched, which the return value
    // alone would not show.
    std::string report = "old";
    EXPECT_TRUE(library->generateReport(&context, report, 3));
    EXPECT_EQ(report, "") << "no product";
    {
        // The product is not handed to the library, so its lifetime is the difference between the
        // two calls. ConvertingProduct overrides no report hook, hence the base behaviour is
        // tested.
        ConvertingProduct product;
        report = "old";
        EXPECT_TRUE(library->generateReport(&context, report, 3));
        EXPECT_EQ(report, "") << "the base product writes no report";
    }
    EXPECT_EQ(selected(), performanceRow);
}
