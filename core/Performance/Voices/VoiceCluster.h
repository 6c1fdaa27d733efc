#pragma once

#include "MIDI/MidiMessage.h"
#include "Performance/Notes/NotePlan.h"
#include "Performance/Programs/Voice.h"
#include "Utility/LinkedListGroup.h"

#include <array>
#include <cstdint>

namespace Calypter
{

class Context;
class VoiceCluster;

/** What owns a cluster while it is bound to a note (a track's voice
    allocator); told on the engine's note path, where it must not allocate. */
class VoiceClusterOwner
{
public:
    virtual ~VoiceClusterOwner() = default;
    /** One voice of the cluster was freed (it has left the cluster). */
    virtual void voiceFreed(VoiceCluster& cluster, Voice& voice) = 0;
    /** The cluster went back to the pool's free list. */
    virtual void clusterFinished(VoiceCluster& cluster) = 0;
    /** A voice of the cluster was stopped by stealing (it stays in the cluster). */
    virtual void voiceStolen(VoiceCluster&, Voice&) {}
    /** Stealing took every voice of the cluster. */
    virtual void clusterStolen(VoiceCluster&) {}

    // What the steal score reads of the owner.
    /** The cluster's holding state (0 key down ... 5 damped). */
    virtual int getHoldingState(const VoiceCluster&) const { return 0; }
    virtual float getTrackLevelFactor() const { return 1.0f; }
    /** 18 counts of non-duplicate clusters per 8-note band (entries 0 and 17 stay 0); null for none. */
    virtual const int32_t* getBandCounts() const { return nullptr; }
    /** The owner's program has "Stealing Priority": its clusters are stolen last. */
    virtual bool hasStealingPriority() const { return false; }
    /** The cluster plays the owner's lowest note and no other sounding cluster doubles it. */
    virtual bool holdsLowestNote(const VoiceCluster&) const { return false; }
};

/** The voices that one note started; the voice pool owns a fixed set of
    clusters and hands them to the voice allocators, which handle them as
    units. Used on the engine's note path only; allocates nothing. */
class VoiceCluster
{
public:
    /** The owner's lists a cluster stands in, one link each. */
    enum OwnerLink
    {
        holdingLink,
        keyLowLink,
        keyHighLink,
        noteLink,
        finishedLink,
        spareLink,
        numOwnerLinks
    };

    /** The channel of a cluster whose message has none. */
    static constexpr int noChannel = 16;

    VoiceCluster(Context& context, int32_t index);
    VoiceCluster(const VoiceCluster&) = delete;
    VoiceCluster& operator=(const VoiceCluster&) = delete;

    /** The initial state: no owner, both messages the placeholder F0 F7,
        not protected, note and score 0. The voices must have left. */
    void init();

    Context& getContext() const { return context; }
    int32_t getIndex() const { return index; }

    VoiceClusterOwner* getOwner() const { return owner; }
    void setOwner(VoiceClusterOwner* newOwner) { owner = newOwner; }

    /** The cluster's voices, oldest first. */
    LinkedList<Voice>& getVoices() { return voices; }
    int32_t getNumVoices() const { return voices.size(); }
    void addVoice(Voice& voice);
    void removeVoice(Voice& voice);

    /** The triggering message and the second one. */
    std::array<MidiMessage, 2> messages;
    bool isProtected = false;
    /** The note that started the cluster. */
    uint8_t note = 0;
    /** The audibility or steal score. */
    float score = 0.0f;
    /** Block counter when the note started. */
    uint32_t startTime = 0;
    /** Block counter when the cluster was stolen. */
    uint32_t releaseTime = 0;
    /** It holds the voices of one note record that asked for a cluster of its own. */
    bool duplicate = false;
    /** Every patch of its voices allows retriggering. */
    bool retriggerable = false;
    /** Note-offs its owner takes for older notes of its key that went before
        their key-up (ended, stolen, damped), ahead of its own. */
    uint16_t owedKeyUps = 0;
    UnisonSnapshot unison;

    /** Binds the cluster to a note of owner: both messages, the start time
        (block counter), the snapshot; clears the retrigger flag. */
    void start(VoiceClusterOwner* newOwner, const MidiMessage& message, bool isDuplicate, const UnisonSnapshot& snapshot);
    /** The note of the triggering message (its lower note). */
    int getNote() const;
    /** The upper note (the second message's). */
    int getHighNote() const;
    /** The channel of the triggering message; noChannel for one without
        (the placeholder). */
    int getChannel() const;
    /** The velocity of the triggering message (64 for a note-on of velocity
        0); 64 also for one shorter than a note message (the placeholder). */
    int getVelocity() const;

    /** Recomputes the audibility score: 1 while a voice is not yet sounding;
        else the sum of the voices' squared levels (capped at 1), lowered for
        released (0.7) and held (0.8) clusters, times the track's level. */
    void updateAudibility();
    /** The score with the stealing adjustments: crowded note bands lower it,
        a category raises it (× 1 + count / 2), and a cluster of the
        requesting allocator on the requested note is cheaper (× 0.75). */
    void updateStealScore(int32_t count, const VoiceClusterOwner* requester, int note);

    /** In the voice pool's usage lists. */
    ListLink<VoiceCluster> usageLink;
    std::array<ListLink<VoiceCluster>, numOwnerLinks> ownerLinks;
    static ListLink<VoiceCluster>& usageLinkOf(VoiceCluster& cluster) { return cluster.usageLink; }
    template <OwnerLink which>
    static ListLink<VoiceCluster>& ownerLinkOf(VoiceCluster& cluster)
    {
        return cluster.ownerLinks[which];
    }

private:
    /** The level sum, or 1 (and true) when a voice is not yet sounding. */
    float levelSum(bool& notSounding) const;

    Context& context;
    const int32_t index;
    VoiceClusterOwner* owner = nullptr;
    LinkedList<Voice> voices{&Voice::clusterLinkOf};
};

} // namespace Calypter
