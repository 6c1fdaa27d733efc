// Output bus selectors of tracks in a real performance: their entries, their
// stored identifiers, and how their value follows the track and bus lists.
#include "../PerformanceTree.h"

#include "Performance/Mixer/Bus.h"
#include "Performance/Mixer/BusList.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/OutputBusSelector.h"
#include "Performance/Tracks/TrackList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

using Identifier = MixerSignalSelector::Identifier;

// Checks how an output bus selector maps its entry number to a target and keeps the selection when
// the lists change. The entries are "None", "Main Out", the buses, then the aux tracks except the
// selector's own, so inserting, moving or deleting a bus or track can shift the numbers. The tests
// build a performance, attach a selector and compare its value with the bus or track whose
// registry holds it. Identifiers name targets by kind and index instead, and one read before a
// performance is attached waits until it is.
Identifier identifier(Identifier::SignalType type, int index, const std::string& name = std::string())
{
    Identifier result;
    result.set_type(type);
    result.set_index(index);
    result.set_name(name);
    return result;
}

class MixerSignalSelectorTest : public ::testing::Test
{
protected:
    /** buses unnamed buses and tracks tracks; the given ones are Aux with an empty name. */
    void build(int numBuses, int numTracks, const std::vector<int>& auxTracks)
    {
        // A failed assertion leaves only this helper, and the calling test goes on.
        ASSERT_EQ(numBuses, tree.buses().createChildren(-1, numBuses, Object::ChangedInternallyDirect));
        ASSERT_EQ(numTracks, tree.tracks().createChildren(-1, numTracks, Object::ChangedInternallyDirect));
        for (int index : auxTracks)
        {
            tree.setType(index, TrackTypeAux);
            // With an empty name the selector shows a placeholder made from the track's index,
            // such as "(Track 4)".
            tree.setName(tree.track(index).getNameParameter(), "");
        }
    }

    /** A selector for the typed track of track index (none: no track). */
    std::unique_ptr<OutputBusSelector> selectorOf(int index, Performance* performance)
    {
        // The selector needs its own track to leave it out of the entries.
        Track* own = index >= 0 ? tree.track(index).getTrack() : nullptr;
        return std::make_unique<OutputBusSelector>("Output", performance, 0, own);
    }

    std::vector<std::string> texts(const MixerSignalSelector& selector)
    {
        std::vector<std::string> result;
        for (int i = 0; i < selector.getNumEntries(); ++i)
            result.push_back(selector.getEntryName(i));
        return result;
    }

    int value(const MixerSignalSelector& selector) { return selector.getValue().toInt(); }
    void select(MixerSignalSelector& selector, int entry)
    {
        selector.setValue(ParameterValue(int32_t(entry)), Object::ChangedInternallyDirect);
    }

    PerformanceTree tree;
};

} // namespace

TEST_F(MixerSignalSelectorTest, EntriesAreOffOutputsBusesAndOtherAuxTracks)
{
    build(2, 5, {4});
    auto selector = selectorOf(0, tree.performance.get());
    // Entry 0 is off and 1 the main output, bus b is entry 2 + b, and the aux tracks follow. With
    // two buses, track 4 as the only aux track is entry 4. The other tracks are off and are not
    // listed.
    EXPECT_EQ((std::vector<std::string>{"None", "Main Out", "(Bus 0)", "(Bus 1)", "(Track 4)"}), texts(*selector));
    EXPECT_EQ("(Bus 1)", selector->getValueAsText(ParameterValue(int32_t(3))));
    EXPECT_EQ(3, selector->getParameterDescriptor()->convertTextToValue("(Bus 1)").toInt());
    // Text that matches no entry gives 0, the off entry.
    EXPECT_EQ(0, selector->getParameterDescriptor()->convertTextToValue("Nowhere").toInt());

    // A track never lists itself.
    auto own = selectorOf(4, tree.performance.get());
    EXPECT_EQ((std::vector<std::string>{"None", "Main Out", "(Bus 0)", "(Bus 1)"}), texts(*own));

    // Signals: off, output 0, bus numbers; an aux track that does not sound is off.
    const std::vector<MixerSignal> expected = {{0, 0, 0}, {4, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 0, 0}};
    // The loop ends with entry 4 selected, which the registration check after it needs.
    for (int entry = 0; entry < 5; ++entry)
    {
        select(*selector, entry);
        EXPECT_EQ(expected[static_cast<size_t>(entry)], selector->getSignal()) << "entry " << entry;
    }

    // Selecting the aux track registers the selector with it.
    EXPECT_EQ(&tree.track(4).getSignalSelectorRegistry(), selector->getRegistration());
    // Selecting a bus moves the registration from the aux track to that bus.
    select(*selector, 2);
    EXPECT_EQ(&tree.buses().getSignal(0)->getSignalSelectorRegistry(), selector->getRegistration());

    // Renaming a bus changes its text, not the value.
    tree.setName(tree.buses().getSignal(0)->getNameParameter(), "Drums");
    EXPECT_EQ("Drums", selector->getEntryName(2));
    EXPECT_EQ(2, value(*selector));
}

