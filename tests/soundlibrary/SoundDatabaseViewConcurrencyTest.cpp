// A view read on one thread while the library and its list change on another.
#include "Database/SoundDatabaseView.h"

#include "LibraryFixture.h"
#include "Parameter/DatabaseIdParameter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

/** The shape a list view reads: "Items" holding 64-bit rowid parameters. */
class ItemList : public ServerObject
{
public:
    explicit ItemList(int count) : ServerObject("List")
    {
        appendChild(&items);
        for (int i = 0; i < count; ++i)
        {
            owned.push_back(std::make_unique<DatabaseIdParameter>(std::to_string(i), i + 1));
            items.appendChild(owned.back().get());
        }
    }
    ~ItemList() override
    {
        items.removeChildren(0, items.getNumChildren(), false);
        removeChildren(0, getNumChildren(), false);
    }

    ServerObject items{"Items"};

private:
    std::vector<std::unique_ptr<DatabaseIdParameter>> owned;
};

class SoundDatabaseViewConcurrencyTest : public TestSupport::LibraryFixture
{
};

} // namespace

TEST_F(SoundDatabaseViewConcurrencyTest, ReadsRaceWithEvents)
{
    for (int i = 0; i < 20; ++i)
        addRow(Sound::DATA_TYPE_PROGRAM, "Row " + std::to_string(i));
    ItemList list(5);
    SoundDatabaseView listView(table(), &list, SoundDatabaseViewBase::Columns(), Sound::SortCondition(),
                               Sound::SearchCondition());
    SoundDatabaseView all(table());

    std::atomic<bool> stop{false};
    std::thread events([&] {
        for (int i = 0; i < 200; ++i)
        {
            library->notifyRowsChanged(SoundLibraryBase::RowIds(1, 2));
            list.items.rearrangeChildren({4, 3, 2, 1, 0}, Object::ChangedInternallyDirect);
        }
        stop = true;
    });
    // The reader keeps to the views' own state (the table's session is not
    // shared across threads): list lookups and staleness.
    while (!stop)
    {
        EXPECT_EQ(listView.getRowIdOfIndex(7), 0);
        const long long first = listView.getRowIdOfIndex(0);
        EXPECT_TRUE(first == 1 || first == 5) << first;
        EXPECT_EQ(listView.countResults(), 5);
        all.markDirty();
    }
    events.join();
    EXPECT_EQ(all.countResults(), 20);
}
