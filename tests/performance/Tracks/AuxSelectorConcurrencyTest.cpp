// An output selector's aux-track entries as the audio threads read them
// while the editing thread inserts and retypes tracks; tracks are deleted
// between blocks, as the engine's synchronous edits do.
#include "../PerformanceTree.h"
#include "Object/EditResources.h"

#include "../../support/TestTrackData.h"
#include "../../support/WaitFor.h"

#include "Object/SynchronousEditQueue.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/OutputBusSelector.h"
#include "Performance/Tracks/TrackList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Calypter;

TEST(AuxSelectorConcurrency, TheAudioSideReadsAuxEntriesWhileTracksComeAndGo)
{
    PerformanceTree tree;
    ASSERT_EQ(3, tree.tracks().createChildren(-1, 3, Object::ChangedInternallyDirect));
    tree.setType(2, TrackTypeAux);
    TestSupport::TestTrackData data(tree.context);
    // The channel number is what the selector later reports as its signal's index, hence the 5
    // expected below.
    data.setMixerChannel(5);
    data.makeCurrentOf(tree.track(2));

    OutputBusSelector selector("Output", tree.performance.get(), 0, nullptr);
    // The only aux track is the last entry of the selector.
    const int auxEntry = selector.getNumEntries() - 1;
    selector.setValue(ParameterValue(int32_t(auxEntry)), Object::ChangedInternallyDirect);
    ASSERT_EQ(2, selector.getSignal().kind);
    ASSERT_EQ(5, selector.getSignal().index);

    SynchronousEditQueue& blocks = *tree.context.get<EditResources>().synchronousEditQueue;
    // Set before the thread starts, so that edits are handed to it instead of being run by the
    // caller.
    blocks.setBlocksRunning(true);
    std::atomic<bool> stop{false};
    std::atomic<int> auxSeen{0};
    std::thread audio([&] {
        while (!stop.load())
        {
            // Deletions run here, on the reading thread itself, so none can overlap the read that
            // follows.
            blocks.runPending(); // between blocks
            if (selector.getSignal().kind == 2)
                auxSeen.fetch_add(1);
        }
    });
    const auto deleteBetweenBlocks = [&](int index) {
        bool deleted = false;
        // The call returns only after the edit has run, so the captured result is set by then.
        blocks.callAndWait([&] { deleted = tree.tracks().deleteChildren(index, 1, Object::ChangedInternallyDirect); });
        return deleted;
    };
    // Makes sure the reader is at work before the rounds begin.
    ASSERT_TRUE(TestSupport::waitFor([&] { return auxSeen.load() > 0; }));

    for (int round = 0; round < 100; ++round)
    {
        // Inserting at 0 moves the selected track from index 2 to 3, and the deletion moves it
        // back.
        ASSERT_EQ(1, tree.tracks().createChildren(0, 1, Object::ChangedInternallyDirect));
        tree.setType(0, TrackTypeAux);
        ASSERT_TRUE(deleteBetweenBlocks(0));
    }
    EXPECT_EQ(auxEntry, selector.getValue().toInt()) << "the selection stayed on its track";
    // Now the selected track itself goes, and the selection falls back to entry 0.
    ASSERT_TRUE(deleteBetweenBlocks(2));
    EXPECT_EQ(0, selector.getValue().toInt());

    stop.store(true);
    // Joined before blocks are declared stopped, when no edit is waiting any more.
    audio.join();
    blocks.setBlocksRunning(false);
    EXPECT_EQ(0, selector.getSignal().kind);
}