TEST_F(MixerSignalSelectorTest, IdentifiersReadAndWrite)
{
    build(2, 5, {3});
    auto selector = selectorOf(0, tree.performance.get());
    const struct
    {
        // An output is matched by name: "Main", "master" and an empty name give entry 1, "Side"
        // gives 0. Bus 1 gives 2 + 1 = 3, but bus 2 does not exist. Aux identifiers hold the track
        // index, so track 3 gives entry 4, while track 2 is not an aux track and gives 0.
        Identifier id;
        int entry;
    } cases[] = {
        {identifier(Identifier::SIGNAL_TYPE_OUTPUT, 0, "Main"), 1},
        {identifier(Identifier::SIGNAL_TYPE_OUTPUT, 0, "master"), 1},
        {identifier(Identifier::SIGNAL_TYPE_OUTPUT, 0, ""), 1},
        {identifier(Identifier::SIGNAL_TYPE_OUTPUT, 0, "Side"), 0},
        {identifier(Identifier::SIGNAL_TYPE_BUS, 1), 3},
        {identifier(Identifier::SIGNAL_TYPE_BUS, 2), 0},
        {identifier(Identifier::SIGNAL_TYPE_AUX_TRACK, 3), 4},
        {identifier(Identifier::SIGNAL_TYPE_AUX_TRACK, 2), 0},
        {identifier(Identifier::SIGNAL_TYPE_INPUT, 0), 0},
    };
    for (const auto& c : cases)
    {
        // No case expects entry 2, so starting there shows that each result comes from the read.
        select(*selector, 2);
        selector->readIdentifier(c.id);
        EXPECT_EQ(c.entry, value(*selector)) << c.id.ShortDebugString();
        // With a performance attached, an identifier that matches nothing is settled as 0 and does
        // not wait.
        EXPECT_FALSE(selector->hasPendingIdentifier());
    }

    // Off writes nothing. An index of 0 does not appear in the text, as for the first bus, and the
    // aux track is written with its track index 3, not its entry number 4.
    const std::vector<std::string> written = {"", "type: SIGNAL_TYPE_OUTPUT name: \"Main\"",
                                              "type: SIGNAL_TYPE_BUS", "type: SIGNAL_TYPE_BUS index: 1",
                                              "type: SIGNAL_TYPE_AUX_TRACK index: 3"};
    for (int entry = 0; entry < 5; ++entry)
    {
        select(*selector, entry);
        Identifier out;
        selector->writeIdentifier(out);
        EXPECT_EQ(written[static_cast<size_t>(entry)], out.ShortDebugString());
    }
}

TEST_F(MixerSignalSelectorTest, ABusIdentifierStaysPendingUntilAPerformanceAttaches)
{
    build(2, 1, {});
    // Without a performance there are no buses or aux tracks to list.
    auto selector = selectorOf(0, nullptr);
    EXPECT_EQ((std::vector<std::string>{"None", "Main Out"}), texts(*selector));
    selector->readIdentifier(identifier(Identifier::SIGNAL_TYPE_BUS, 1));
    EXPECT_EQ(0, value(*selector));
    EXPECT_TRUE(selector->hasPendingIdentifier());

    // Attaching resolves the waiting identifier: bus 1 becomes entry 3 and the selector registers
    // with it.
    selector->setSignalList(tree.performance.get());
    EXPECT_EQ(3, value(*selector));
    EXPECT_FALSE(selector->hasPendingIdentifier());
    EXPECT_EQ(&tree.buses().getSignal(1)->getSignalSelectorRegistry(), selector->getRegistration());

    // Leaving the performance: its buses are gone for the selector.
    selector->setSignalList(nullptr);
    EXPECT_EQ(0, value(*selector));
    EXPECT_EQ(nullptr, selector->getRegistration());
}

