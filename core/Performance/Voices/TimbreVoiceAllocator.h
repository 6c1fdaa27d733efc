#pragma once

#include "Performance/Notes/NotePlan.h"
#include "Performance/Programs/ProgramResources.h"
#include "Performance/Programs/ProgramVoiceControl.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Voices/VoiceCluster.h"
#include "Performance/Voices/VoiceResources.h"
#include "SubRate/Midi/MidiNotes.h"
#include "SubRate/Midi/MidiStatus.h"
#include "Utility/LinkedListGroup.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

namespace Calypter
{

class Context;
class MidiMessage;
class Program;
class ProgramPatchBase;
class SoundingInstrumentTrackData;
class VoiceProvider;
struct StealRequest;

/** Turns the MIDI notes of one sounding instrument track into voice
    clusters: one cluster per sounding note, held by the key, the sostenuto
    pedal, the damper pedal or the program's Hold; poly or mono assignment,
    the note limit, exclusive groups and the per-key limit; notes that must
    wait for resources wait in a ring of delayed events.

    Every operation runs on the engine's block thread (MIDI handling and the
    block's control work) and allocates nothing; construction, attaching and
    destruction run while no block uses the allocator (the context's
    allocator table changes through the synchronous change channel). Voices,
    vectors and clusters come from the context's VoiceProvider.

    The bodies: TimbreVoiceAllocator.cpp handles the MIDI, starts notes and
    retriggers clusters; TimbreVoiceAllocatorBookkeeping.cpp holds the set-up,
    the block's work, cutting, the whole-track operations and the pool's
    notifications. */
class TimbreVoiceAllocator : public VoiceClusterOwner, public ProgramVoiceControl
{
public:
    enum ClusterHoldingState
    {
        KeyDown = 0,
        SostenutoHeld = 1,
        DamperHeld = 2,
        ReleasedHeld = 3,
        Released = 4,
        Damped = 5
    };
    static constexpr int numHoldingStates = 6;
    static constexpr int numKeys = MidiNote::count;
    /** Delayed events an allocator can hold. */
    static constexpr int delayedEventCapacity = 512;

    /** A note message that waits: raw (an incoming message, handled again)
        or a planned note-on (started from its plan). */
    struct DelayedEvent
    {
        uint32_t time = 0;
        bool raw = false;
        bool noteOn = false;
        /** A note-off for this note-on is queued behind it. */
        bool offPending = false;
        /** Its note-off could not be queued: the note is dropped. */
        bool cancelled = false;
        /** The message, legato flags and (planned notes) the voices. */
        NotePlan plan;
    };

    /** The voices of one patch: all of them, by channel and note, by
        exclusive group (1-127). */
    struct PatchVoiceLists
    {
        PatchVoiceLists();
        LinkedList<Voice> all{&Voice::patchLinkOf};
        std::vector<std::unique_ptr<LinkedListGroup<Voice, numKeys, int>>> channels;
        LinkedListGroup<Voice, numKeys, int> groups{&Voice::groupLinkOf};
    };

    /** Registers with the context's allocator table. */
    explicit TimbreVoiceAllocator(Context& context);
    /** Leaves the table and hands every cluster back. */
    ~TimbreVoiceAllocator() override;
    TimbreVoiceAllocator(const TimbreVoiceAllocator&) = delete;
    TimbreVoiceAllocator& operator=(const TimbreVoiceAllocator&) = delete;

    /** Binds the track data; builds the patch lists and channel tables of its
        program, which sounds through this allocator from then on. */
    void attachTrackData(SoundingInstrumentTrackData& trackData);
    void detachTrackData();
    /** Rebuilds the lists after the program's patches changed (no block
        running); each patch's timbre index is its list's. */
    void rebuildPatchLists();
    SoundingInstrumentTrackData* getTrackData() const { return trackData; }

    void setActive();
    /** Frees every cluster, then stops the per-block work. */
    void deactivate();
    /** Drops every waiting event; a planned note gives back its reservation
        and its note records. */
    void dropDelayedEvents();
    bool isActive() const { return active; }

    /** Every channel message of the track (after the track data updated its state). */
    void handleMidiMessage(uint32_t time, const MidiMessage& message, bool fromQueue = false);
    void noteOn(uint32_t time, const MidiMessage& message, bool legatoReturn);
    void noteOff(uint32_t time, const MidiMessage& message);
    /** Re-reads both pedals from the track data. */
    void updatePedalStates();

    /** Once per block: the waiting events whose time has come, within the
        block's deadline; returns how many were handled. */
    int32_t processDelayedEvents();
    /** Once per block: voices whose countdown ran out are queued for start. */
    void processCountdownVoices();

