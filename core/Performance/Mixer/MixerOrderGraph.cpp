/*
 * Works out the processing order of a routing graph and finds the edges that close loops. Vertices
 * are added first, then the edges that name them, then sort runs Boost's depth-first search and
 * rewrites both results. A visitor copied into the search reports through references to two
 * vectors local to sort.
 */
#include "Performance/Mixer/MixerOrderGraph.h"

#include <boost/graph/depth_first_search.hpp>

#include <algorithm>

namespace Calypter
{
namespace
{

template <typename Graph>
class OrderVisitor : public boost::default_dfs_visitor
{
public:
    OrderVisitor(std::vector<int>& finishedOut, std::vector<typename Graph::edge_descriptor>& backEdgesOut)
        : finished(finishedOut), backEdges(backEdgesOut)
    {
    }
    void back_edge(typename Graph::edge_descriptor edge, const Graph&) { backEdges.push_back(edge); }
    void finish_vertex(typename Graph::vertex_descriptor vertex, const Graph&)
    {
        finished.push_back(static_cast<int>(vertex));
    }

private:
    std::vector<int>& finished;
    std::vector<typename Graph::edge_descriptor>& backEdges;
};

} // namespace

int MixerOrderGraph::addVertex(int32_t kind, int32_t item)
{
    VertexRecord record;
    record.kind = kind;
    record.item = item;
    return static_cast<int>(boost::add_vertex(record, graph));
}

void MixerOrderGraph::addEdge(int from, int to, int32_t tag)
{
    const int count = getNumVertices();
    // With vecS storage Boost's add_edge grows the graph to fit an unknown index, so such an edge
    // would create vertices with default records.
    if (from < 0 || from >= count || to < 0 || to >= count)
        return;
    EdgeRecord record;
    record.tag = tag;
    // Held from the fed vertex to its feeder: a vertex finishes after all
    // that feeds it, and unrelated vertices finish in their own order.
    boost::add_edge(static_cast<std::size_t>(to), static_cast<std::size_t>(from), record, graph);
}

void MixerOrderGraph::sort()
{
    order.clear();
    feedback.clear();
    if (getNumVertices() == 0)
        return;
    std::vector<int> finished;
    std::vector<Graph::edge_descriptor> backEdges;
    // Boost's search keeps an explicit stack: deep routing recurses nowhere.
    boost::depth_first_search(graph, boost::visitor(OrderVisitor<Graph>(finished, backEdges)));
    // If vertex 2 feeds vertex 0 among three vertices, the order is 2, 0, 1.
    order = finished;
    for (const Graph::edge_descriptor& edge : backEdges)
    {
        // Several edges may share a tag: loop edges tagged 5, 2, 5 give 5, 2.
        const int32_t tag = graph[edge].tag;
        if (std::find(feedback.begin(), feedback.end(), tag) == feedback.end())
            feedback.push_back(tag);
    }
}

} // namespace Calypter
