// The routing graph of a performance's mixer: processing order after
// everything that feeds a channel, and the edges that close a loop.
#include "Performance/Mixer/MixerOrderGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Calypter;

namespace
{

/** The items of the sounding-data vertices in processing order. */
std::vector<int32_t> dataOrder(const MixerOrderGraph& graph)
{
    std::vector<int32_t> items;
    for (const int vertex : graph.getOrder())
        if (graph.getKind(vertex) == MixerOrderGraph::soundingData)
            items.push_back(graph.getItem(vertex));
    return items;
}

} // namespace

TEST(MixerOrderGraph, ATrackFeedingABusComesBeforeTheTrackThatTakesItsInputFromIt)
{
    // B is first among the tracks, A sends to bus 1, B's input is bus 1.
    MixerOrderGraph graph;
    const int b = graph.addVertex(MixerOrderGraph::soundingData, 0);
    const int a = graph.addVertex(MixerOrderGraph::soundingData, 1);
    const int bus = graph.addVertex(MixerOrderGraph::bus, 1);
    graph.addEdge(bus, b, 10);
    graph.addEdge(a, bus, 11);
    graph.sort();
    EXPECT_EQ((std::vector<int32_t>{1, 0}), dataOrder(graph));
    EXPECT_TRUE(graph.getFeedbackTags().empty());
}

TEST(MixerOrderGraph, WithoutRoutingTheTracksKeepTheirOrder)
{
    MixerOrderGraph graph;
    for (int32_t i = 0; i < 4; ++i)
        graph.addVertex(MixerOrderGraph::soundingData, i);
    graph.addVertex(MixerOrderGraph::bus, 0);
    graph.sort();
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), dataOrder(graph));
}

TEST(MixerOrderGraph, ALoopIsReportedOnceByTheSelectorThatClosesItAndEveryTrackStaysInTheOrder)
{
    MixerOrderGraph graph;
    const int a = graph.addVertex(MixerOrderGraph::soundingData, 0);
    const int b = graph.addVertex(MixerOrderGraph::soundingData, 1);
    graph.addEdge(a, b, 7); // A's output to B
    graph.addEdge(b, a, 8); // B's output to A
    graph.addEdge(b, a, 8);
    graph.addEdge(a, 99, 9); // names no vertex: no edge
    graph.sort();
    std::vector<int32_t> order = dataOrder(graph);
    std::sort(order.begin(), order.end());
    EXPECT_EQ((std::vector<int32_t>{0, 1}), order) << "each once";
    EXPECT_EQ((std::vector<int32_t>{7}), graph.getFeedbackTags()) << "the search from A closes the loop by A's output";
}

TEST(MixerOrderGraph, ALongChainSortsWithoutRecursion)
{
    MixerOrderGraph graph;
    constexpr int length = 100000;
    for (int32_t i = 0; i < length; ++i)
        graph.addVertex(MixerOrderGraph::soundingData, i);
    for (int i = length - 1; i > 0; --i)
        graph.addEdge(i, i - 1, i);
    graph.sort();
    ASSERT_EQ(static_cast<std::size_t>(length), graph.getOrder().size());
    EXPECT_EQ(length - 1, graph.getOrder().front());
    EXPECT_EQ(0, graph.getOrder().back());
}
