// The performance's layer rotate: the order of each direction, notes that
// take every candidate, and the candidates of a performance's tracks.
#include "PerformanceTree.h"

#include "Performance/LayerRotate.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/Track.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Calypter;

namespace
{

// googletest builds a new fixture for each test, so parameter changes made in one test do not
// reach the next. Within a test the tree and the rotate state persist, and a note's selection
// depends on the notes selected before it.
class LayerRotateTest : public ::testing::Test
{
protected:
    LayerRotate& rotate() { return *tree.performance->getLayerRotate(); }
    static void set(ServerObject& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }
    /** The first layer of n notes over the candidates. */
    std::vector<int32_t> firstLayers(const std::vector<int32_t>& candidates, int n)
    {
        // The shared state carries over from note to note here, so a test that expects a fixed
        // sequence calls resetState() first. A note that gets no layer is recorded as -1, which
        // cannot be mistaken for layer 0.
        std::vector<int32_t> layers;
        for (int i = 0; i < n; ++i)
        {
            LayerRotate::Selection selection;
            rotate().selectFromCandidates(selection, candidates.data(), static_cast<int32_t>(candidates.size()), state);
            layers.push_back(selection.count > 0 ? selection.layers[0] : -1);
        }
        return layers;
    }

    /** As the transition manager builds a slot record. */
    void resetState()
    {
        // With restart set, the next selection begins at the direction's own start and does not
        // step on from lastFirstLayer. Going forward the first note takes 0; stepping on from 0
        // would give 1.
        state.restart = true;
        state.directionDown = false;
        state.lastFirstLayer = 0;
    }

    PerformanceTree tree;
    LayerRotate::State state;
};

} // namespace

TEST_F(LayerRotateTest, DirectionsTakeTheirTurns)
{
    struct Case
    {
        int32_t direction;
        std::vector<int32_t> expected;
    };
    // Over three candidates, forward wraps from 2 to 0 and backward from 0 to 2. Forward-backward
    // turns at the ends without repeating them: 0, 1, 2, 1, 0, 1, 2.
    for (const Case& c : {Case{LayerRotate::forward, {0, 1, 2, 0, 1}}, Case{LayerRotate::backward, {2, 1, 0, 2, 1}},
                          Case{LayerRotate::forwardBackward, {0, 1, 2, 1, 0, 1, 2}}})
    {
        set(rotate().getDirection(), c.direction);
        // Without this, each direction would continue from where the previous case stopped.
        resetState();
        EXPECT_EQ(c.expected, firstLayers({0, 1, 2}, static_cast<int>(c.expected.size()))) << c.direction;
    }

    // Random: two different candidates per note, the first remembered.
    set(rotate().getDirection(), LayerRotate::random);
    set(rotate().getLayersPerNote(), 2);
    // The start value is fixed so that runs repeat. The checks below name no particular layer,
    // only rules that hold for each note.
    state.randomState = 12345;
    for (int i = 0; i < 20; ++i)
    {
        LayerRotate::Selection selection;
        const std::vector<int32_t> candidates = {1, 4, 6};
        rotate().selectFromCandidates(selection, candidates.data(), 3, state);
        ASSERT_EQ(2, selection.count);
        EXPECT_NE(selection.layers[0], selection.layers[1]);
        // The two layers were just shown to differ, so this proves that the first one is
        // remembered and not the second.
        EXPECT_EQ(selection.layers[0], state.lastFirstLayer);
    }
}

