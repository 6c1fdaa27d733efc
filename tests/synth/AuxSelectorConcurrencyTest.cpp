// An output selector's aux-track entries as the audio threads read them
// while the editing thread inserts, deletes and retypes tracks.
#include "PerformanceTree.h"

#include "../support/TestTrackData.h"
#include "../support/WaitFor.h"

#include "Performance/DynamicTrack.h"
#include "Performance/OutputBusSelector.h"
#include "Performance/TrackList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Calypter;

// Lets a second thread poll a selector's signal while the main thread edits the track list in
// front of the selected aux track. The selector must follow its track as the indexes shift, and
// fall back to entry 0 once that track is deleted. The reader loops until the stop flag is set,
// and the last check runs after it has been joined.
TEST(AuxSelectorConcurrency, TheAudioSideReadsAuxEntriesWhileTracksComeAndGo)
{
    PerformanceTree tree;
    ASSERT_EQ(3, tree.tracks().createChildren(-1, 3, Object::ChangedInternallyDirect));
    tree.setType(2, TrackTypeAux);
    TestSupport::TestTrackData data(tree.context);
    data.setMixerChannel(5);
    data.makeCurrentOf(tree.track(2));

    OutputBusSelector selector("Output", tree.performance.get(), 0, nullptr);
    const int auxEntry = selector.getNumEntries() - 1;
    selector.setValue(ParameterValue(int32_t(auxEntry)), Object::ChangedInternallyDirect);
    ASSERT_EQ(2, selector.getSignal().kind);
    ASSERT_EQ(5, selector.getSignal().index);

    std::atomic<bool> stop{false};
    std::atomic<int> auxSeen{0};
    std::thread audio([&] {
        while (!stop.load())
            if (selector.getSignal().kind == 2)
                auxSeen.fetch_add(1);
    });
    // Edits begin only once the reader has seen the aux signal, so it is known to be running by
    // then.
    ASSERT_TRUE(TestSupport::waitFor([&] { return auxSeen.load() > 0; }));

    for (int round = 0; round < 100; ++round)
    {
        // Each round moves the selected track from index 2 to 3 and back, with another aux track
        // briefly ahead of it.
        ASSERT_EQ(1, tree.tracks().createChildren(0, 1, Object::ChangedInternallyDirect));
        tree.setType(0, TrackTypeAux);
        ASSERT_TRUE(tree.tracks().deleteChildren(0, 1, Object::ChangedInternallyDirect));
    }
    EXPECT_EQ(auxEntry, selector.getValue().toInt()) << "the selection stayed on its track";
    ASSERT_TRUE(tree.tracks().deleteChildren(2, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(0, selector.getValue().toInt());

    stop.store(true);
    audio.join();
    EXPECT_EQ(0, selector.getSignal().kind);
}