    /** All sound off: voices not yet sounding are freed, sounding ones damped. */
    void killAllVoices();
    /** Every cluster still held (by its key, a pedal or Hold) is released as
        if its key and both pedals were up. */
    void releaseAllVoices();
    void resetVoices();
    /** Hands every cluster back to the pool. */
    void freeAllClusters();
    /** The voices of patch list timbreIndex: not yet sounding freed, sounding ones cut. */
    void quickReleaseTimbre(int32_t timbreIndex) override;
    /** freeAllClusters. */
    void stopProgramVoices() override { freeAllClusters(); }
    /** freeAllClusters, then rebuildPatchLists. */
    void patchListChanged() override;
    /** quickReleaseTimbre for every patch list. */
    void clearProgramVoices() override;
    /** Steals every cluster for a request (a sound transition gives up its sound). */
    void stealAllClusters(StealRequest& request);
    /** The newest voice of the patch in state 3 (playingOnly) or in state 3
        or later and not quiet; null when none. */
    Voice* findSoundingVoice(ProgramPatchBase& patch, bool playingOnly);

    // --- Mono assignment and retrigger ---------------------------------------------
    bool isMonoMode() const;
    /** True when a mono note-on must be ignored. */
    bool monoFilter(int note) const;
    /** True when the note was absorbed by an existing cluster. */
    bool monoRetrigger(NotePlan& plan);
    bool polyRetrigger(NotePlan& plan);
    /** Moves a cluster and its voices to new notes (VoiceCluster::noChannel: none). */
    void retrigger(VoiceCluster& cluster, int channel, int low, int high, int velocity, bool legato, bool legatoReturn);
    /** A cluster of this allocator being stolen for a note of this allocator
        is retriggered to that note instead; true when it was. */
    bool legatoTakeover(VoiceCluster& cluster, const StealRequest& request);
    /** The cluster's unison snapshot equals the program's. */
    bool snapshotMatches(const VoiceCluster& cluster) const;

    // --- Pool notifications and what the steal score reads ----------------------
    void clusterFinished(VoiceCluster& cluster) override;
    void voiceFreed(VoiceCluster& cluster, Voice& voice) override;
    void voiceStolen(VoiceCluster& cluster, Voice& voice) override;
    void clusterStolen(VoiceCluster& cluster) override;
    int getHoldingState(const VoiceCluster& cluster) const override;
    float getTrackLevelFactor() const override;
    const int32_t* getBandCounts() const override { return bandCounts.data(); }
    bool hasStealingPriority() const override;
    bool holdsLowestNote(const VoiceCluster& cluster) const override;

    // --- State ------------------------------------------------------------------------
    LinkedList<VoiceCluster>& getClusters(ClusterHoldingState state) { return holding[state]; }
    int32_t getNumSoundingClusters() const;
    int32_t getVoiceCount() const { return voiceCount; }
    /** The voices of the allocator that were released (their key went up or
        they were cut) and still sound. */
    int32_t getReleasedVoiceCount() const;
    int getLowestNote() const { return lowestNote; }
    bool wasNoteAccepted() const { return noteAccepted; }
    void clearNoteAccepted() { noteAccepted = false; }
    int32_t getNumDelayedEvents() const { return numDelayedEvents; }
    /** The notes on note that a note-off would still end: key-down clusters
        (not duplicates) on any channel and planned note-ons that wait
        without their note-off. */
    int32_t countKeyDownNotes(int note) const;
    bool isDamperDown() const { return damperDown; }
    bool isSostenutoDown() const { return sostenutoDown; }
    /** The clusters on a note, oldest first. */
    LinkedList<VoiceCluster>& getClustersOnNote(int note) { return byNote[MidiData::bitsOf(note)]; }

private:
    struct ChannelTable
    {
        LinkedListGroup<VoiceCluster, numKeys, int> byKeyLow{&VoiceCluster::ownerLinkOf<VoiceCluster::keyLowLink>};
        LinkedListGroup<VoiceCluster, numKeys, int> byKeyHigh{&VoiceCluster::ownerLinkOf<VoiceCluster::keyHighLink>};
        /** By key: note-offs owed to notes that went before their key-up
            and that are newer than every key-down cluster of the key. */
        std::array<uint16_t, numKeys> owedKeyUps{};
    };

    /** The holding states from KeyDown to Released: those of a sounding cluster. */
    static constexpr int numSoundingStates = 5;

    VoiceProvider& pool() const;
    Program* program() const;
    bool isBlocked() const;
    int32_t& pendingPlannedNotes() const;

    /** What startNote's steps share of the note it starts. */
    struct NoteStart
    {
        NotePlan& plan;
        VoiceProvider& voices;
        VoiceCluster& cluster;
        int channel;
        int note;
        int velocity;
        /** Every voice started so far is of a patch that retriggers polyphonically. */
        bool allRetrigger;
    };

