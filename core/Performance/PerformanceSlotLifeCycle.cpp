/*
 * Takes a performance into an engine slot, runs its block steps there and takes it out again.
 * Activation and deactivation have two halves: the caller's side allocates and later frees, while
 * a job given to host.runOnProcessingThread swaps the prepared data in. In the slot,
 * updateChannelValues copies the input values, processBlock advances modulation, clock, hold and
 * fade, and processMixer turns the results into audio through the slot's record and stage. A
 * non-zero suspendCount holds back the performance's own part of these passes.
 */
#include "Performance/PerformanceSlotLifeCycle.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Performance/Arpeggiator/DynamicArpeggiator.h"
#include "Performance/Mixer/BusList.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Oscillators/WaveSequenceResources.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"
#include "Performance/PerformancePhysicsBlock.h"
#include "Performance/PerformanceResources.h"
#include "Performance/PerformanceSlotAudioState.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "Performance/Shared/QftStateMachine.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/VectorEG/VectorEGPool.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"

#include <algorithm>

namespace Calypter
{

PerformanceSlotLifeCycle::PerformanceSlotLifeCycle(const Links& links, PerformanceSlotHost& slotHost)
    : parts(links), host(slotHost), context(links.context), performances(links.context.get<PerformanceResources>()),
      waveSequences(links.context.get<WaveSequenceResources>()),
      globalKeyShiftListener(links.context, slotHost)
{
    // Room for the nominal maximum up front; a negative limit counts as 0. Later lists reserve at
    // least the capacity of the one they replace, so swapping does not shrink it.
    tracks.reserve(static_cast<size_t>(std::max(0, SynthLimits::getNominalMaxPerformanceTracks())));
}

// --- Tracks the engine passes walk ---------------------------------------------------------

void PerformanceSlotLifeCycle::addTrack(DynamicTrack& track)
{
    // A child of the track list already reaches the passes through that list, and a second add of
    // the same track would have it processed twice per block.
    if (track.getParent() == &parts.trackList
        || std::find(addedTracks.begin(), addedTracks.end(), &track) != addedTracks.end())
        return;
    addedTracks.push_back(&track);
    // Before activation followsTrackList is false, so only the added tracks are published;
    // activateInSlot brings in the list's own.
    publishTracks(followsTrackList);
}

// Builds the complete new list on the calling thread and has the processing thread only swap it
// in. The children from first to first + count - 1 are left out: with first 2 and count 3,
// children 0, 1 and those from 5 on stay.
void PerformanceSlotLifeCycle::publishTracks(bool withList, int first, int count)
{
    TrackList& trackList = parts.trackList;
    std::vector<DynamicTrack*> next;
    next.reserve(
        std::max(tracks.capacity(), static_cast<std::size_t>(trackList.getNumChildren()) + addedTracks.size()));
    if (withList)
        for (int i = 0; i < trackList.getNumChildren(); ++i)
            if (DynamicTrack* track = trackList.getSignal(i); track != nullptr && (i < first || i >= first + count))
                next.push_back(track);
    next.insert(next.end(), addedTracks.begin(), addedTracks.end());
    // The job refers to the local list, so it has to be finished before this method returns.
    host.runOnProcessingThread([this, &next] { installTracks(next); });
}

void PerformanceSlotLifeCycle::installTracks(std::vector<DynamicTrack*>& next)
{
    // The old list ends up in next, so its memory is freed by the caller and not during the swap.
    tracks.swap(next);
    // A note whose track left may not reach it any more.
    host.forgetNotesOutside(tracks);
}

// Forgetting the track's notes may remove what a released transition was waiting for, so the same
// check that processBlock makes is repeated here.
void PerformanceSlotLifeCycle::removeTrackNotes(DynamicTrack& track)
{
    host.forgetNotesOf(track);
    if (parts.transition.getState() == QftStateMachine::Waiting && parts.transition.isReleased())
        parts.transition.beginHold();
}

void PerformanceSlotLifeCycle::signalListChildrenInserted(int, int)
{
    // The flag is raised before the new tracks are published and stays up until refreshRouting
    // takes it.
    setRoutingChanged();
    publishTracks(true);
}

void PerformanceSlotLifeCycle::signalListChildrenAboutToBeDeleted(int first, int count)
{
    // Out of the engine passes before they are deleted.
    publishTracks(true, first, count);
}

void PerformanceSlotLifeCycle::signalListChildrenDeleted(int, int)
{
    // No publishing here: the tracks already left the passes in the callback before their
    // deletion, and only the routing is still out of date.
    setRoutingChanged();
}

void PerformanceSlotLifeCycle::signalListChildrenRearranged(const std::vector<int>&)
{
    setRoutingChanged();
    // The passes walk their own copy of the list, so a new order reaches them only by publishing
    // again.
    publishTracks(true);
}

// Can be called repeatedly: a setting already listened to is skipped, so the listener is not added
// twice. When the context has no setting to offer, the one held so far stays; when it offers
// another, the listener moves over.
void PerformanceSlotLifeCycle::GlobalKeyShiftListener::attach()
{
    for (int i = 0; i < 2; ++i)
    {
        Object* setting = context.getGlobalKeyShiftSetting(i == 1);
        if (setting == nullptr || setting == settings[static_cast<size_t>(i)])
            continue;
        if (settings[static_cast<size_t>(i)] != nullptr)
            settings[static_cast<size_t>(i)]->removeListener(this);
        settings[static_cast<size_t>(i)] = setting;
        setting->addListener(this);
    }
}

void PerformanceSlotLifeCycle::GlobalKeyShiftListener::detach()
{
    for (Object*& setting : settings)
    {
        if (setting != nullptr)
            setting->removeListener(this);
        // Cleared so that a later attach registers again instead of taking the setting for a known
        // one.
        setting = nullptr;
    }
}

void PerformanceSlotLifeCycle::GlobalKeyShiftListener::objectValueChanged(Object*, int)
{
    host.updateNoteShift();
}

// Only the pointer is dropped, so that neither detach nor attach calls removeListener on a deleted
// object.
void PerformanceSlotLifeCycle::GlobalKeyShiftListener::objectDeleted(Object* object)
{
    for (Object*& setting : settings)
        if (setting == object)
            setting = nullptr;
}

// --- Activation ----------------------------------------------------------------------------

void PerformanceSlotLifeCycle::prepareForSlot()
{
    parts.transition.restart();
    setRoutingChanged();
    host.slotActivated();
}

void PerformanceSlotLifeCycle::prepareActivation()
{
    host.reserveNotes();
}

// Sounding data is created here, swapped in on the processing thread, and what the tracks hand
// back is destroyed here. The lists are followed only after the swap, so their callbacks do not
// publish tracks before these have been activated.
void PerformanceSlotLifeCycle::activateInSlot(int32_t slot)
{
    prepareActivation();
    TrackList& trackList = parts.trackList;
    // The tracks the engine passes will reach, each with its new sounding
    // data (none for a track that is not ready).
    std::vector<DynamicTrack*> next;
    next.reserve(
        std::max(tracks.capacity(), static_cast<std::size_t>(trackList.getNumChildren()) + addedTracks.size()));
    for (int i = 0; i < trackList.getNumChildren(); ++i)
        if (DynamicTrack* track = trackList.getSignal(i))
            next.push_back(track);
    next.insert(next.end(), addedTracks.begin(), addedTracks.end());
    // Runs parallel to next: entry i belongs to track i, and the processing side relies on equal
    // sizes.
    std::vector<std::unique_ptr<SoundingTrackData>> prepared(next.size());
    for (std::size_t i = 0; i < next.size(); ++i)
        prepared[i] = next[i]->createSoundingData();
    host.runOnProcessingThread([&] { activateOnProcessingThread(slot, next, prepared); });
    // From here on publishTracks calls made by addTrack include the list's tracks too; without
    // this, adding one track would drop them from the passes.
    followsTrackList = true;
    trackList.addSignalListListener(*this);
    parts.busList.addSignalListListener(busListListener);
    globalKeyShiftListener.attach();
    // The data the tracks gave back, and the old list, go here.
    prepared.clear();
}

// The order matters: slot index and tempo come first because later steps use them, the tracks get
// their data before the list is swapped in, and the record is complete before the stage starts
// from it.
void PerformanceSlotLifeCycle::activateOnProcessingThread(int32_t slot, std::vector<DynamicTrack*>& next,
                                                          std::vector<std::unique_ptr<SoundingTrackData>>& prepared)
{
    PerformanceAudioInputs& audioInputs = parts.audioInputs;
    PerformanceAudioOutputs& audioOutputs = parts.audioOutputs;
    // Stored before the rest because fillOutputChannelParams looks up its stage through
    // getSlotIndex.
    slotIndex.store(slot, std::memory_order_relaxed);
    // The slot's musical clock (the arpeggiator's, the tempo-synced parts') runs at its tempo.
    context.setPerformanceTempo(slot, static_cast<float>(parts.tempo.getStoredValue()) * 0.01f);
    parts.transition.restart();
    // A track without prepared data is left as it is but still enters the list. For the others the
    // entry takes what the track returns, to be freed on the caller's side.
    for (std::size_t i = 0; i < next.size(); ++i)
        if (prepared[i] != nullptr)
            prepared[i] = next[i]->activateWithSoundingData(std::move(prepared[i]));
    tracks.swap(next);
    // The notes go after the swap, and the hold state restarts as off to match the record.
    host.clearNotes();
    holdState = false;
    setRoutingChanged();
    host.updateNoteShift();
    PerformanceAudioRateParams* record = context.getPerformanceAudioRateParams(slot);
    PerformanceSlotAudioState* stage = context.getPerformanceSlotAudioState(slot);
    if (record != nullptr && stage != nullptr)
    {
        // A cut left by the slot's previous occupant would otherwise be latched again and silence
        // this one.
        record->cutRequested = false;
        record->holdState = false;
        record->gain = PerformanceAudioRateParams::gainOfLevel(parts.transition.getLevel());
        record->lfoRates = {};
        record->inputCount = static_cast<int8_t>(audioInputs.getNumChildren());
        // Limited to the mixer's channels, since this count bounds the loops over outputParams and
        // the strips; outputs beyond it are not activated.
        record->outputCount = static_cast<int8_t>(std::min(audioOutputs.getNumChildren(), MixerDsp::maxOutputChannels));
        record->outputParams = {};
        for (int i = 0; i < audioInputs.getNumChildren(); ++i)
            audioInputs.getChannel(i)->activate(slot);
        for (int i = 0; i < record->outputCount; ++i)
            audioOutputs.getChannel(i)->activate(record->outputParams[static_cast<size_t>(i)], slot);
        // The stage initialises its strips from these parameters, so they have to be computed
        // before it starts.
        fillOutputChannelParams(*record);
        stage->start(*record);
    }
    parts.physicsBlock.reset();
    parts.physicsBlock.activate();
    parts.arpeggiator.startChannelMode();
    parts.modulators.activateAll(&parts.inputValues);
    if (PerformanceAudioRateParams* rotation = context.getPerformanceAudioRateParams(slot))
        parts.layerRotation.activate(rotation->layerRotate);
    host.slotActivated();
}

// Undoes activateInSlot, starting with the listeners, so that no list change publishes tracks
// while the performance leaves. Added tracks stay in the list the passes walk; the track list's
// own leave it.
void PerformanceSlotLifeCycle::deactivateFromSlot()
{
    stopFollowingLists();
    globalKeyShiftListener.detach();
    followsTrackList = false;
    host.reportLoadState();
    // Made here, so that the processing thread allocates nothing: the
    // tracks' sounding data is handed over into stopped, and the engine
    // passes keep only the added tracks.
    std::vector<DynamicTrack*> next;
    next.reserve(std::max(tracks.capacity(), addedTracks.size()));
    next.insert(next.end(), addedTracks.begin(), addedTracks.end());
    // One entry for each track walked at present; releaseFromSlot indexes it by position in that
    // list.
    std::unique_ptr<Track::SoundingDataList[]> stopped(new Track::SoundingDataList[tracks.size()]);
    host.runOnProcessingThread(
        [this, &next, &stopped]
        {
            // A performance that never sounded has nothing to give back.
            if (parts.transition.getState() > QftStateMachine::Idle)
                releaseFromSlot(stopped.get());
            // Done after the release, which still walks the old list and needs its positions to
            // match stopped. It also runs for a performance that never sounded.
            installTracks(next);
        });
    // The sound-transition lock could only be tried there.
    parts.transition.settleListing();
    // The tracks' sounding data and the old list are deleted here.
    stopped.reset();
}

void PerformanceSlotLifeCycle::stopFollowingLists()
{
    parts.trackList.removeSignalListListener(*this);
    parts.busList.removeSignalListListener(busListListener);
}

// Runs on the processing thread. Sources of new notes and modulation stop before the tracks do,
// and the transition is reset last. Each track's sounding data moves into the entry of the same
// position, so nothing has to be deleted here.
void PerformanceSlotLifeCycle::releaseFromSlot(Track::SoundingDataList* stopped)
{
    PerformanceAudioOutputs& audioOutputs = parts.audioOutputs;
    const int32_t slot = getSlotIndex();
    if (VectorEGPool* vectorEGs = performances.vectorEGPool)
        vectorEGs->freeAllOfPerformance(parts.services);
    parts.physicsBlock.deactivate();
    parts.arpeggiator.stopChannelMode();
    parts.layerRotation.deactivate();
    // The slot is read once at the top and may be negative; the stage and record lookups below
    // test for that and are then skipped.
    host.clearMixerOrder(slot);
    host.clearNotes();
    parts.inputValues.resetNoteState();
    parts.processingValues.resetNoteState();
    // Every track stops sounding, its channel values reset; the performance
    // forgot their notes already.
    for (std::size_t i = 0; i < tracks.size(); ++i)
    {
        // Held notes are dropped before the track stops, as the host has already cleared its own.
        tracks[i]->resetHeldNotes();
        tracks[i]->stopSounding(stopped[i], true);
    }
    if (PerformanceSlotAudioState* stage = slot >= 0 ? context.getPerformanceSlotAudioState(slot) : nullptr)
        stage->stop();
    // Uses the same limit as activation, so that the loop stays within outputParams even if the
    // performance has more outputs.
    if (PerformanceAudioRateParams* record = slot >= 0 ? context.getPerformanceAudioRateParams(slot) : nullptr)
        for (int i = 0; i < std::min(audioOutputs.getNumChildren(), MixerDsp::maxOutputChannels); ++i)
            audioOutputs.getChannel(i)->deactivate(record->outputParams[static_cast<size_t>(i)]);
    parts.modulators.deactivateAll();
    parts.transition.reset();
}

// Finished sounding data is purged on each call, whether or not the routing changed. The result
// comes from takeRoutingChanged, which answers for the changes flagged by the list callbacks and
// by activation.
bool PerformanceSlotLifeCycle::refreshRouting(int32_t)
{
    for (DynamicTrack* track : tracks)
        if (Track* typed = track->getTrack())
            typed->purgeFinishedSoundingData();
    return takeRoutingChanged();
}

// --- Per-block steps -----------------------------------------------------------------------

void PerformanceSlotLifeCycle::updateChannelValues()
{
    if (parts.suspendCount.load() != 0)
        return;
    // The later passes read this copy, so that input arriving during the block does not change
    // values between them. It comes first because the channels and tracks refresh after it.
    parts.processingValues.copyFrom(parts.inputValues);
    PerformanceAudioInputs& audioInputs = parts.audioInputs;
    for (int i = 0; i < audioInputs.getNumChildren(); ++i)
        if (AudioInputChannel* channel = audioInputs.getChannel(i))
            channel->refreshChannelValues();
    for (DynamicTrack* track : tracks)
        track->refreshChannelValues();
    PerformanceAudioOutputs& audioOutputs = parts.audioOutputs;
    for (int i = 0; i < audioOutputs.getNumChildren(); ++i)
        if (AudioOutputChannel* channel = audioOutputs.getChannel(i))
            channel->refreshChannelValues();
}

// Advances one block in dependency order: input values, then the modulators fed by them, then
// envelopes, physics and macros, and then the clock with its arpeggiator and wave sequences. Hold
// and the fade come last, and their outcome is left in the record for the mixer side.
void PerformanceSlotLifeCycle::processBlock()
{
    if (parts.suspendCount.load() != 0)
        return;
    ChannelValues& inputValues = parts.inputValues;
    // The modulators, the tempo and the hold parameter below are evaluated from these values, so
    // they move on first.
    inputValues.advanceBlock();
    if (CommonModulatorList& modulators = parts.modulators; modulators.isActive())
        modulators.updateAll();
    if (VectorEGPool* vectorEGs = performances.vectorEGPool)
        vectorEGs->processBlock(parts.services);
    parts.physicsBlock.processBlock(&parts.processingValues, modulationOutputs);
    updateMacroModifiers();
    const int32_t slot = getSlotIndex();
    // The slot's musical clock runs at the modulated tempo.
    if (slot >= 0)
        context.setSlotTempo(slot, static_cast<float>(parts.tempo.getModulatedIntValues(&inputValues)[0]) * 0.01f);
    parts.arpeggiator.processBlock();
    // The slot's running wave-sequence notes tick (the synthesis threads' releases applied first).
    if (WaveSequencerSubRateParamsPool* sequences = waveSequences.waveSequencerPool; sequences != nullptr && slot >= 0)
        sequences->runBlocks(slot);
    // The tracks' own block steps run on the synthesis threads (QftManager::prepareTracks).
    PerformanceAudioInputs& audioInputs = parts.audioInputs;
    for (int i = 0; i < audioInputs.getNumChildren(); ++i)
        if (AudioInputChannel* channel = audioInputs.getChannel(i))
            channel->getChannelValues(0).advanceBlock();
    PerformanceAudioOutputs& audioOutputs = parts.audioOutputs;
    for (int i = 0; i < audioOutputs.getNumChildren(); ++i)
        if (AudioOutputChannel* channel = audioOutputs.getChannel(i))
            channel->getChannelValues(0).advanceBlock();
    // Checked in each block, since the wait can also end without a track being removed.
    if (parts.transition.getState() == QftStateMachine::Waiting && parts.transition.isReleased())
        parts.transition.beginHold();
    PerformanceAudioRateParams* record = slot >= 0 ? context.getPerformanceAudioRateParams(slot) : nullptr;
    // "Hold" released since the last block: the withheld note-offs go now.
    const bool holdOn = parts.hold.getModulatedIntValues(&inputValues)[0] != 0;
    // Acts on changes only: switching on just records the state, and switching off sends the
    // withheld note-offs once and not in each block.
    if (holdOn != holdState)
    {
        holdState = holdOn;
        if (record != nullptr)
            record->holdState = holdOn;
        if (!holdOn)
            host.releaseHeldNotes();
    }
    parts.layerRotation.updateTick();
    parts.transition.advanceBlock();
    if (record != nullptr)
    {
        // Read after the fade has advanced, so the stage ramps from the last block's gain to this
        // block's.
        record->gain = PerformanceAudioRateParams::gainOfLevel(parts.transition.getLevel());
        // Only raised here; activation clears it, so a killed transition stays cut while it
        // occupies the slot.
        if (parts.transition.isKilled())
            record->cutRequested = true;
    }
}

void PerformanceSlotLifeCycle::updateMacroModifiers()
{
    PerformanceMacroList& macroModifiers = parts.macroModifiers;
    // Left alone while an edit changes the list.
    if (macroModifiers.getPauseDepth() != 0)
        return;
    const ServerObject::ChildArrayPtr entries = macroModifiers.getChildArray();
    if (!entries)
        return;
    // The unchecked cast relies on the list holding no other kind of child.
    for (Object* child : *entries)
        if (auto* macro = static_cast<PerformanceAssignableMacroParameterModulation*>(child))
            macro->updateValue(&parts.inputValues);
}

void PerformanceSlotLifeCycle::pushParameters()
{
    // The common effect LFOs' rates, the tracks' mixer channels and the
    // output channels' strips are written on the mixer side (processMixer,
    // the tracks' block steps), where they are used.
    if (parts.suspendCount.load() == 0)
        updateSoloMode();
}

void PerformanceSlotLifeCycle::updateSoloMode()
{
    // One soloed track is enough, so the search stops at the first. A solo parameter counts only
    // if the track is its parent; one belonging to another object is passed over.
    bool soloed = false;
    for (DynamicTrack* track : tracks)
    {
        Track* typed = track->getTrack();
        const BoolParameter* solo = typed != nullptr ? typed->getSolo() : nullptr;
        if (solo != nullptr && solo->getParent() == typed && solo->isOn())
        {
            soloed = true;
            break;
        }
    }
    // Stored once, after the search, so readers do not see a false in between while a solo is on.
    soloMode.store(soloed, std::memory_order_relaxed);
}

// Fills the record and then lets the stage use it: LFO rates, track mixes and output parameters
// all have to be there before the stage processes the block. When suspended, the stage still runs
// with the last parameters, so its gain ramp and channel strips continue.
void PerformanceSlotLifeCycle::processMixer()
{
    const int32_t slot = getSlotIndex();
    PerformanceAudioRateParams* record = slot >= 0 ? context.getPerformanceAudioRateParams(slot) : nullptr;
    if (parts.suspendCount.load() == 0)
    {
        if (record != nullptr)
        {
            ChannelValues& processingValues = parts.processingValues;
            PerformanceCommonFxLfos& commonFxLfos = parts.commonFxLfos;
            // Fetched once, so that all the LFOs advance by the same number of clocks.
            const int64_t clocks = context.getTempoClockAdvance(slot, processingValues.getValueSetSelector());
            for (size_t i = 0; i < record->lfoRates.size(); ++i)
                commonFxLfos[i].computeRate(&processingValues, record->lfoRates[i], clocks);
        }
        for (DynamicTrack* track : tracks)
            track->mix();
        if (record != nullptr)
            fillOutputChannelParams(*record);
    }
    PerformanceSlotAudioState* stage = slot >= 0 ? context.getPerformanceSlotAudioState(slot) : nullptr;
    // The stage is asked after the parameters are written; a cut latched at the end of an earlier
    // block keeps it silent from here on.
    if (record != nullptr && stage != nullptr && stage->isSounding())
        stage->processBlock(*record);
}

// Called at activation, before the stage starts, and then for each mixed block. Outputs beyond the
// mixer's channels are ignored, as in outputCount.
void PerformanceSlotLifeCycle::fillOutputChannelParams(PerformanceAudioRateParams& record)
{
    PerformanceAudioOutputs& audioOutputs = parts.audioOutputs;
    const int32_t slot = getSlotIndex();
    const PerformanceSlotAudioState* stage = slot >= 0 ? context.getPerformanceSlotAudioState(slot) : nullptr;
    // The strip's current equaliser state goes along with its parameters, and is null when the
    // slot has no stage.
    for (int i = 0; i < std::min(audioOutputs.getNumChildren(), MixerDsp::maxOutputChannels); ++i)
        audioOutputs.getChannel(i)->computeBlock(record.outputParams[static_cast<size_t>(i)],
                                                 stage != nullptr ? &stage->getStripState(i).preFader.eq : nullptr);
}

} // namespace Calypter
