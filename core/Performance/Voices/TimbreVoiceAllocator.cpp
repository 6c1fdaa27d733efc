/*
 * Turns note and pedal messages into voice clusters and moves each cluster from key-down through
 * the pedal-held and released states. A note-on first tries to reuse a sounding cluster; failing
 * that, it builds a plan, asks the pool for voices, and then starts at once or waits in a ring of
 * delayed events. Note-offs find clusters through per-channel key lists and settle key-ups owed by
 * notes that ended early. The track data has to hold the current keys and controller values before
 * a message is handled.
 */
#include "Performance/Voices/TimbreVoiceAllocator.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Performance/Notes/ChannelValuesBase.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/StealRequest.h"
#include "Performance/Voices/VoiceProvider.h"
#include "SubRate/Midi/MidiControllers.h"
#include "SubRate/Midi/MidiNotes.h"
#include "SubRate/Midi/MidiStatus.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace Calypter
{
namespace
{
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// --- MIDI -------------------------------------------------------------------------------------

bool TimbreVoiceAllocator::queueEvent(uint32_t time, const NotePlan* plan, const MidiMessage& message, bool raw,
                                      bool noteOn)
{
    if (numDelayedEvents >= delayedEventCapacity)
        return false;
    DelayedEvent& event = eventAt(numDelayedEvents);
    if (plan != nullptr)
        event.plan = *plan;
    else
        event.plan.clear();
    event.plan.message = message;
    event.time = time;
    event.raw = raw;
    event.noteOn = noteOn;
    event.offPending = false;
    event.cancelled = false;
    ++numDelayedEvents;
    // Raw note-ons count too. While the count is not 0, noteOn queues even a note that got its
    // voices, which keeps notes in order.
    if (noteOn)
        ++pendingPlannedNotes();
    return true;
}

// Blocked note messages are queued raw, while controllers are handled even then. Pedals are read
// from the track data rather than from the message, so the new value must be stored there before
// this call.
void TimbreVoiceAllocator::handleMidiMessage(uint32_t /*time*/, const MidiMessage& message, bool /*fromQueue*/)
{
    if (message.getSize() < 1 || trackData == nullptr)
        return;
    const uint32_t now = context.getBlockCounter();
    const bool noteOnMessage = message.isNoteOn();
    const bool noteOffMessage = message.isNoteOff();
    if (isBlocked() && (noteOnMessage || noteOffMessage))
    {
        // A note-on that finds no room is dropped; a note-off that finds none
        // cancels its waiting note-on, so that no note hangs.
        if (!queueEvent(now, nullptr, message, true, noteOnMessage) && noteOffMessage)
            for (int32_t i = numDelayedEvents - 1; i >= 0; --i)
            {
                // Newest first: when a key was struck twice, the later strike is the one
                // cancelled.
                DelayedEvent& event = eventAt(i);
                if (event.noteOn && !event.cancelled && event.plan.message.noteNumber() == message.noteNumber()
                    && event.plan.message.channel() == message.channel())
                {
                    event.cancelled = true;
                    break;
                }
            }
        return;
    }
    if (message.isController())
    {
        if (message.isController(MidiController::sustain))
            setDamper(trackData->getController64() >= ChannelValuesBase::damperDownValue);
        else if (message.isController(MidiController::sostenuto))
            setSostenuto(trackData->getController66() >= MidiController::switchOnValue);
        return;
    }
    const int channel = message.channel();
    if (channel >= static_cast<int>(channelTables.size()))
        return;
    if (noteOnMessage)
    {
        if (!monoFilter(message.noteNumber()))
            noteOn(now, message, false);
    }
    else if (noteOffMessage)
        noteOff(now, message);
}

void TimbreVoiceAllocator::noteOn(uint32_t /*time*/, const MidiMessage& message, bool legatoReturn)
{
    Program* owner = program();
    NoteRecordPool* records = programParts.noteRecordPool;
    if (owner == nullptr || records == nullptr)
        return;
    NotePlan& plan = scratchPlan;
    plan.clear();
    plan.time = context.getBlockCounter();
    plan.message = message;
    plan.legatoReturn = legatoReturn;

    const bool mono = owner->isMono();
    const bool keyDown = !holding[KeyDown].empty();
    // In mono a key held down is enough. In poly the phrase clock starts with the first key: a
    // chord note 20 ms later is not legato, one 45 ms later is.
    if (mono)
        plan.legato = keyDown;
    else if (!keyDown)
    {
        phraseStartMs = nowMs();
        plan.legato = false;
    }
    else
        plan.legato = nowMs() - phraseStartMs > 30;

    // Comes before buildNotePlan, so a note that reuses a cluster has taken no records and leaves
    // nothing to give back.
    if (mono ? monoRetrigger(plan) : polyRetrigger(plan))
        return;
    if (!owner->buildNotePlan(message, plan, *records, trackData->getChannelValues()))
        return;

    const bool retriggerAllowed = !mono && owner->allPatchesPolyRetrigger();
    const VoiceRequestResult result = pool().requestVoices(plan, this, message, retriggerAllowed);
    if (result == VoiceRequestResult::TakenOver)
        giveBackRecords(plan);
    else if (result == VoiceRequestResult::Wait || pendingPlannedNotes() != 0)
    {
        // A note granted its voices also waits while earlier ones are pending, or it would sound
        // ahead of them. If the queue is full the note is lost and its reservation and records are
        // returned.
        if (!queueEvent(plan.time, &plan, message, false, true))
            cancelPlan(plan);
    }
    else
        startNote(plan);
    noteAccepted = true;
}

// Looks for the note in this order: clusters filed on the key, key-ups owed on the key, then
// note-ons still queued. A note-off that matches none of these is ignored.
void TimbreVoiceAllocator::noteOff(uint32_t /*time*/, const MidiMessage& message)
{
    const int channel = message.channel();
    const int note = message.noteNumber();
    if (channel >= static_cast<int>(channelTables.size()))
        return;
    ChannelTable& table = *channelTables[static_cast<size_t>(channel)];
    // A mono cluster can be filed under two different keys, a low and a high one; releasing either
    // must find it.
    LinkedList<VoiceCluster>* list = &table.byKeyLow[note];
    if (list->empty())
        list = &table.byKeyHigh[note];
    // The oldest note of the key takes the note-off: one that went before
    // its key-up takes it first.
    VoiceCluster* oldest = list->head();
    while (oldest != nullptr && oldest->duplicate)
        oldest = list->next(*oldest);
    // This note-off belongs to an earlier strike that has already ended; swallowing it keeps the
    // newer note sounding until its own key-up.
    if (oldest != nullptr && oldest->owedKeyUps > 0)
    {
        --oldest->owedKeyUps;
        return;
    }
    if (list->empty() && table.owedKeyUps[static_cast<size_t>(note)] > 0)
    {
        --table.owedKeyUps[static_cast<size_t>(note)];
        return;
    }
    if (list->empty())
    {
        for (int32_t i = 0; i < numDelayedEvents; ++i)
        {
            DelayedEvent& event = eventAt(i);
            if (!event.noteOn || event.offPending || event.cancelled || event.plan.message.noteNumber() != note
                || event.plan.message.channel() != channel)
                continue;
            event.offPending = true;
            // The note-off gets a time one later than its note-on, which places it after the
            // strike. Without room for it, the note-on is cancelled rather than left hanging.
            if (!queueEvent(event.time + 1, nullptr, message, true, false))
                event.cancelled = true;
            return;
        }
        return;
    }
    const int velocity = message.velocity();
    bool releasedOne = false;
    // Every duplicate on the key goes, but only one ordinary cluster: with two strikes of a key,
    // the second waits for the second note-off. The next link is read first because releaseKey
    // unlinks the cluster.
    for (VoiceCluster* cluster = list->head(); cluster != nullptr;)
    {
        VoiceCluster* next = list->next(*cluster);
        if (cluster->duplicate)
            releaseKey(*cluster, velocity);
        else if (!releasedOne)
        {
            releasedOne = true;
            releaseKey(*cluster, velocity);
        }
        cluster = next;
    }
}

// Counts the key-ups still expected for a note over all channels. A cluster that owes 1, plus one
// planned note-on in the queue, gives 2 + 1 = 3.
int32_t TimbreVoiceAllocator::countKeyDownNotes(int note) const
{
    const int key = MidiData::bitsOf(note);
    int32_t count = 0;
    for (const std::unique_ptr<ChannelTable>& table : channelTables)
    {
        const LinkedList<VoiceCluster>& list = table->byKeyLow[key];
        for (VoiceCluster* cluster = list.head(); cluster != nullptr; cluster = list.next(*cluster))
            count += cluster->duplicate ? 0 : 1 + cluster->owedKeyUps;
        count += table->owedKeyUps[static_cast<size_t>(key)];
    }
    for (int32_t i = 0; i < numDelayedEvents; ++i)
    {
        const DelayedEvent& event = delayedEvents[static_cast<size_t>((firstEvent + i) % delayedEventCapacity)];
        if (!event.raw && event.noteOn && !event.offPending && !event.cancelled
            && event.plan.message.noteNumber() == key)
            ++count;
    }
    return count;
}

// For a key-down cluster about to lose its key without a note-off. Its expected key-ups pass to
// the next newer strike of the key or, if there is none, to the table, where startNote or
// retrigger picks them up.
void TimbreVoiceAllocator::keepKeyUp(VoiceCluster& cluster)
{
    const int channel = cluster.getChannel();
    if (cluster.duplicate || holding.indexOf(cluster) != KeyDown || channel < 0
        || channel >= static_cast<int>(channelTables.size()) || isMonoMode())
        return;
    ChannelTable& table = *channelTables[static_cast<size_t>(channel)];
    LinkedList<VoiceCluster>& list = table.byKeyLow[cluster.getNote()];
    if (!list.contains(cluster))
        return;
    // Its own key-up plus those it owed for older strikes: a cluster owing 1 hands on 2, so a
    // newer one that owed none ignores two note-offs and is released by the third.
    const uint32_t owed = cluster.owedKeyUps + 1u;
    cluster.owedKeyUps = 0;
    VoiceCluster* newer = list.next(cluster);
    while (newer != nullptr && newer->duplicate)
        newer = list.next(*newer);
    uint16_t& target = newer != nullptr ? newer->owedKeyUps : table.owedKeyUps[static_cast<size_t>(cluster.getNote())];
    // The sum is formed in 32 bits and held at 65535, since wrapping to a small count would let an
    // old note-off end a newer note.
    target = static_cast<uint16_t>(std::min<uint32_t>(target + owed, UINT16_MAX));
    // Off its key now: a cluster whose last voice the cut frees comes back
    // here through clusterFinished, and its note-offs were handed on already.
    unfileKeys(cluster);
}

void TimbreVoiceAllocator::forgetKeyUps()
{
    for (const std::unique_ptr<ChannelTable>& table : channelTables)
        table->owedKeyUps.fill(0);
}

// Routes a key-up three ways: to another held key in mono mode, to a pedal that keeps the note, or
// to release. The cluster leaves the key lists first, so a later note-off cannot find it again.
void TimbreVoiceAllocator::releaseKey(VoiceCluster& cluster, int velocity)
{
    unfileKeys(cluster);
    // The released key must already be out of the held keys, or it could be picked here as the one
    // to return to.
    if (isMonoMode() && trackData != nullptr && trackData->getNumHeldKeys() > 0)
    {
        int key = trackData->getHeldKey(0);
        switch (program()->getVoiceAssignment().monoPriority)
        {
        case Program::MONO_PRIORITY_HIGH:
            for (int i = 0; i < trackData->getNumHeldKeys(); ++i)
                key = std::max(key, trackData->getHeldKey(i));
            break;
        case Program::MONO_PRIORITY_LAST:
            key = trackData->getHeldKey(trackData->getNumHeldKeys() - 1);
            break;
        default:
            for (int i = 0; i < trackData->getNumHeldKeys(); ++i)
                key = std::min(key, trackData->getHeldKey(i));
            break;
        }
        LinkedList<Voice>& voices = cluster.getVoices();
        for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
            voice->sendPatchEvent(velocity, 0);
        // The maker limits the channel (16 for none) to 0..15.
        const MidiMessage next =
            MidiMessage::noteOn(cluster.getChannel(), key, std::min(trackData->getLastVelocity(), MidiData::maxValue));
        // noteOn retriggers this cluster if it can; otherwise a new note is planned, and
        // limitNotes damps the old one when that note starts.
        noteOn(context.getBlockCounter(), next, true);
        return;
    }
    const int note = cluster.getNote();
    int kind = 0;
    // Sostenuto goes before the damper: a note held by both stays held when the damper comes up
    // and ends with the sostenuto pedal.
    if (sostenutoNotes.test(static_cast<size_t>(note)))
        kind = 1;
    else if (damperDown)
        kind = 2;
    LinkedList<Voice>& voices = cluster.getVoices();
    for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
        voice->sendPatchEvent(velocity, kind);
    if (kind == 1)
        setHolding(cluster, SostenutoHeld);
    else if (kind == 2)
        setHolding(cluster, DamperHeld);
    else
        release(cluster, velocity);
}

void TimbreVoiceAllocator::release(VoiceCluster& cluster, int velocity)
{
    cluster.owedKeyUps = 0;
    VoiceProvider& voices = pool();
    bool partlyHeld = false;
    LinkedList<Voice>& list = cluster.getVoices();
    for (Voice* voice = list.tail(); voice != nullptr;)
    {
        Voice* previous = voice->clusterLink.previous;
        VoiceNoteRecord* record = voice->getNoteRecord();
        if (record != nullptr)
            record->keyState = VoiceNoteRecord::keyReleased;
        const int32_t startKind = record != nullptr ? record->startKind : 0;
        // Held voices are passed over, except those that start on release: these still have to be
        // queued below.
        if (voice->isHeld() && startKind != VoiceNoteRecord::startOnRelease)
            partlyHeld = true;
        else if (voice->getState() < Voice::stateSounding)
        {
            // Three cases for a voice that does not sound yet: one due at once is told of the
            // early key-up, one still counting down is dropped, and one that starts on release is
            // queued now with this velocity.
            if (startKind == VoiceNoteRecord::startAtOnce)
                voice->keyReleasedEarly(velocity);
            else if (startKind == VoiceNoteRecord::startAfterDelay)
                voices.releaseVoice(*voice);
            else
            {
                voice->setReleaseVelocity(velocity);
                voices.queueVoiceStart(*voice);
            }
        }
        else if (voice->getState() == Voice::stateSounding)
            voice->beginRelease(velocity);
        voice = previous;
    }
    // Freeing the last voice may already have returned the cluster to the pool, and a free cluster
    // must not be filed as released.
    if (!voices.isClusterFree(cluster))
        setHolding(cluster, partlyHeld ? ReleasedHeld : Released);
}

// Brings both pedals in line with the stored controller values. The damper comes first: if both
// are found newly down, setSostenuto sees the damper down and latches all notes.
void TimbreVoiceAllocator::updatePedalStates()
{
    if (trackData == nullptr)
        return;
    setDamper(trackData->getController64() >= ChannelValuesBase::damperDownValue);
    setSostenuto(trackData->getController66() >= MidiController::switchOnValue);
}

void TimbreVoiceAllocator::setDamper(bool down)
{
    if (down == damperDown)
        return;
    damperDown = down;
    if (down)
        return;
    LinkedList<VoiceCluster>& held = holding[DamperHeld];
    // Notes latched by sostenuto are moved out before the release loop, which would otherwise end
    // them with the damper.
    if (sostenutoDown)
        for (VoiceCluster* cluster = held.head(); cluster != nullptr;)
        {
            VoiceCluster* next = held.next(*cluster);
            if (sostenutoNotes.test(static_cast<size_t>(cluster->getNote())))
                setHolding(*cluster, SostenutoHeld);
            cluster = next;
        }
    while (VoiceCluster* cluster = held.head())
    {
        release(*cluster, cluster->getVelocity());
        // The loop reads the head again on each pass, so the cluster must leave this list or the
        // loop would not end.
        if (held.head() == cluster)
            setHolding(*cluster, Released);
    }
}

// Pressing latches just the keys held at that moment, unless the damper is down: then all notes
// are latched, including ones struck later. Lifting it hands the held notes to the damper if that
// is still down.
void TimbreVoiceAllocator::setSostenuto(bool down)
{
    if (down == sostenutoDown)
        return;
    sostenutoDown = down;
    if (down)
    {
        sostenutoNotes.reset();
        if (damperDown)
            sostenutoNotes.set();
        else if (trackData != nullptr)
            for (int i = 0; i < trackData->getNumHeldKeys(); ++i)
                sostenutoNotes.set(static_cast<size_t>(trackData->getHeldKey(i)));
        return;
    }
    sostenutoNotes.reset();
    LinkedList<VoiceCluster>& held = holding[SostenutoHeld];
    while (VoiceCluster* cluster = held.head())
    {
        if (damperDown)
            setHolding(*cluster, DamperHeld);
        else
        {
            release(*cluster, cluster->getVelocity());
            if (held.head() == cluster)
                setHolding(*cluster, Released);
        }
    }
}

// Ends what is keyed or held, whatever the pedals say. The flags damperDown and sostenutoDown stay
// as they are, so keys released later still follow the damper.
void TimbreVoiceAllocator::releaseAllVoices()
{
    if (voiceParts.voiceProvider == nullptr)
        return;
    sostenutoNotes.reset();
    forgetKeyUps();
    // ReleasedHeld stands last because release files partly held clusters there while the earlier
    // lists are being emptied.
    static constexpr ClusterHoldingState held[] = {KeyDown, SostenutoHeld, DamperHeld, ReleasedHeld};
    for (ClusterHoldingState state : held)
    {
        LinkedList<VoiceCluster>& list = holding[state];
        while (VoiceCluster* cluster = list.head())
        {
            unfileKeys(*cluster);
            release(*cluster, cluster->getVelocity());
            // Held voices that release does not reach are cut.
            if (list.head() == cluster)
            {
                damp(*cluster);
                if (list.head() == cluster)
                    setHolding(*cluster, Damped);
            }
        }
    }
}

// --- Starting notes ------------------------------------------------------------------------

void TimbreVoiceAllocator::setHolding(VoiceCluster& cluster, ClusterHoldingState state)
{
    holding.moveTo(cluster, state);
}

// Unlinks through a temporary list view over each link, so the caller need not know which channel
// or key the cluster is filed under.
void TimbreVoiceAllocator::unfileKeys(VoiceCluster& cluster)
{
    LinkedList<VoiceCluster>(&VoiceCluster::ownerLinkOf<VoiceCluster::keyLowLink>).unlinkFromAny(cluster);
    LinkedList<VoiceCluster>(&VoiceCluster::ownerLinkOf<VoiceCluster::keyHighLink>).unlinkFromAny(cluster);
}

void TimbreVoiceAllocator::unfile(VoiceCluster& cluster)
{
    unfileKeys(cluster);
    byNote.remove(cluster);
}

// A cluster with low 48 and high 55 is found by a note-off for either key, but counts toward the
// key limit on 48 only. An out-of-range channel leaves it without key lists, though still in
// byNote.
void TimbreVoiceAllocator::fileCluster(VoiceCluster& cluster, int channel, int low, int high)
{
    unfile(cluster);
    if (channel >= 0 && channel < static_cast<int>(channelTables.size()))
    {
        channelTables[static_cast<size_t>(channel)]->byKeyLow.moveTo(cluster, low);
        channelTables[static_cast<size_t>(channel)]->byKeyHigh.moveTo(cluster, high);
    }
    byNote.moveTo(cluster, low);
}

TimbreVoiceAllocator::PatchVoiceLists* TimbreVoiceAllocator::listsOf(const ProgramPatchBase& patch) const
{
    const int32_t index = patch.getPatchIndex();
    if (index < 0 || index >= static_cast<int32_t>(patchLists.size()))
        return nullptr;
    return patchLists[static_cast<size_t>(index)].get();
}

LinkedList<Voice>* TimbreVoiceAllocator::sameNoteList(PatchVoiceLists& lists, int channel, int note) const
{
    if (channel < 0 || channel >= static_cast<int>(lists.channels.size()))
        return nullptr;
    return &(*lists.channels[static_cast<size_t>(channel)])[MidiData::bitsOf(note)];
}

// Takes the voice out of the patch, group and same-note lists but leaves it in its cluster, so it
// can finish there without being found as an old note.
void TimbreVoiceAllocator::unlistVoice(Voice& voice)
{
    LinkedList<Voice>(&Voice::patchLinkOf).unlinkFromAny(voice);
    LinkedList<Voice>(&Voice::groupLinkOf).unlinkFromAny(voice);
    LinkedList<Voice>(&Voice::channelNoteLinkOf).unlinkFromAny(voice);
}

VoiceCluster* TimbreVoiceAllocator::weakestOf(LinkedList<VoiceCluster>& list, int limit, bool duplicates, int& found)
{
    VoiceCluster* weakest = nullptr;
    found = 0;
    for (VoiceCluster* cluster = list.head(); cluster != nullptr && found < limit; cluster = list.next(*cluster))
    {
        if (cluster->duplicate != duplicates)
            continue;
        ++found;
        cluster->updateAudibility();
        // The lowest score wins, and on a tie the older start. The signed difference survives a
        // counter wrap: a start at 0xFFFFFFFE against one at 3 gives -5 and still counts as older.
        if (weakest == nullptr || cluster->score < weakest->score
            || (cluster->score == weakest->score && static_cast<int32_t>(cluster->startTime - weakest->startTime) < 0))
            weakest = cluster;
    }
    return weakest;
}

// Runs before the new cluster is filed. With a limit of 4 and four clusters on the note, the
// weakest is damped and three remain, so the new one makes four again. Duplicates and ordinary
// clusters are limited separately.
void TimbreVoiceAllocator::applyKeyLimit(int note, bool duplicates, int velocity)
{
    const int limit = SynthLimits::getMaxNumVoicesPerKey();
    LinkedList<VoiceCluster>& list = byNote[MidiData::bitsOf(note)];
    int found = 0;
    for (VoiceCluster* cluster = list.head(); cluster != nullptr && found < limit; cluster = list.next(*cluster))
    {
        if (cluster->duplicate != duplicates)
            continue;
        ++found;
        LinkedList<Voice>& voices = cluster->getVoices();
        for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
            if (voice->isSounding())
                voice->sendRestrike(velocity);
    }
    if (found < limit)
        return;
    if (VoiceCluster* weakest = weakestOf(list, limit, duplicates, found))
        damp(*weakest);
}

// Keeps one count per group of 8 notes, placed from index 1 on: note 60 gives 60 / 8 = 7 and so
// index 8.
void TimbreVoiceAllocator::countBand(int note, int delta)
{
    bandCounts[static_cast<size_t>(1 + ((note / 8) % 16))] += delta;
}

// Makes room, takes a cluster, files it, then lets each plan entry add its voices. The limits run
// first so that they do not count the new cluster, and voices need a cluster to join.
void TimbreVoiceAllocator::startNote(NotePlan& plan)
{
    Program* owner = program();
    if (owner == nullptr)
    {
        giveBackRecords(plan);
        return;
    }
    VoiceProvider& voices = pool();
    const int channel = plan.message.channel();
    const int note = plan.message.noteNumber();
    const int velocity = plan.message.velocity();

    limitNotes(*owner);
    applyKeyLimit(note, false, velocity);
    VoiceCluster* cluster = voices.takeCluster();
    if (cluster == nullptr)
    {
        giveBackRecords(plan);
        return;
    }
    countBand(note, 1);
    lowestNote = std::min(lowestNote, note);
    cluster->start(this, plan.message, false, plan.unison);
    setHolding(*cluster, KeyDown);
    fileCluster(*cluster, channel, note, note);
    // Older notes of the key that went before their key-up are ended first.
    if (channel >= 0 && channel < static_cast<int>(channelTables.size()) && !owner->isMono())
        cluster->owedKeyUps =
            std::exchange(channelTables[static_cast<size_t>(channel)]->owedKeyUps[static_cast<size_t>(note)], 0);

    // Shared by all entries. The final true is allRetrigger, which any voice can turn off but none
    // can turn on again.
    NoteStart start{plan, voices, *cluster, channel, note, velocity, true};
    for (int e = 0; e < plan.numEntries; ++e)
        startEntry(start, *owner, plan.entries[static_cast<size_t>(e)]);
    // allRetrigger stays true when no voice was added, hence the second test.
    cluster->retriggerable = start.allRetrigger && cluster->getNumVoices() > 0;
    // A cluster that no patch gave a voice would never end.
    if (cluster->getNumVoices() == 0)
        voices.releaseCluster(*cluster);
}

// Clears what the new note replaces before it allocates. The early returns go through dropEntry,
// since records and reserved voices would otherwise stay taken.
inline void TimbreVoiceAllocator::startEntry(NoteStart& start, const Program& owner, PatchEntry& entry)
{
    ProgramPatchBase* patch = entry.patch;
    PatchVoiceLists* lists = patch != nullptr ? listsOf(*patch) : nullptr;
    if (patch == nullptr || lists == nullptr || !patch->isPlayable())
    {
        dropEntry(start.voices, entry);
        return;
    }
    const int group = MidiData::bitsOf(patch->getExclusiveGroup(start.note));
    if (!clearSameNote(start, owner, *patch, *lists))
    {
        // The patch already plays the note: it adds no voice.
        dropEntry(start.voices, entry);
        return;
    }
    if (group != 0)
        cutExclusiveGroup(start.voices, lists->groups[group], start.note);
    startEntryVoices(start, entry, *patch, *lists, group);
}

// In mono, all sounding states are damped. In poly with a limit of 8 and 8 clusters sounding,
// excess is 0 and one cluster is asked to go, which leaves a place for the new note. A limit of 0
// means none.
inline void TimbreVoiceAllocator::limitNotes(const Program& owner)
{
    if (owner.isMono())
        for (int state = KeyDown; state < numSoundingStates; ++state)
            dampList(static_cast<ClusterHoldingState>(state));
    else if (const int32_t limit = owner.getVoiceAssignment().maxNotes; limit > 0)
    {
        const int32_t excess = getNumSoundingClusters() - limit;
        if (excess >= 0)
            reduceNotes(excess + 1);
    }
}

inline void TimbreVoiceAllocator::dropEntry(VoiceProvider& voices, PatchEntry& entry)
{
    giveBackEntry(entry);
    voices.cancelReservation(entry);
    entry.clear();
}

inline bool TimbreVoiceAllocator::clearSameNote(NoteStart& start, const Program& owner, const ProgramPatchBase& patch,
                                                PatchVoiceLists& lists)
{
    LinkedList<Voice>* sameNote = sameNoteList(lists, start.channel, start.note);
    if (sameNote == nullptr || sameNote->empty())
        return true;
    const ProgramPatchBase::SameNoteRule rule = patch.getSameNoteRule();
    if (rule == ProgramPatchBase::skipSameNote)
        return false;
    // dampSameNoteOnSingleTrigger damps under Single Trigger only.
    if (rule == ProgramPatchBase::dampSameNote || owner.getVoiceAssignment().singleTrigger)
        while (Voice* old = sameNote->head())
        {
            // Each pass must take the head off the list or the loop would not end: voices that are
            // queued or earlier go back to the pool, later ones are unlisted, after a cut if they
            // had not passed the releasing state.
            if (old->getState() <= Voice::stateQueuedAndReleased)
                start.voices.releaseVoice(*old);
            else
            {
                if (old->getState() <= Voice::stateReleasing)
                    old->cut();
                unlistVoice(*old);
            }
        }
    return true;
}

// Cuts the group only when some member plays another note. With members on 42 and 46, a new 42
// cuts both; with members on 42 alone, repeats are left to the same-note rule.
inline void TimbreVoiceAllocator::cutExclusiveGroup(VoiceProvider& voices, LinkedList<Voice>& members, int note)
{
    bool otherNote = false;
    for (Voice* member = members.head(); member != nullptr; member = members.next(*member))
        otherNote = otherNote || member->getNote() != note;
    if (otherNote)
        cutVoices(voices, members);
}

// Pairs allocated voices with the entry's records in order. The pool may grant fewer voices than
// asked for, so the walk stops at whichever runs out first.
inline void TimbreVoiceAllocator::startEntryVoices(NoteStart& start, PatchEntry& entry, const ProgramPatchBase& patch,
                                                   PatchVoiceLists& lists, int group)
{
    if (entry.count > static_cast<int32_t>(voiceScratch.size()))
        entry.count = static_cast<int32_t>(voiceScratch.size());
    const int32_t allocated = start.voices.allocateVoices(entry, voiceScratch.data());
    VoiceNoteRecord* record = entry.head;
    for (int32_t i = 0; i < allocated && record != nullptr; ++i, record = record->nextInEntry)
    {
        Voice& voice = *voiceScratch[static_cast<size_t>(i)];
        ++voiceCount;
        beginVoice(start.voices, voice, *record, start.plan.legato);
        lists.all.prepend(voice);
        if (group != 0)
            lists.groups[group].prepend(voice);
        // Clustering comes before same-note filing because it decides the note: a record with its
        // own cluster is listed under its offset note.
        const int voiceNote = clusterVoice(start, voice, *record);
        if (LinkedList<Voice>* list = sameNoteList(lists, start.channel, voiceNote))
            list->prepend(voice);
        // One voice whose patch cannot retrigger bars the whole cluster from being reused.
        start.allRetrigger = start.allRetrigger && patch.getRetriggerMode() == 2 && !patch.isRetriggerBlocked();
    }
    // Records the pool could not give voices to go back.
    for (; record != nullptr;)
    {
        VoiceNoteRecord* next = record->nextInEntry;
        programParts.noteRecordPool->giveBack(record);
        record = next;
    }
}

// A voice is queued now, put on the countdown, or left alone. The last kind waits for the key-up,
// when release queues it.
inline void TimbreVoiceAllocator::beginVoice(VoiceProvider& voices, Voice& voice, VoiceNoteRecord& record, bool legato)
{
    voice.start(&record, legato);
    if (record.startKind == VoiceNoteRecord::startAtOnce)
        voices.queueVoiceStart(voice);
    else if (record.startKind == VoiceNoteRecord::startAfterDelay)
    {
        // The next countdown pass subtracts the blocks since the last
        // one: those before this start must not count.
        voice.extendDelay(static_cast<int32_t>(context.getBlockCounter() - lastCountdownTime));
        countdownVoices.append(voice);
    }
}

inline int TimbreVoiceAllocator::clusterVoice(NoteStart& start, Voice& voice, const VoiceNoteRecord& record)
{
    VoiceCluster* target = &start.cluster;
    int voiceNote = start.note;
    if (record.ownCluster)
    {
        voiceNote = MidiNote::foldNote(record.noteOffset + record.message.noteNumber());
        applyKeyLimit(voiceNote, true, start.velocity);
        // If the pool has no cluster left, the voice joins the main cluster but is still listed
        // under its offset note.
        if (VoiceCluster* own = start.voices.takeCluster())
        {
            own->start(this, record.message, true, start.plan.unison);
            setHolding(*own, KeyDown);
            fileCluster(*own, record.message.channel(), voiceNote, voiceNote);
            target = own;
        }
    }
    target->getVoices().prepend(voice);
    voice.setCluster(target);
    return voiceNote;
}

// Detaches the chain as it gives it back, so a second call on the same entry finds nothing and no
// record is returned twice.
void TimbreVoiceAllocator::giveBackEntry(PatchEntry& entry)
{
    NoteRecordPool* records = programParts.noteRecordPool;
    for (VoiceNoteRecord* record = entry.head; record != nullptr;)
    {
        VoiceNoteRecord* next = record->nextInEntry;
        if (records != nullptr)
            records->giveBack(record);
        record = next;
    }
    entry.head = nullptr;
    entry.tail = nullptr;
}

void TimbreVoiceAllocator::giveBackRecords(NotePlan& plan)
{
    for (int e = 0; e < plan.numEntries; ++e)
        giveBackEntry(plan.entries[static_cast<size_t>(e)]);
}

// For a planned note that found no room in the queue: reservations and records are separate
// holdings, so both are undone.
void TimbreVoiceAllocator::cancelPlan(NotePlan& plan)
{
    for (int e = 0; e < plan.numEntries; ++e)
        pool().cancelReservation(plan.entries[static_cast<size_t>(e)]);
    giveBackRecords(plan);
}

// --- Mono assignment and retrigger -------------------------------------------------------------

bool TimbreVoiceAllocator::snapshotMatches(const VoiceCluster& cluster) const
{
    // A cluster made under other unison settings would carry its old layout into the new note, so
    // it is not retriggered.
    const Program* owner = program();
    return owner != nullptr && cluster.unison == owner->getUnisonSnapshot();
}

// True means the key makes no sound because held keys outrank it. The comparisons are strict, so
// it does not matter whether the new key is already among the held ones.
bool TimbreVoiceAllocator::monoFilter(int note) const
{
    if (!isMonoMode() || trackData == nullptr)
        return false;
    const Program& owner = *program();
    const int count = trackData->getNumHeldKeys();
    int lowest = count > 0 ? MidiNote::highest : MidiNote::lowest;
    int highest = 0;
    for (int i = 0; i < count; ++i)
    {
        lowest = std::min(lowest, trackData->getHeldKey(i));
        highest = std::max(highest, trackData->getHeldKey(i));
    }
    switch (owner.getVoiceAssignment().monoPriority)
    {
    case Program::MONO_PRIORITY_HIGH:
        return count > 0 && highest > note;
    case Program::MONO_PRIORITY_LAST:
        return false;
    case Program::MONO_PRIORITY_DUO:
        // Both ends of a duo can sound here, so only keys strictly between them are dropped: with
        // 48 and 60 held, 55 goes but 64 passes. Otherwise a duo filters like low priority.
        if (owner.getVoiceAssignment().monoLegato || owner.allPatchesPolyRetrigger())
            return note > lowest && note < highest;
        return count > 0 && lowest < note;
    default:
        return count > 0 && lowest < note;
    }
}

// Checks everything before it changes anything: false leaves the cluster as it was, and noteOn
// goes on to plan a new note.
bool TimbreVoiceAllocator::monoRetrigger(NotePlan& plan)
{
    Program* owner = program();
    if (owner == nullptr || !owner->allPatchesRetrigger() || trackData == nullptr)
        return false;
    VoiceCluster* cluster = nullptr;
    for (int state = KeyDown; state < numSoundingStates && cluster == nullptr; ++state)
        cluster = holding[static_cast<ClusterHoldingState>(state)].head();
    if (cluster == nullptr || !snapshotMatches(*cluster))
        return false;
    const Program::VoiceAssignment& assignment = owner->getVoiceAssignment();
    const bool duo = assignment.monoPriority == Program::MONO_PRIORITY_DUO;
    // A duo returning to a held key counts as legato even when mono legato is off.
    const bool legato = (plan.legato && assignment.monoLegato) || (duo && plan.legatoReturn);
    LinkedList<Voice>& voices = cluster->getVoices();
    for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
    {
        const int32_t state = voice->getState();
        if (state != Voice::stateSounding && state != Voice::stateReleasing)
            return false;
        if (!((legato && state == Voice::stateSounding) || cluster->retriggerable))
            return false;
    }
    const int count = trackData->getNumHeldKeys();
    int low = 0;
    int high = 0;
    if (count > 0)
    {
        low = MidiNote::highest;
        for (int i = 0; i < count; ++i)
        {
            low = std::min(low, trackData->getHeldKey(i));
            high = std::max(high, trackData->getHeldKey(i));
        }
        // Held keys 48, 55 and 60 give 48 for both ends with low priority, 60 for both with high,
        // the last entry for both with last, and 48 and 60 with duo.
        switch (assignment.monoPriority)
        {
        case Program::MONO_PRIORITY_LOW:
            high = low;
            break;
        case Program::MONO_PRIORITY_HIGH:
            low = high;
            break;
        case Program::MONO_PRIORITY_LAST:
            low = high = trackData->getHeldKey(count - 1);
            break;
        default:
            break;
        }
    }
    retrigger(*cluster, plan.message.channel(), low, high, plan.message.velocity(), legato, plan.legatoReturn);
    return true;
}

// Reuses an existing cluster for a new poly note. The limits may damp clusters even when it
// returns false, after which noteOn plans the note as usual.
bool TimbreVoiceAllocator::polyRetrigger(NotePlan& plan)
{
    Program* owner = program();
    if (owner == nullptr || !owner->allPatchesPolyRetrigger())
        return false;
    const int note = plan.message.noteNumber();
    const int32_t limit = owner->getVoiceAssignment().maxNotes;
    // Trimmed to the limit itself, not one below as in limitNotes, because a retriggered cluster
    // adds no note.
    if (limit > 0 && getNumSoundingClusters() > limit)
        reduceNotes(getNumSoundingClusters() - limit);

    const int keyLimit = owner->getVoiceAssignment().singleTrigger ? 1 : SynthLimits::getMaxNumVoicesPerKey();
    LinkedList<VoiceCluster>& onNote = byNote[note];
    // This loop relies on damp to take the cluster off byNote.
    while (onNote.size() > keyLimit)
        damp(*onNote.head());
    VoiceCluster* candidate = nullptr;
    if (onNote.size() == keyLimit)
        candidate = onNote.head();
    else if (limit > 0)
    {
        if (getNumSoundingClusters() < limit)
            return false;
        // Released clusters go first, then pedal-held ones, and a key still down is the last
        // resort.
        for (ClusterHoldingState state : {Released, ReleasedHeld, DamperHeld, SostenutoHeld, KeyDown})
            if ((candidate = holding[state].head()) != nullptr)
                break;
    }
    else
    {
        // Without a note limit nothing forces a reuse, so below three sounding clusters the note
        // gets a new one. From three on, a released cluster is taken if none of its voices is
        // still loud.
        if (getNumSoundingClusters() < 3)
            return false;
        LinkedList<VoiceCluster>& released = holding[Released];
        for (VoiceCluster* cluster = released.head(); cluster != nullptr && candidate == nullptr;
             cluster = released.next(*cluster))
        {
            bool quiet = true;
            LinkedList<Voice>& voices = cluster->getVoices();
            for (Voice* voice = voices.head(); voice != nullptr && quiet; voice = voices.next(*voice))
            {
                const ProgramPatchBase* patch = voice->getPatch();
                quiet = !voice->isSounding() || (patch != nullptr && patch->isVoiceQuiet(*voice));
            }
            if (quiet)
                candidate = cluster;
        }
    }
    if (candidate == nullptr)
        return false;

    bool allSounding = true;
    LinkedList<Voice>& voices = candidate->getVoices();
    for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
        allSounding = allSounding
                      && (voice->getState() == Voice::stateSounding || voice->getState() == Voice::stateReleasing);
    // The candidate is given up either way: reused here, or damped below to make room for the new
    // note.
    if (snapshotMatches(*candidate) && allSounding && candidate->retriggerable)
    {
        retrigger(*candidate, plan.message.channel(), note, note, plan.message.velocity(), false, false);
        return true;
    }
    damp(*candidate);
    return false;
}

// Moves a sounding cluster to a new note while keeping its voices. low and high can differ for a
// mono duo; the poly callers pass the same key twice.
void TimbreVoiceAllocator::retrigger(VoiceCluster& cluster, int channel, int low, int high, int velocity, bool legato,
                                     bool legatoReturn)
{
    velocity = std::min(velocity, MidiData::maxValue);
    const MidiMessage lowMessage = MidiMessage::noteOn(channel, low, velocity);
    const MidiMessage highMessage = MidiMessage::noteOn(channel, high, velocity);
    const int oldNote = cluster.getNote();
    // Must run while the cluster still has its old note and key lists, as both are used to find
    // who inherits its key-ups.
    keepKeyUp(cluster);
    cluster.messages[0] = lowMessage;
    cluster.messages[1] = highMessage;
    cluster.note = static_cast<uint8_t>(low);
    fileCluster(cluster, channel, low, high);
    setHolding(cluster, KeyDown);
    if (!isMonoMode() && channel >= 0 && channel < static_cast<int>(channelTables.size()))
        cluster.owedKeyUps =
            std::exchange(channelTables[static_cast<size_t>(channel)]->owedKeyUps[static_cast<size_t>(low)], 0);
    // startNote does not count duplicates, so moving one leaves the band counts and lowest note
    // alone.
    if (!cluster.duplicate && oldNote != low)
    {
        // Notes 56 and 63 share a band, as both give 7, so a move between them changes no count.
        if ((oldNote / 8) % 16 != (low / 8) % 16)
        {
            countBand(oldNote, -1);
            countBand(low, 1);
        }
        if (low < lowestNote)
            lowestNote = low;
        else if (oldNote == lowestNote)
            recomputeLowestNote();
    }
    LinkedList<Voice>& voices = cluster.getVoices();
    // From tail to head, since each voice is prepended: the lists end up in the same order as the
    // cluster.
    for (Voice* voice = voices.tail(); voice != nullptr; voice = voice->clusterLink.previous)
    {
        ProgramPatchBase* patch = voice->getPatch();
        PatchVoiceLists* lists = patch != nullptr ? listsOf(*patch) : nullptr;
        if (lists != nullptr)
        {
            lists->all.prepend(*voice);
            if (LinkedList<Voice>* list = sameNoteList(*lists, channel, low))
                list->prepend(*voice);
            if (const int group = MidiData::bitsOf(patch->getExclusiveGroup(low)); group != 0)
                lists->groups[group].prepend(*voice);
        }
        const bool legatoVoice = legato && voice->getState() == Voice::stateSounding;
        const int t = patch != nullptr ? patch->getTransposeSemitones() : 0;
        const int voiceVelocity =
            std::min(patch != nullptr ? patch->mapVelocity(velocity) : velocity, MidiData::maxValue);
        // Both ends shift by the patch's own transposition: 48 and 55 with 12 semitones become 60
        // and 67 before folding.
        voice->retrigger(MidiMessage::noteOn(channel, MidiNote::foldNote(low + t), voiceVelocity),
                         MidiMessage::noteOn(channel, MidiNote::foldNote(high + t), voiceVelocity), legatoVoice,
                         legatoReturn);
    }
}

// Gives the asking note a cluster that already sounds, so no voices have to be freed for it. On
// false nothing has changed; on true the cluster has moved to the request's note, restarted
// without legato.
bool TimbreVoiceAllocator::legatoTakeover(VoiceCluster& cluster, const StealRequest& request)
{
    if (holding.indexOf(cluster) == Damped || !snapshotMatches(cluster) || !cluster.retriggerable)
        return false;
    LinkedList<Voice>& voices = cluster.getVoices();
    for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
        if (voice->getState() != Voice::stateSounding && voice->getState() != Voice::stateReleasing)
            return false;
    const int note = request.message.noteNumber();
    retrigger(cluster, request.message.channel(), note, note, request.message.velocity(), false, false);
    return true;
}

} // namespace Calypter