    void startNote(NotePlan& plan);
    /** Mono: every sounding cluster damped; else the oldest notes over the
        program's note limit reduced, one place left for the new note. */
    [[gnu::always_inline]] inline void limitNotes(const Program& owner);
    /** One patch's entry of the note: same-note rule, exclusive group, voices. */
    [[gnu::always_inline]] inline void startEntry(NoteStart& start, const Program& owner, PatchEntry& entry);
    /** The entry's records back and its reservation cancelled. */
    [[gnu::always_inline]] inline void dropEntry(VoiceProvider& voices, PatchEntry& entry);
    /** The patch's voices already on the note, by its same-note rule: false
        when the patch adds no voice (skipSameNote); dampSameNote, or
        dampSameNoteOnSingleTrigger in a single-trigger program, frees or
        cuts them. */
    [[gnu::always_inline]] inline bool clearSameNote(NoteStart& start, const Program& owner,
                                                     const ProgramPatchBase& patch, PatchVoiceLists& lists);
    /** When a member of the exclusive group plays another note: every
        member freed, or cut while it sounds. */
    [[gnu::always_inline]] inline void cutExclusiveGroup(VoiceProvider& voices, LinkedList<Voice>& members, int note);
    /** Voices for the entry's records from the pool, started and listed. */
    [[gnu::always_inline]] inline void startEntryVoices(NoteStart& start, PatchEntry& entry,
                                                        const ProgramPatchBase& patch, PatchVoiceLists& lists,
                                                        int group);
    /** The voice started from its record: queued at once, or counted down after its delay. */
    [[gnu::always_inline]] inline void beginVoice(VoiceProvider& voices, Voice& voice, VoiceNoteRecord& record,
                                                  bool legato);
    /** The voice into the note's cluster, or into a cluster of its own note
        when its record asks; gives that note. */
    [[gnu::always_inline]] inline int clusterVoice(NoteStart& start, Voice& voice, const VoiceNoteRecord& record);
    void releaseKey(VoiceCluster& cluster, int velocity);
    /** Poly: a key-down cluster leaves its key without a key-up; the
        note-off its note still waits for (and those it owed) go to the next
        newer cluster of its key, or to the key, so that each note-off ends
        the note-on it belongs to. */
    void keepKeyUp(VoiceCluster& cluster);
    /** Forgets every owed note-off (the keys' notes were all released). */
    void forgetKeyUps();
    void release(VoiceCluster& cluster, int velocity);
    /** Frees the list's voices that have not started and cuts the sounding
        ones (which leave the allocator's lists). */
    void cutVoices(VoiceProvider& voices, LinkedList<Voice>& list);
    void damp(VoiceCluster& cluster);
    void dampList(ClusterHoldingState state);
    void reduceNotes(int32_t count);
    void setDamper(bool down);
    void setSostenuto(bool down);
    void setHolding(VoiceCluster& cluster, ClusterHoldingState state);
    /** Off the key lists of its channel table. */
    void unfileKeys(VoiceCluster& cluster);
    /** Off the key and note lists. */
    void unfile(VoiceCluster& cluster);
    void fileCluster(VoiceCluster& cluster, int channel, int low, int high);
    /** Off the patch, channel/note and group lists. */
    void unlistVoice(Voice& voice);
    PatchVoiceLists* listsOf(const ProgramPatchBase& patch) const;
    LinkedList<Voice>* sameNoteList(PatchVoiceLists& lists, int channel, int note) const;
    /** The same-key limit on a note's clusters of one kind (duplicate or not). */
    void applyKeyLimit(int note, bool duplicates, int velocity);
    void countBand(int note, int delta);
    void recomputeLowestNote();
    void clusterGone(VoiceCluster& cluster);
    void giveBackEntry(PatchEntry& entry);
    void giveBackRecords(NotePlan& plan);
    void cancelPlan(NotePlan& plan);
    bool queueEvent(uint32_t time, const NotePlan* plan, const MidiMessage& message, bool raw, bool noteOn);
    DelayedEvent& eventAt(int32_t index) { return delayedEvents[static_cast<size_t>((firstEvent + index) % delayedEventCapacity)]; }
    VoiceCluster* weakestOf(LinkedList<VoiceCluster>& list, int limit, bool duplicates, int& found);

    Context& context;
    // Taken once: the audio side looks no role up per block or voice.
    const VoiceResources& voiceParts;
    const ProgramResources& programParts;
    SoundingInstrumentTrackData* trackData = nullptr;
    bool active = false;
    LinkedListGroup<VoiceCluster, numHoldingStates, ClusterHoldingState> holding{
        &VoiceCluster::ownerLinkOf<VoiceCluster::holdingLink>};
    std::vector<std::unique_ptr<ChannelTable>> channelTables;
    LinkedListGroup<VoiceCluster, numKeys, int> byNote{&VoiceCluster::ownerLinkOf<VoiceCluster::noteLink>};
    LinkedList<VoiceCluster> finishedClusters{&VoiceCluster::ownerLinkOf<VoiceCluster::finishedLink>};
    std::vector<std::unique_ptr<PatchVoiceLists>> patchLists;
    LinkedList<Voice> countdownVoices{&Voice::countdownLinkOf};
    uint32_t lastCountdownTime = 0;
    int64_t phraseStartMs = 0;
    std::bitset<numKeys> sostenutoNotes;
    std::vector<DelayedEvent> delayedEvents;
    int32_t firstEvent = 0;
    int32_t numDelayedEvents = 0;
    bool damperDown = false;
    bool sostenutoDown = false;
    bool noteAccepted = false;
    int32_t voiceCount = 0;
    int lowestNote = MidiNote::highest;
    std::array<int32_t, 18> bandCounts{};
    std::array<Voice*, 128> voiceScratch{};
    NotePlan scratchPlan;
    DelayedEvent currentEvent;
};

} // namespace Calypter