TEST_F(LayerRotateTest, AllCandidatesRestartAndNoneGivesNothing)
{
    set(rotate().getLayersPerNote(), 2);
    // The state looks like a rotation already under way, so the restart flag found true below can
    // only have been set by the selection.
    state.restart = false;
    state.lastFirstLayer = 1;
    LayerRotate::Selection selection;
    const std::vector<int32_t> two = {0, 1};
    rotate().selectFromCandidates(selection, two.data(), 2, state);
    ASSERT_EQ(2, selection.count);
    EXPECT_EQ(0, selection.layers[0]);
    EXPECT_EQ(1, selection.layers[1]);
    EXPECT_TRUE(state.restart) << "the next selection restarts";

    // The same Selection still holds the two layers from above, so a count of 0 shows that an
    // empty candidate list clears the old result. The null pointer is fine here because the count
    // is 0.
    rotate().selectFromCandidates(selection, nullptr, 0, state);
    EXPECT_EQ(0, selection.count);

    // Two of three, wrapping at the end.
    set(rotate().getLayersPerNote(), 2);
    // Starts the direction afresh, whatever the two selections above left in the state.
    resetState();
    const std::vector<int32_t> three = {0, 1, 2};
    std::vector<std::vector<int32_t>> seen;
    for (int i = 0; i < 3; ++i)
    {
        // Each note begins one candidate after the previous note's first layer, not after its
        // last: the starts are 0, 1 and 2. The third note begins at the last candidate, so its
        // second layer wraps to 0.
        rotate().selectFromCandidates(selection, three.data(), 3, state);
        seen.push_back({selection.layers[0], selection.layers[1]});
    }
    EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 1}, {1, 2}, {2, 0}}), seen);
}

TEST_F(LayerRotateTest, CandidatesAreTheEnabledInstrumentTracks)
{
    // Only the tracks still short of four are asked for, so a result of 0 is accepted too.
    ASSERT_GE(tree.tracks().createChildren(-1, 4 - tree.tracks().getNumChildren(), Object::ChangedInternallyDirect), 0);
    ASSERT_EQ(4, tree.tracks().getNumChildren());
    tree.setType(0, TrackTypeInstrument);
    tree.setType(1, TrackTypeAux);
    tree.setType(2, TrackTypeInstrument);
    tree.setType(3, TrackTypeInstrument);
    set(tree.track(2).getTrack()->getEnable(), 0);
    std::array<int32_t, LayerRotate::maxCandidates> candidates{};
    // The instrument tracks sit at 0, 2 and 3 and are numbered 0, 1 and 2, since the aux track
    // takes no number. Number 1 is disabled but keeps its number, which leaves 0 and 2.
    ASSERT_EQ(2, rotate().collectCandidates(candidates));
    EXPECT_EQ(0, candidates[0]);
    EXPECT_EQ(2, candidates[1]) << "numbered among the instrument tracks";

    // Stored form.
    set(rotate().getEnable(), 1);
    set(rotate().getDirection(), LayerRotate::forwardBackward);
    set(rotate().getLayersPerNote(), 3);
    std::string bytes;
    ASSERT_TRUE(rotate().writeToBuffer(bytes));
    // A second object, so the values checked below must have come from the bytes and not from the
    // rotate that was set.
    LayerRotate copy("Layer Rotate", *tree.performance, tree.performance->getChannelValues(0),
                     tree.performance->getTrackList());
    ASSERT_TRUE(copy.readFromBuffer(bytes));
    EXPECT_TRUE(copy.getEnable().isOn());
    EXPECT_EQ(LayerRotate::forwardBackward, copy.getDirection().getStoredValue());
    EXPECT_EQ(3, copy.getLayersPerNote().getStoredValue());
}

TEST_F(LayerRotateTest, APerformanceStoredWithoutItTurnsItOff)
{
    set(rotate().getEnable(), 1);
    set(rotate().getLayersPerNote(), 2);
    ZarvProtocolMessage::Performance stored;
    tree.performance->writeToMessage(stored);
    ASSERT_TRUE(stored.has_layer_rotate());
    EXPECT_TRUE(stored.layer_rotate().enable().value());

    // Rotate is still on in the performance at this point. Reading the message without its part
    // must therefore switch it off actively and not just leave it as it is.
    stored.clear_layer_rotate();
    tree.performance->readFromMessage(stored);
    EXPECT_FALSE(rotate().getEnable().isOn());
}
