#pragma once

#include <cstdint>

namespace Calypter
{

class MidiMessage;
class TimbreVoiceAllocator;
class Voice;
class VoiceCluster;
struct NotePlan;
struct PatchEntry;
struct StealRequest;

/** What a note plan's request for voices comes to. */
enum class VoiceRequestResult
{
    /** Reserved and free now: the note starts at once. */
    StartNow,
    /** Reserved, but what the note needs is still being freed (stolen if
        need be): the note waits for it. */
    Wait,
    /** A retrigger of a cluster of the requesting allocator took the note
        over; nothing was reserved. */
    TakenOver
};

/** The voices, vectors and clusters as the voice allocators use them; the
    context names it (VoiceResources::voiceProvider) and the engine's voice pool
    answers. Every call runs on the engine's block thread, allocates nothing
    and takes no blocking lock. */
class VoiceProvider
{
public:
    virtual ~VoiceProvider() = default;

    /** Reserves what a note plan needs, stealing when it must (a cluster of
        allocator may be retriggered to the note when retriggerAllowed). Sets
        each entry's new vectors and cost. */
    virtual VoiceRequestResult requestVoices(NotePlan& plan, TimbreVoiceAllocator* allocator,
                                             const MidiMessage& message, bool retriggerAllowed) = 0;
    /** Gives back what requestVoices reserved for an entry that will not start. */
    virtual void cancelReservation(const PatchEntry& entry) = 0;
    /** A free cluster, now in use; voices are freed to make one free when
        none is. Null only when none can be freed. */
    virtual VoiceCluster* takeCluster() = 0;
    /** Gives a patch entry its voices, bound to its note records in entry
        order and written to voicesOut (room for the entry's count). Returns
        how many were handed out; records beyond that stay the caller's. */
    virtual int32_t allocateVoices(PatchEntry& entry, Voice** voicesOut) = 0;
    /** Queues a started voice to begin sounding within the block's allowance. */
    virtual void queueVoiceStart(Voice& voice) = 0;
    /** The block's deadline for starting notes has passed. */
    virtual bool isStartDeadlinePassed() const = 0;
    /** Ends a voice in use and gives back what it held, its cluster too when
        it was the cluster's last voice; nothing for a free voice. */
    virtual void releaseVoice(Voice& voice) = 0;
    /** Frees the cluster's voices, makes it free and tells its owner; false
        when it was free already. */
    virtual bool releaseCluster(VoiceCluster& cluster) = 0;
    /** The cluster is neither bound to a note nor stolen. */
    virtual bool isClusterFree(VoiceCluster& cluster) const = 0;
    /** Stops every voice of a cluster in use for the request; it ends in the
        next block, or a retrigger of the requesting allocator takes it over. */
    virtual void stealCluster(StealRequest& request, VoiceCluster& cluster) = 0;
};

} // namespace Calypter
