#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calypter
{

class AudioBusRegistry;
class BusList;
class DynamicTrack;
class ProcessingThreadRunner;
class ServerObject;
class SoundingTrackData;
struct AudioBusResources;
struct PerformanceResources;

/** A performance's mixer order: the sounding data of its tracks ordered
    after everything that feeds them (outputs and sends to buses and tracks,
    inputs from buses), installed as its slot's mixer chain, and the
    selectors that close a loop published as the mixer feedback.

    Held by its performance, which forwards its mixer-order methods here;
    it is given the tracks to order and the slot, and reads the
    performance's "Buses". */
class PerformanceMixerOrder
{
public:
    /** buses, resources: the context's mixer channels and server, as they are made and go. */
    PerformanceMixerOrder(const AudioBusResources& buses, const PerformanceResources& resources, const BusList& busList,
                          ProcessingThreadRunner& processingThread);

    PerformanceMixerOrder(const PerformanceMixerOrder&) = delete;
    PerformanceMixerOrder& operator=(const PerformanceMixerOrder&) = delete;

    /** Orders the sounding data of tracks, replaces slot's mixer chain with
        that order on the processing thread and publishes the selectors that
        close a loop. Off the processing thread. */
    void rebuildMixerOrder(const std::vector<DynamicTrack*>& tracks, int32_t slot);
    /** Publishes the ids of objects as the mixer feedback (unless no server publishes). */
    void publishMixerFeedback(const std::vector<const ServerObject*>& objects);
    /** Replaces the slot's mixer chain with the mixer channels of the
        active sounding data, in order (processing thread; allocates nothing). */
    static void replaceMixerChain(AudioBusRegistry& registry, int32_t slot, SoundingTrackData* const* ordered,
                                  std::size_t count);
    /** Empties slot's mixer chain (processing thread; none for -1). */
    void clearMixerOrder(int32_t slot);
    /** How often the order was rebuilt. */
    int32_t getMixerOrderRebuilds() const { return mixerOrderRebuilds.load(); }

private:
    const AudioBusResources& buses;
    const PerformanceResources& resources;
    const BusList& busList;
    ProcessingThreadRunner& runner;
    std::atomic<int32_t> mixerOrderRebuilds{0};
};

} // namespace Calypter
