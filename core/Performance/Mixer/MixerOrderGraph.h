#pragma once

#include <boost/graph/adjacency_list.hpp>

#include <cstdint>
#include <vector>

namespace Calypter
{

/** The routing of one performance as a directed graph: the sounding data of
    its tracks and its buses as vertices, each naming an item of the
    caller's (a sounding data or a bus), and an edge from everything that
    feeds a vertex to it, tagged with the caller's number of the selector
    that made it. Sorted by a depth-first search from vertex 0 and then every
    unvisited vertex in order, going from each vertex to its feeders in the
    order their edges were added; a vertex is processed once all its feeders
    are, so unrelated vertices keep their order. An edge that reaches a
    vertex still on the search's path closes a loop. Built anew for each
    rebuild, off the processing thread. */
class MixerOrderGraph
{
public:
    enum VertexKind : int32_t
    {
        soundingData = 1,
        bus = 2
    };

    /** A new vertex; its index. */
    int addVertex(int32_t kind, int32_t item);
    /** An edge; one naming a vertex outside the graph is not added. */
    void addEdge(int from, int to, int32_t tag);

    /** The search: fills the order and the tags of the loop-closing edges. */
    void sort();

    int getNumVertices() const { return static_cast<int>(boost::num_vertices(graph)); }
    int32_t getKind(int vertex) const { return graph[static_cast<std::size_t>(vertex)].kind; }
    int32_t getItem(int vertex) const { return graph[static_cast<std::size_t>(vertex)].item; }
    /** Vertices in processing order (their finishing order). */
    const std::vector<int>& getOrder() const { return order; }
    /** The tags of the edges that close a loop, in the order found, each once. */
    const std::vector<int32_t>& getFeedbackTags() const { return feedback; }

private:
    struct VertexRecord
    {
        int32_t kind = soundingData;
        int32_t item = -1;
    };
    struct EdgeRecord
    {
        int32_t tag = -1;
    };
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, VertexRecord, EdgeRecord>;

    Graph graph;
    std::vector<int> order;
    std::vector<int32_t> feedback;
};

} // namespace Calypter
