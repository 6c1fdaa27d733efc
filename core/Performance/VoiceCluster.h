#pragma once

#include "Engine/Voice.h"
#include "MIDI/MidiMessage.h"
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
};

/** The voices that one note started; the voice pool owns a fixed set of
    clusters and hands them to the voice allocators, which handle them as
    units. Used on the engine's note path only; allocates nothing. */
class VoiceCluster
{
public:
    static constexpr int numHoldingLinks = 6;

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

    /** In the voice pool's usage lists. */
    ListLink<VoiceCluster> usageLink;
    /** One link per holding-state list of the allocator. */
    std::array<ListLink<VoiceCluster>, numHoldingLinks> holdingLinks;
    static ListLink<VoiceCluster>& usageLinkOf(VoiceCluster& cluster) { return cluster.usageLink; }

private:
    Context& context;
    const int32_t index;
    VoiceClusterOwner* owner = nullptr;
    LinkedList<Voice> voices{&Voice::clusterLinkOf};
};

} // namespace Calypter
