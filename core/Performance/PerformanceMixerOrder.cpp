/*
 * Turns the routing between a performance's tracks and buses into one processing order for the
 * mixer. A rebuild lists sounding data and buses as graph vertices, adds an edge from each feeder
 * to what it feeds and sorts the graph. The sorted sounding data then goes to the processing
 * thread, the loop-closing selectors to the server. Plain indices hold the steps together:
 * sounding data takes the vertices from 0 up, the buses follow, and an edge's tag is a position in
 * the selector list.
 */
#include "Performance/PerformanceMixerOrder.h"

#include "Context/EngineServer.h"
#include "Performance/Mixer/Bus.h"
#include "Performance/Mixer/BusList.h"
#include "Performance/Mixer/MixerOrderGraph.h"
#include "Performance/PerformancePieceLinks.h"
#include "Performance/PerformanceResources.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/AudioBusResources.h"
#include "Performance/Tracks/AudioTrackBase.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InputSignalSelector.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Tracks/TrackSend.h"
#include "Performance/Voices/SoundingTrackData.h"

#include <algorithm>

namespace Calypter
{

PerformanceMixerOrder::PerformanceMixerOrder(const AudioBusResources& audioBuses,
                                             const PerformanceResources& performanceResources, const BusList& list,
                                             ProcessingThreadRunner& processingThread)
    : buses(audioBuses), resources(performanceResources), busList(list), runner(processingThread)
{
}

// With no registry or a negative slot the chain is left alone, but the rebuild is still counted
// and the feedback still published.
void PerformanceMixerOrder::rebuildMixerOrder(const std::vector<DynamicTrack*>& tracks, int32_t slot)
{
    mixerOrderRebuilds.fetch_add(1);
    MixerOrderGraph graph;
    // Vertices: per track its current sounding data, then its older ones; then the buses.
    std::vector<SoundingTrackData*> data;
    std::vector<Track*> dataTrack;
    // A track without current sounding data keeps -1, so a selector naming it adds no edge. Older
    // sounding data is not entered here: it feeds others but is not the target of a track
    // selector.
    std::vector<int> mainVertex(tracks.size(), -1);
    const auto addData = [&](SoundingTrackData& sounding, Track& track) {
        data.push_back(&sounding);
        dataTrack.push_back(&track);
        return graph.addVertex(MixerOrderGraph::soundingData, static_cast<int32_t>(data.size() - 1));
    };
    for (std::size_t t = 0; t < tracks.size(); ++t)
    {
        Track* typed = tracks[t]->getTrack();
        if (typed == nullptr)
            continue;
        if (SoundingTrackData* current = typed->getCurrentSoundingData())
            mainVertex[t] = addData(*current, *typed);
        for (int i = 0; i < typed->getNumPreviousSoundingData(); ++i)
            if (SoundingTrackData* previous = typed->getPreviousSoundingData(i))
                addData(*previous, *typed);
    }
    // No sounding data may be added after this point. With 5 data vertices, bus 2 is vertex 7, and
    // the edge loop below takes every vertex under 5 for sounding data.
    const int numDataVertices = graph.getNumVertices();
    for (int b = 0; b < busList.getNumChildren(); ++b)
        graph.addVertex(MixerOrderGraph::bus, b);
    // A selector names a bus (its vertex) or a track (its current data's vertex).
    const auto vertexOf = [&](const MixerSignalSelector& selector) {
        DynamicTrack* track = nullptr;
        Bus* bus = nullptr;
        selector.getSelectedObject(track, bus);
        if (bus != nullptr)
        {
            const int index = busList.indexOfChild(bus);
            return index >= 0 ? numDataVertices + index : -1;
        }
        // A track that is not in the given list yields -1 as well, so a selector pointing to it is
        // left out of the order.
        const auto found = std::find(tracks.begin(), tracks.end(), track);
        return track != nullptr && found != tracks.end() ? mainVertex[static_cast<std::size_t>(found - tracks.begin())]
                                                         : -1;
    };
    std::vector<const MixerSignalSelector*> selectors;
    const auto tagOf = [&](const MixerSignalSelector& selector) {
        selectors.push_back(&selector);
        return static_cast<int32_t>(selectors.size() - 1);
    };
    // Older sounding data passes through here with the same selectors as the current one, so one
    // selector can own several tags.
    for (int v = 0; v < numDataVertices; ++v)
    {
        Track& typed = *dataTrack[static_cast<std::size_t>(v)];
        // An input taken from a bus feeds the track.
        if (const auto* audio = dynamic_cast<const AudioTrackBase*>(&typed))
            if (const InputSignalSelector* input = audio->getAudioInputSource())
            {
                const int from = vertexOf(*input);
                // Just bus vertices pass: -1 and the sounding data of a track lie below
                // numDataVertices, so an input taken from a track adds no edge.
                if (from >= numDataVertices)
                    graph.addEdge(from, v, tagOf(*input));
            }
        const auto feed = [&](const MixerSignalSelector& selector) {
            const int to = vertexOf(selector);
            if (to >= 0)
                graph.addEdge(v, to, tagOf(selector));
        };
        feed(typed.getOutput().getBus());
        for (int i = 0; i < typed.getSends().getNumChildren(); ++i)
            if (TrackSend* send = typed.getSends().getSend(i))
                feed(send->getBus());
    }
    graph.sort();

    std::vector<SoundingTrackData*> ordered;
    for (const int vertex : graph.getOrder())
        if (graph.getKind(vertex) == MixerOrderGraph::soundingData)
            ordered.push_back(data[static_cast<std::size_t>(graph.getItem(vertex))]);
    AudioBusRegistry* registry = buses.audioBusRegistry;
    // The lambda borrows ordered and the registry from this frame, so the runner must be done with
    // it before this method returns.
    if (registry != nullptr && slot >= 0)
        runner.runOnProcessingThread([&] { replaceMixerChain(*registry, slot, ordered.data(), ordered.size()); });

    std::vector<const ServerObject*> feedback;
    for (const int32_t tag : graph.getFeedbackTags())
        feedback.push_back(selectors[static_cast<std::size_t>(tag)]);
    publishMixerFeedback(feedback);
}

void PerformanceMixerOrder::replaceMixerChain(AudioBusRegistry& registry, int32_t slot,
                                              SoundingTrackData* const* ordered, std::size_t count)
{
    registry.clearChannelChain(slot);
    // Activity is asked while the chain is filled, not when the graph was built: sounding data
    // that went inactive in between yields -1 instead of its channel.
    registry.appendToChannelChain(slot, count,
                                  [ordered](std::size_t i)
                                  { return ordered[i]->isActive() ? ordered[i]->getMixerChannel() : int32_t{-1}; });
}

void PerformanceMixerOrder::clearMixerOrder(int32_t slot)
{
    if (AudioBusRegistry* registry = buses.audioBusRegistry; registry != nullptr && slot >= 0)
        registry->clearChannelChain(slot);
}

void PerformanceMixerOrder::publishMixerFeedback(const std::vector<const ServerObject*>& objects)
{
    EngineServer* server = resources.engineServer;
    if (server == nullptr)
        return;
    std::vector<int64_t> ids;
    ids.reserve(objects.size());
    for (const ServerObject* object : objects)
        if (object != nullptr)
            ids.push_back(object->getId());
    // An empty list is sent too, so a rebuild that finds no loop still reaches the server.
    server->publishMixerFeedback(ids);
}

} // namespace Calypter
