/*
 * Sets an allocator up, does its work for each block and takes its notes away again. Attaching
 * track data builds one set of voice lists per patch; clusters must be freed before those lists
 * are thrown away. In each block, due events go from the delayed ring to handleMidiMessage or
 * startNote, and voices whose delay has run out go to the pool to be started. The cutting and
 * freeing methods act through the pool, whose notifications then unlink voices and clusters and
 * lower voiceCount and the band counts. A cluster passes on its owed note-offs with keepKeyUp
 * before it leaves the holding and key lists.
 */
#include "Performance/Voices/TimbreVoiceAllocator.h"

#include "Context/Context.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/VoiceAllocatorTable.h"
#include "Performance/Voices/VoiceProvider.h"
#include "Performance/Voices/VoiceResources.h"
#include "SubRate/Midi/MidiNotes.h"

#include <algorithm>
#include <memory>

namespace Calypter
{

TimbreVoiceAllocator::PatchVoiceLists::PatchVoiceLists() = default;

// The delayed-event ring gets its full size here, so queueing an event later only fills a slot and
// allocates nothing. Without an allocator table in the context the allocator is simply not
// registered.
TimbreVoiceAllocator::TimbreVoiceAllocator(Context& owner)
    : context(owner), voiceParts(owner.get<VoiceResources>()), programParts(owner.get<ProgramResources>()),
      delayedEvents(delayedEventCapacity)
{
    if (VoiceAllocatorTable* table = voiceParts.voiceAllocatorTable)
        table->add(*this);
}

TimbreVoiceAllocator::~TimbreVoiceAllocator()
{
    if (VoiceAllocatorTable* table = voiceParts.voiceAllocatorTable)
        table->remove(*this);
    if (voiceParts.voiceProvider != nullptr)
        freeAllClusters();
    // The program may already sound through another allocator, so its voice control is cleared
    // only while it still points here.
    if (Program* owner = program(); owner != nullptr && owner->getVoiceControl() == this)
        owner->setVoiceControl(nullptr);
    // Events still waiting hold note records in their plans; these go back one by one, as freeing
    // the clusters does not reach them.
    for (int32_t i = 0; i < numDelayedEvents; ++i)
        giveBackRecords(eventAt(i).plan);
}

// --- Set-up ---------------------------------------------------------------------------------

VoiceProvider& TimbreVoiceAllocator::pool() const
{
    return *voiceParts.voiceProvider;
}

Program* TimbreVoiceAllocator::program() const
{
    return trackData != nullptr ? trackData->getProgram() : nullptr;
}

int32_t& TimbreVoiceAllocator::pendingPlannedNotes() const
{
    // The count lives in the allocator table, so allocators registered there share it. The table
    // must exist here, while the constructor and destructor accept a null one.
    return voiceParts.voiceAllocatorTable->pendingPlannedNotes;
}

void TimbreVoiceAllocator::attachTrackData(SoundingInstrumentTrackData& data)
{
    trackData = &data;
    rebuildPatchLists();
    if (Program* owner = program())
        owner->setVoiceControl(this);
}

void TimbreVoiceAllocator::detachTrackData()
{
    // Clusters go first because freeing a voice unlinks it from the patch lists, which are cleared
    // next.
    if (voiceParts.voiceProvider != nullptr)
        freeAllClusters();
    patchLists.clear();
    if (Program* owner = program(); owner != nullptr && owner->getVoiceControl() == this)
        owner->setVoiceControl(nullptr);
    // Cleared last: program() reads trackData, so an earlier reset would leave the program's voice
    // control pointing at this allocator.
    trackData = nullptr;
}

// The old lists are destroyed at the start, so their voices must be gone by then; patchListChanged
// frees all clusters before it calls this.
void TimbreVoiceAllocator::rebuildPatchLists()
{
    patchLists.clear();
    Program* owner = program();
    int channels = 1;
    if (owner != nullptr)
        for (int i = 0; i < owner->getNumPatches(); ++i)
        {
            ProgramPatchBase& patch = owner->getPatch(i);
            // The timbre index is the position in patchLists, which is what quickReleaseTimbre
            // takes as its argument.
            patch.setTimbreIndex(i);
            auto lists = std::make_unique<PatchVoiceLists>();
            // A patch that reports no channels still gets one channel list. Patches with 0 and 3
            // channels get 1 and 3 lists, and channels ends at 3.
            const int count = std::max(patch.getNumChannels(), 1);
            for (int c = 0; c < count; ++c)
                lists->channels.push_back(
                    std::make_unique<LinkedListGroup<Voice, numKeys, int>>(&Voice::channelNoteLinkOf));
            channels = std::max(channels, count);
            patchLists.push_back(std::move(lists));
        }
    if (static_cast<int>(channelTables.size()) > channels)
        channelTables.erase(channelTables.begin() + channels);
    while (static_cast<int>(channelTables.size()) < channels)
        channelTables.push_back(std::make_unique<ChannelTable>());
}

void TimbreVoiceAllocator::setActive()
{
    active = true;
    // The countdown starts from the present block. Otherwise an allocator idle from block 100 to
    // 5000 would take 4900 blocks off its first delays at once.
    lastCountdownTime = context.getBlockCounter();
}

// Waiting events stay in the ring; dropDelayedEvents is a separate step. While inactive,
// processDelayedEvents and processCountdownVoices return at once.
void TimbreVoiceAllocator::deactivate()
{
    freeAllClusters();
    active = false;
}

void TimbreVoiceAllocator::dropDelayedEvents()
{
    while (numDelayedEvents > 0)
    {
        DelayedEvent& event = eventAt(0);
        firstEvent = (firstEvent + 1) % delayedEventCapacity;
        --numDelayedEvents;
        if (event.noteOn)
        {
            // Note-ons, raw or planned, are in the shared count, so each one that leaves the ring
            // takes one off, never below 0.
            int32_t& pending = pendingPlannedNotes();
            pending = pending > 0 ? pending - 1 : 0;
        }
        // A raw event carries just its message; a planned note also has a reservation and records
        // to give back.
        if (!event.raw)
            cancelPlan(event.plan);
    }
}

// While this is true, processDelayedEvents leaves the ring as it is, so the notes wait and keep
// their order. Without track data nothing is blocked.
bool TimbreVoiceAllocator::isBlocked() const
{
    return trackData != nullptr && (trackData->getActivationState() == 1 || trackData->isSoundTransitionPending());
}

bool TimbreVoiceAllocator::isMonoMode() const
{
    const Program* owner = program();
    return owner != nullptr && owner->isMono();
}

// --- Cutting notes ---------------------------------------------------------------------------

void TimbreVoiceAllocator::cutVoices(VoiceProvider& voices, LinkedList<Voice>& list)
{
    for (Voice* voice = list.head(); voice != nullptr;)
    {
        // The next voice is read first, because both branches below can take this one off the
        // list.
        Voice* next = list.next(*voice);
        // States up to stateQueuedAndReleased have not started, so the voice is freed at once.
        // From there to stateReleasing it sounds: it is cut and unlisted, but stays in voiceCount
        // until voiceFreed. Later states are left alone.
        if (voice->getState() <= Voice::stateQueuedAndReleased)
            voices.releaseVoice(*voice);
        else if (voice->getState() <= Voice::stateReleasing)
        {
            voice->cut();
            unlistVoice(*voice);
        }
        voice = next;
    }
}

void TimbreVoiceAllocator::damp(VoiceCluster& cluster)
{
    VoiceProvider& voices = pool();
    // Must come before the cut: the cluster still has to be on its key for its owed note-offs to
    // pass to the next newer cluster.
    keepKeyUp(cluster);
    cutVoices(voices, cluster.getVoices());
    // If no voice had started, the cut can free the whole cluster, and a free cluster must not be
    // filed as Damped.
    if (!voices.isClusterFree(cluster))
    {
        setHolding(cluster, Damped);
        unfile(cluster);
    }
}

void TimbreVoiceAllocator::dampList(ClusterHoldingState state)
{
    LinkedList<VoiceCluster>& list = holding[state];
    while (VoiceCluster* cluster = list.head())
    {
        damp(*cluster);
        // Guarantees progress: a cluster that damp left at the head would otherwise be taken again
        // without end.
        if (list.head() == cluster)
            setHolding(*cluster, Damped);
    }
}

void TimbreVoiceAllocator::reduceNotes(int32_t count)
{
    // Notes whose key is up go before held ones. With one Released and two KeyDown clusters, a
    // count of 2 damps the released one, then the KeyDown list's head.
    static constexpr ClusterHoldingState order[] = {Released, ReleasedHeld, DamperHeld, SostenutoHeld, KeyDown};
    for (int32_t i = 0; i < count; ++i)
    {
        VoiceCluster* oldest = nullptr;
        for (ClusterHoldingState state : order)
            if ((oldest = holding[state].head()) != nullptr)
                break;
        if (oldest == nullptr)
            return;
        damp(*oldest);
        if (holding.indexOf(*oldest) != Damped && !pool().isClusterFree(*oldest))
            setHolding(*oldest, Damped);
    }
}

// Damped clusters are left out: three KeyDown, one DamperHeld and two Damped clusters give 4.
int32_t TimbreVoiceAllocator::getNumSoundingClusters() const
{
    int32_t count = 0;
    for (int state = KeyDown; state < numSoundingStates; ++state)
        count += holding[static_cast<ClusterHoldingState>(state)].size();
    return count;
}

// --- Whole track -----------------------------------------------------------------------------

void TimbreVoiceAllocator::killAllVoices()
{
    // Works by voice and not by cluster. Unlike in cutVoices, a cut voice is not unlisted here,
    // and clusters are not moved to Damped.
    VoiceProvider& voices = pool();
    for (auto& lists : patchLists)
        for (Voice* voice = lists->all.head(); voice != nullptr;)
        {
            Voice* next = lists->all.next(*voice);
            if (voice->getState() <= Voice::stateQueuedAndReleased)
                voices.releaseVoice(*voice);
            else if (voice->getState() <= Voice::stateReleasing)
                voice->cut();
            voice = next;
        }
}

int32_t TimbreVoiceAllocator::getReleasedVoiceCount() const
{
    int32_t count = 0;
    for (const auto& lists : patchLists)
        for (Voice* voice = lists->all.head(); voice != nullptr; voice = lists->all.next(*voice))
        {
            const int32_t state = voice->getState();
            // A voice released before it started counts too, although its state lies below
            // stateSounding.
            if (state == Voice::stateQueuedAndReleased || state >= Voice::stateReleasing)
                ++count;
        }
    return count;
}

void TimbreVoiceAllocator::quickReleaseTimbre(int32_t timbreIndex)
{
    if (timbreIndex < 0 || timbreIndex >= static_cast<int32_t>(patchLists.size()))
        return;
    VoiceProvider& voices = pool();
    PatchVoiceLists& lists = *patchLists[static_cast<size_t>(timbreIndex)];
    for (Voice* voice = lists.all.head(); voice != nullptr;)
    {
        Voice* next = lists.all.next(*voice);
        if (voice->getState() <= Voice::stateQueuedAndReleased)
            voices.releaseVoice(*voice);
        else if (voice->getState() <= Voice::stateReleasing)
            voice->cut();
        voice = next;
    }
}

void TimbreVoiceAllocator::patchListChanged()
{
    if (voiceParts.voiceProvider != nullptr)
        freeAllClusters();
    rebuildPatchLists();
}

void TimbreVoiceAllocator::clearProgramVoices()
{
    // quickReleaseTimbre uses the pool without a check, so a missing provider has to be caught
    // here.
    if (voiceParts.voiceProvider == nullptr)
        return;
    for (int32_t i = 0; i < static_cast<int32_t>(patchLists.size()); ++i)
        quickReleaseTimbre(i);
}

void TimbreVoiceAllocator::resetVoices()
{
    killAllVoices();
    updatePedalStates();
}

void TimbreVoiceAllocator::freeAllClusters()
{
    VoiceProvider& voices = pool();
    for (int state = KeyDown; state < numHoldingStates; ++state)
        while (VoiceCluster* cluster = holding[static_cast<ClusterHoldingState>(state)].head())
        {
            // When the pool refuses the release, the cluster is unlinked by hand; otherwise it
            // would stay at the head and the loop would not end.
            if (!voices.releaseCluster(*cluster))
                clusterGone(*cluster);
        }
    while (VoiceCluster* cluster = finishedClusters.head())
    {
        if (!voices.releaseCluster(*cluster))
            finishedClusters.remove(*cluster);
    }
    // Comes last, since clusters leaving above can hand owed note-offs to their keys, where they
    // would swallow key-ups of later notes.
    forgetKeyUps();
}

void TimbreVoiceAllocator::stealAllClusters(StealRequest& request)
{
    VoiceProvider& voices = pool();
    for (int state = KeyDown; state < numHoldingStates; ++state)
    {
        LinkedList<VoiceCluster>& list = holding[static_cast<ClusterHoldingState>(state)];
        for (VoiceCluster* cluster = list.head(); cluster != nullptr;)
        {
            // Stealing can move the cluster to finishedClusters through clusterStolen, so its
            // successor is read first. One that stays put is passed over, not tried again.
            VoiceCluster* next = list.next(*cluster);
            voices.stealCluster(request, *cluster);
            cluster = next;
        }
    }
}

Voice* TimbreVoiceAllocator::findSoundingVoice(ProgramPatchBase& patch, bool playingOnly)
{
    PatchVoiceLists* lists = listsOf(patch);
    if (lists == nullptr)
        return nullptr;
    for (Voice* voice = lists->all.head(); voice != nullptr; voice = lists->all.next(*voice))
    {
        if (playingOnly ? voice->getState() == Voice::stateSounding
                        : voice->getState() >= Voice::stateSounding && !patch.isVoiceQuiet(*voice))
            return voice;
    }
    return nullptr;
}

// --- Per block ---------------------------------------------------------------------------------

int32_t TimbreVoiceAllocator::processDelayedEvents()
{
    if (!active || isBlocked())
        return 0;
    const uint32_t now = context.getBlockCounter();
    int32_t processed = 0;
    while (numDelayedEvents > 0)
    {
        // The signed difference stays right when the block counter wraps: time 4294967290 and now
        // 5 give -11, which is due. Only the front event is tested, so one that must wait holds
        // back those behind it.
        if (static_cast<int32_t>(eventAt(0).time - now) >= 0 || pool().isStartDeadlinePassed())
            break;
        // The event leaves the ring before it is handled: handling may queue new ones.
        currentEvent = eventAt(0);
        DelayedEvent& event = currentEvent;
        firstEvent = (firstEvent + 1) % delayedEventCapacity;
        --numDelayedEvents;
        if (event.noteOn)
        {
            int32_t& pending = pendingPlannedNotes();
            pending = pending > 0 ? pending - 1 : 0;
        }
        // Cancelled events are counted as well, though no note starts for them.
        ++processed;
        if (event.cancelled)
        {
            if (!event.raw)
                cancelPlan(event.plan);
            continue;
        }
        if (event.raw)
        {
            const MidiMessage message = event.plan.message;
            handleMidiMessage(now, message, true);
        }
        else
        {
            scratchPlan = event.plan;
            startNote(scratchPlan);
        }
    }
    return processed;
}

void TimbreVoiceAllocator::processCountdownVoices()
{
    if (!active)
        return;
    const uint32_t now = context.getBlockCounter();
    const int32_t elapsed = static_cast<int32_t>(now - lastCountdownTime);
    lastCountdownTime = now;
    VoiceProvider& voices = pool();
    for (Voice* voice = countdownVoices.head(); voice != nullptr;)
    {
        Voice* next = countdownVoices.next(*voice);
        const ProgramPatchBase* patch = voice->getPatch();
        // consumeDelay runs first, so the delay goes on counting while the patch cannot start
        // voices. Such a voice stays listed and is asked again in the next block.
        if (voice->consumeDelay(elapsed)
            && (patch == nullptr || (patch->getState() != 1 && !patch->isSoundTransitionPending())))
        {
            countdownVoices.remove(*voice);
            voices.queueVoiceStart(*voice);
        }
        voice = next;
    }
}

// --- Pool notifications -------------------------------------------------------------------------

void TimbreVoiceAllocator::recomputeLowestNote()
{
    // With no sounding cluster the result stays at MidiNote::highest; clusters on 60, 48 and 52
    // give 48.
    lowestNote = MidiNote::highest;
    for (int state = KeyDown; state < numSoundingStates; ++state)
    {
        LinkedList<VoiceCluster>& list = holding[static_cast<ClusterHoldingState>(state)];
        for (VoiceCluster* cluster = list.head(); cluster != nullptr; cluster = list.next(*cluster))
            lowestNote = std::min(lowestNote, cluster->getNote());
    }
}

void TimbreVoiceAllocator::clusterGone(VoiceCluster& cluster)
{
    keepKeyUp(cluster);
    holding.remove(cluster);
    unfile(cluster);
    finishedClusters.remove(cluster);
}

void TimbreVoiceAllocator::clusterFinished(VoiceCluster& cluster)
{
    // Read before clusterGone empties the lists. It keeps a cluster this allocator no longer lists
    // from lowering the band count a second time.
    const bool wasListed = holding.indexOf(cluster) >= 0 || finishedClusters.contains(cluster);
    clusterGone(cluster);
    if (wasListed && !cluster.duplicate)
    {
        countBand(cluster.getNote(), -1);
        if (cluster.getNote() == lowestNote)
            recomputeLowestNote();
    }
    if (voiceCount == 0 && trackData != nullptr)
        trackData->lastVoiceEnded();
}

void TimbreVoiceAllocator::voiceFreed(VoiceCluster&, Voice& voice)
{
    unlistVoice(voice);
    countdownVoices.remove(voice);
    voiceCount = voiceCount > 0 ? voiceCount - 1 : 0;
}

// voiceCount is untouched, unlike in voiceFreed: a stolen voice still counts until the pool
// reports it freed.
void TimbreVoiceAllocator::voiceStolen(VoiceCluster&, Voice& voice)
{
    unlistVoice(voice);
    countdownVoices.remove(voice);
}

void TimbreVoiceAllocator::clusterStolen(VoiceCluster& cluster)
{
    keepKeyUp(cluster);
    holding.remove(cluster);
    unfile(cluster);
    // The cluster leaves the holding lists but stays known here, so clusterFinished still takes it
    // out of the band counts and freeAllClusters can still reach it.
    finishedClusters.append(cluster);
    if (voiceCount == 0 && trackData != nullptr)
        trackData->lastVoiceEnded();
}

int TimbreVoiceAllocator::getHoldingState(const VoiceCluster& cluster) const
{
    // The list index is the ClusterHoldingState value, so a DamperHeld cluster gives 2; one in no
    // holding list, such as a stolen one, gives a negative number.
    return holding.indexOf(const_cast<VoiceCluster&>(cluster));
}

float TimbreVoiceAllocator::getTrackLevelFactor() const
{
    return trackData != nullptr ? trackData->getLevelFactor() : 1.0f;
}

bool TimbreVoiceAllocator::hasStealingPriority() const
{
    const Program* owner = program();
    return owner != nullptr && owner->getVoiceAssignment().stealingPriority;
}

bool TimbreVoiceAllocator::holdsLowestNote(const VoiceCluster& cluster) const
{
    // With two sounding clusters on note 40 and lowestNote 40, both get false, since the note
    // survives the loss of either. Damped clusters do not count as a double.
    const int note = cluster.getNote();
    if (note != lowestNote)
        return false;
    // Another sounding cluster on the note doubles it.
    const LinkedList<VoiceCluster>& onNote = byNote[note];
    for (VoiceCluster* other = onNote.head(); other != nullptr; other = onNote.next(*other))
        if (other != &cluster && holding.indexOf(*other) >= 0 && holding.indexOf(*other) < numSoundingStates)
            return false;
    return true;
}

} // namespace Calypter