TEST_F(MixerSignalSelectorTest, TheSelectionFollowsBusesThroughInsertionsAndDeletions)
{
    build(2, 1, {});
    auto selector = selectorOf(0, tree.performance.get());
    select(*selector, 3);
    // The bus itself is remembered, since its index and its entry both change below.
    Bus* selected = tree.buses().getSignal(1);

    // A bus inserted in front moves the selected one from index 1 to 2, so its entry becomes 2 + 2
    // = 4.
    ASSERT_EQ(1, tree.buses().createChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(4, value(*selector));
    EXPECT_EQ(selected, tree.buses().getSignal(2));
    EXPECT_EQ(&selected->getSignalSelectorRegistry(), selector->getRegistration());

    // Reversing three buses brings index 2 to 0, which is entry 2.
    tree.buses().rearrangeChildren({2, 1, 0}, Object::ChangedInternallyDirect);
    EXPECT_EQ(2, value(*selector));
    EXPECT_EQ(selected, tree.buses().getSignal(0));

    ASSERT_TRUE(tree.buses().deleteChildren(1, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(2, value(*selector)) << "a bus after it went";
    // This deletes the selected bus, so the pointer to it must not be used afterwards.
    ASSERT_TRUE(tree.buses().deleteChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(0, value(*selector));
    EXPECT_EQ(nullptr, selector->getRegistration());
}

TEST_F(MixerSignalSelectorTest, TheSelectionFollowsAuxTracks)
{
    // There are no buses, so the aux tracks start at entry 2.
    build(0, 4, {2});
    auto selector = selectorOf(0, tree.performance.get());
    select(*selector, 2);
    ASSERT_EQ("(Track 2)", selector->getEntryName(2));

    // Another track turned Aux before it moves the value up by one.
    tree.setType(1, TrackTypeAux);
    EXPECT_EQ(3, value(*selector));
    EXPECT_EQ("(Track 2)", selector->getEntryName(3));

    // A track inserted before it: same track, new index.
    ASSERT_EQ(1, tree.tracks().createChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(3, value(*selector));
    EXPECT_EQ(&tree.track(3).getSignalSelectorRegistry(), selector->getRegistration());

    // Rearranged: the value follows the track.
    tree.tracks().rearrangeChildren({0, 1, 2, 4, 3}, Object::ChangedInternallyDirect);
    EXPECT_EQ(3, value(*selector));
    EXPECT_EQ(&tree.track(4).getSignalSelectorRegistry(), selector->getRegistration());
    // Tracks 1 and 4 change places. The selected track now stands at 1, before the other aux track
    // at 2, so its entry drops to 2.
    tree.tracks().rearrangeChildren({0, 4, 2, 3, 1}, Object::ChangedInternallyDirect);
    EXPECT_EQ(2, value(*selector)) << "it now comes before the other aux track";

    // The selected aux track turned Instrument gives 0.
    tree.setType(1, TrackTypeInstrument);
    EXPECT_EQ(0, value(*selector));
    EXPECT_EQ(nullptr, selector->getRegistration());
}

TEST_F(MixerSignalSelectorTest, DeletingTheSelectedAuxTrackGivesOff)
{
    // Bus 0 is entry 2, track 1 entry 3 and track 3 entry 4, the one selected next.
    build(1, 4, {1, 3});
    auto selector = selectorOf(0, tree.performance.get());
    select(*selector, 4);
    ASSERT_TRUE(tree.tracks().deleteChildren(1, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(3, value(*selector)) << "an aux track before it went";
    // The selected track moved from index 3 to 2 with the first deletion, so index 2 now removes
    // it.
    ASSERT_TRUE(tree.tracks().deleteChildren(2, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(0, value(*selector));
}
