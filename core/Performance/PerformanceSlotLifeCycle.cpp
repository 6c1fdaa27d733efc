#include "Performance/PerformanceSlotLifeCycle.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceNotePath.h"
#include "Performance/PerformanceSlotAudioState.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "Performance/Shared/VoiceResources.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/VectorEG/VectorEGPool.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "Product/ProductBase.h"

#include <algorithm>

namespace Calypter
{

PerformanceSlotLifeCycle::PerformanceSlotLifeCycle(Performance& owner, PerformanceNotePath& path,
                                                   PerformanceMixerOrder& order)
    : performance(owner), context(*owner.getContext()), notePath(path), mixerOrder(order), globalKeyShiftListener(owner)
{
    tracks.reserve(static_cast<size_t>(std::max(0, SynthLimits::getNominalMaxPerformanceTracks())));
}

// --- Tracks the engine passes walk ---------------------------------------------------------

void PerformanceSlotLifeCycle::addTrack(DynamicTrack& track)
{
    if (track.getParent() == &performance.getTrackList()
        || std::find(addedTracks.begin(), addedTracks.end(), &track) != addedTracks.end())
        return;
    addedTracks.push_back(&track);
    publishTracks(followsTrackList);
}

void PerformanceSlotLifeCycle::publishTracks(bool withList, int first, int count)
{
    TrackList& trackList = performance.getTrackList();
    std::vector<DynamicTrack*> next;
    next.reserve(
        std::max(tracks.capacity(), static_cast<std::size_t>(trackList.getNumChildren()) + addedTracks.size()));
    if (withList)
        for (int i = 0; i < trackList.getNumChildren(); ++i)
            if (DynamicTrack* track = trackList.getSignal(i); track != nullptr && (i < first || i >= first + count))
                next.push_back(track);
    next.insert(next.end(), addedTracks.begin(), addedTracks.end());
    performance.runOnProcessingThread([this, &next] { installTracks(next); });
}

void PerformanceSlotLifeCycle::installTracks(std::vector<DynamicTrack*>& next)
{
    tracks.swap(next);
    // A note whose track left may not reach it any more.
    notePath.forgetNotesOutside(tracks);
}

void PerformanceSlotLifeCycle::removeTrackNotes(DynamicTrack& track)
{
    notePath.forgetNotesOf(track);
    if (performance.getState() == Performance::Waiting && performance.isReleased())
        performance.beginHold();
}

void PerformanceSlotLifeCycle::signalListChildrenInserted(int, int)
{
    mixerOrder.setRoutingChanged();
    publishTracks(true);
}

void PerformanceSlotLifeCycle::signalListChildrenAboutToBeDeleted(int first, int count)
{
    // Out of the engine passes before they are deleted.
    publishTracks(true, first, count);
}

void PerformanceSlotLifeCycle::signalListChildrenDeleted(int, int)
{
    mixerOrder.setRoutingChanged();
}

void PerformanceSlotLifeCycle::signalListChildrenRearranged(const std::vector<int>&)
{
    mixerOrder.setRoutingChanged();
    publishTracks(true);
}

void PerformanceSlotLifeCycle::GlobalKeyShiftListener::attach()
{
    Context& context = *performance.getContext();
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
        setting = nullptr;
    }
}

void PerformanceSlotLifeCycle::GlobalKeyShiftListener::objectValueChanged(Object*, int)
{
    performance.updateNoteShift();
}

void PerformanceSlotLifeCycle::GlobalKeyShiftListener::objectDeleted(Object* object)
{
    for (Object*& setting : settings)
        if (setting == object)
            setting = nullptr;
}

// --- Activation ----------------------------------------------------------------------------

void PerformanceSlotLifeCycle::prepareForSlot()
{
    performance.restart();
    mixerOrder.setRoutingChanged();
    if (ProductBase* product = ProductBase::instance())
        product->performanceActivated(performance);
}

void PerformanceSlotLifeCycle::prepareActivation()
{
    notePath.reserveNotes();
}

void PerformanceSlotLifeCycle::activateInSlot(int32_t slot)
{
    prepareActivation();
    TrackList& trackList = performance.getTrackList();
    // The tracks the engine passes will reach, each with its new sounding
    // data (none for a track that is not ready).
    std::vector<DynamicTrack*> next;
    next.reserve(
        std::max(tracks.capacity(), static_cast<std::size_t>(trackList.getNumChildren()) + addedTracks.size()));
    for (int i = 0; i < trackList.getNumChildren(); ++i)
        if (DynamicTrack* track = trackList.getSignal(i))
            next.push_back(track);
    next.insert(next.end(), addedTracks.begin(), addedTracks.end());
    std::vector<std::unique_ptr<SoundingTrackData>> prepared(next.size());
    for (std::size_t i = 0; i < next.size(); ++i)
        prepared[i] = next[i]->createSoundingData();
    performance.runOnProcessingThread([&] { activateOnProcessingThread(slot, next, prepared); });
    followsTrackList = true;
    trackList.addSignalListListener(*this);
    performance.getBusList().addSignalListListener(busListListener);
    globalKeyShiftListener.attach();
    // The data the tracks gave back, and the old list, go here.
    prepared.clear();
}

void PerformanceSlotLifeCycle::activateOnProcessingThread(int32_t slot, std::vector<DynamicTrack*>& next,
                                                          std::vector<std::unique_ptr<SoundingTrackData>>& prepared)
{
    Performance::AudioInputChannelList& audioInputs = performance.getAudioInputChannels();
    Performance::AudioOutputChannelList& audioOutputs = performance.getAudioOutputChannels();
    slotIndex.store(slot, std::memory_order_relaxed);
    // The slot's musical clock (the arpeggiator's, the tempo-synced parts') runs at its tempo.
    context.setPerformanceTempo(slot, static_cast<float>(performance.getTempo().getStoredValue()) * 0.01f);
    performance.restart();
    for (std::size_t i = 0; i < next.size(); ++i)
        if (prepared[i] != nullptr)
            prepared[i] = next[i]->activateWithSoundingData(std::move(prepared[i]));
    tracks.swap(next);
    notePath.clearNotes();
    holdState = false;
    mixerOrder.setRoutingChanged();
    performance.updateNoteShift();
    PerformanceAudioRateParams* record = context.getPerformanceAudioRateParams(slot);
    PerformanceSlotAudioState* stage = context.getPerformanceSlotAudioState(slot);
    if (record != nullptr && stage != nullptr)
    {
        record->cutRequested = false;
        record->holdState = false;
        record->gain = PerformanceAudioRateParams::gainOfLevel(performance.getLevel());
        record->lfoRates = {};
        record->inputCount = static_cast<int8_t>(audioInputs.getNumChildren());
        record->outputCount = static_cast<int8_t>(std::min(audioOutputs.getNumChildren(), MixerDsp::maxOutputChannels));
        record->outputParams = {};
        for (int i = 0; i < audioInputs.getNumChildren(); ++i)
            audioInputs.getChannel(i)->activate(slot);
        for (int i = 0; i < record->outputCount; ++i)
            audioOutputs.getChannel(i)->activate(record->outputParams[static_cast<size_t>(i)], slot);
        fillOutputChannelParams(*record);
        stage->start(*record);
    }
    performance.getPhysicsBlock().reset();
    performance.getPhysicsBlock().activate();
    performance.getArpeggiator().startChannelMode();
    performance.getModulatorList().activateAll(&performance.getChannelValues(0));
    LayerRotate* layerRotate = performance.getLayerRotate();
    if (PerformanceAudioRateParams* rotation = context.getPerformanceAudioRateParams(slot);
        rotation != nullptr && layerRotate)
        layerRotate->activate(rotation->layerRotate);
    if (ProductBase* product = ProductBase::instance())
        product->performanceActivated(performance);
}

void PerformanceSlotLifeCycle::deactivateFromSlot()
{
    stopFollowingLists();
    globalKeyShiftListener.detach();
    followsTrackList = false;
    performance.reportLoadState();
    // Made here, so that the processing thread allocates nothing: the
    // tracks' sounding data is handed over into stopped, and the engine
    // passes keep only the added tracks.
    std::vector<DynamicTrack*> next;
    next.reserve(std::max(tracks.capacity(), addedTracks.size()));
    next.insert(next.end(), addedTracks.begin(), addedTracks.end());
    std::unique_ptr<Track::SoundingDataList[]> stopped(new Track::SoundingDataList[tracks.size()]);
    performance.runOnProcessingThread(
        [this, &next, &stopped]
        {
            // A performance that never sounded has nothing to give back.
            if (performance.getState() > Performance::Idle)
                releaseFromSlot(stopped.get());
            installTracks(next);
        });
    // The sound-transition lock could only be tried there.
    performance.settleListing();
    // The tracks' sounding data and the old list are deleted here.
    stopped.reset();
}

void PerformanceSlotLifeCycle::stopFollowingLists()
{
    performance.getTrackList().removeSignalListListener(*this);
    performance.getBusList().removeSignalListListener(busListListener);
}

void PerformanceSlotLifeCycle::releaseFromSlot(Track::SoundingDataList* stopped)
{
    Performance::AudioOutputChannelList& audioOutputs = performance.getAudioOutputChannels();
    const int32_t slot = getSlotIndex();
    if (VectorEGPool* vectorEGs = context.get<VoiceResources>().vectorEGPool)
        vectorEGs->freeAllOfPerformance(performance);
    performance.getPhysicsBlock().deactivate();
    performance.getArpeggiator().stopChannelMode();
    if (LayerRotate* layerRotate = performance.getLayerRotate())
        layerRotate->deactivate();
    mixerOrder.clearMixerOrder();
    notePath.clearNotes();
    performance.getChannelValues(0).resetNoteState();
    performance.getChannelValues(1).resetNoteState();
    // Every track stops sounding, its channel values reset; the performance
    // forgot their notes already.
    for (std::size_t i = 0; i < tracks.size(); ++i)
    {
        tracks[i]->resetHeldNotes();
        tracks[i]->stopSounding(stopped[i], true);
    }
    if (PerformanceSlotAudioState* stage = slot >= 0 ? context.getPerformanceSlotAudioState(slot) : nullptr)
        stage->stop();
    if (PerformanceAudioRateParams* record = slot >= 0 ? context.getPerformanceAudioRateParams(slot) : nullptr)
        for (int i = 0; i < std::min(audioOutputs.getNumChildren(), MixerDsp::maxOutputChannels); ++i)
            audioOutputs.getChannel(i)->deactivate(record->outputParams[static_cast<size_t>(i)]);
    performance.getModulatorList().deactivateAll();
    performance.reset();
}

void PerformanceSlotLifeCycle::refreshRouting(int32_t)
{
    for (DynamicTrack* track : tracks)
        if (Track* typed = track->getTrack())
            typed->purgeFinishedSoundingData();
    if (mixerOrder.takeRoutingChanged())
        mixerOrder.rebuildMixerOrder();
}

// --- Per-block steps -----------------------------------------------------------------------

void PerformanceSlotLifeCycle::updateChannelValues()
{
    if (performance.getSuspendCount() != 0)
        return;
    performance.getChannelValues(1).copyFrom(performance.getChannelValues(0));
    Performance::AudioInputChannelList& audioInputs = performance.getAudioInputChannels();
    for (int i = 0; i < audioInputs.getNumChildren(); ++i)
        if (AudioInputChannel* channel = audioInputs.getChannel(i))
            channel->refreshChannelValues();
    for (DynamicTrack* track : tracks)
        track->refreshChannelValues();
    Performance::AudioOutputChannelList& audioOutputs = performance.getAudioOutputChannels();
    for (int i = 0; i < audioOutputs.getNumChildren(); ++i)
        if (AudioOutputChannel* channel = audioOutputs.getChannel(i))
            channel->refreshChannelValues();
}

void PerformanceSlotLifeCycle::processBlock()
{
    if (performance.getSuspendCount() != 0)
        return;
    Performance::PerformanceChannelValues& inputValues = performance.getChannelValues(0);
    inputValues.advanceBlock();
    if (CommonModulatorList& modulators = performance.getModulatorList(); modulators.isActive())
        modulators.updateAll();
    if (VectorEGPool* vectorEGs = context.get<VoiceResources>().vectorEGPool)
        vectorEGs->processBlock(performance);
    performance.getPhysicsBlock().processBlock(&performance.getChannelValues(1), performance.getModulationOutputs());
    updateMacroModifiers();
    const int32_t slot = getSlotIndex();
    // The slot's musical clock runs at the modulated tempo.
    if (slot >= 0)
        context.setSlotTempo(slot,
                             static_cast<float>(performance.getTempo().getModulatedIntValues(&inputValues)[0]) * 0.01f);
    performance.getArpeggiator().processBlock();
    // The slot's running wave-sequence notes tick (the synthesis threads' releases applied first).
    if (WaveSequencerSubRateParamsPool* waveSequences = context.get<VoiceResources>().waveSequencerPool;
        waveSequences != nullptr && slot >= 0)
        waveSequences->runBlocks(slot);
    // The tracks' own block steps run on the synthesis threads (QftManager::prepareTracks).
    Performance::AudioInputChannelList& audioInputs = performance.getAudioInputChannels();
    for (int i = 0; i < audioInputs.getNumChildren(); ++i)
        if (AudioInputChannel* channel = audioInputs.getChannel(i))
            channel->getChannelValues(0).advanceBlock();
    Performance::AudioOutputChannelList& audioOutputs = performance.getAudioOutputChannels();
    for (int i = 0; i < audioOutputs.getNumChildren(); ++i)
        if (AudioOutputChannel* channel = audioOutputs.getChannel(i))
            channel->getChannelValues(0).advanceBlock();
    if (performance.getState() == Performance::Waiting && performance.isReleased())
        performance.beginHold();
    PerformanceAudioRateParams* record = slot >= 0 ? context.getPerformanceAudioRateParams(slot) : nullptr;
    // "Hold" released since the last block: the withheld note-offs go now.
    const bool holdOn = performance.getHold().getModulatedIntValues(&inputValues)[0] != 0;
    if (holdOn != holdState)
    {
        holdState = holdOn;
        if (record != nullptr)
            record->holdState = holdOn;
        if (!holdOn)
            notePath.releaseHeldNotes();
    }
    if (LayerRotate* layerRotate = performance.getLayerRotate())
        layerRotate->updateTick();
    performance.advanceBlock();
    if (record != nullptr)
    {
        record->gain = PerformanceAudioRateParams::gainOfLevel(performance.getLevel());
        if (performance.isKilled())
            record->cutRequested = true;
    }
}

void PerformanceSlotLifeCycle::updateMacroModifiers()
{
    Performance::MacroList& macroModifiers = performance.getMacroModifiers();
    // Left alone while an edit changes the list.
    if (macroModifiers.getPauseDepth() != 0)
        return;
    const ServerObject::ChildArrayPtr entries = macroModifiers.getChildArray();
    if (!entries)
        return;
    for (Object* child : *entries)
        if (auto* macro = static_cast<PerformanceAssignableMacroParameterModulation*>(child))
            macro->updateValue(&performance.getChannelValues(0));
}

void PerformanceSlotLifeCycle::pushParameters()
{
    // The common effect LFOs' rates, the tracks' mixer channels and the
    // output channels' strips are written on the mixer side (processMixer,
    // the tracks' block steps), where they are used.
    if (performance.getSuspendCount() == 0)
        updateSoloMode();
}

void PerformanceSlotLifeCycle::updateSoloMode()
{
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
    soloMode.store(soloed, std::memory_order_relaxed);
}

void PerformanceSlotLifeCycle::processMixer()
{
    const int32_t slot = getSlotIndex();
    PerformanceAudioRateParams* record = slot >= 0 ? context.getPerformanceAudioRateParams(slot) : nullptr;
    if (performance.getSuspendCount() == 0)
    {
        if (record != nullptr)
        {
            Performance::PerformanceChannelValues& processingValues = performance.getChannelValues(1);
            Performance::CommonFxLfoGroup& commonFxLfos = performance.getCommonFxLfos();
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
    if (record != nullptr && stage != nullptr && stage->isSounding())
        stage->processBlock(*record);
}

void PerformanceSlotLifeCycle::fillOutputChannelParams(PerformanceAudioRateParams& record)
{
    Performance::AudioOutputChannelList& audioOutputs = performance.getAudioOutputChannels();
    const int32_t slot = getSlotIndex();
    const PerformanceSlotAudioState* stage = slot >= 0 ? context.getPerformanceSlotAudioState(slot) : nullptr;
    for (int i = 0; i < std::min(audioOutputs.getNumChildren(), MixerDsp::maxOutputChannels); ++i)
        audioOutputs.getChannel(i)->computeBlock(record.outputParams[static_cast<size_t>(i)],
                                                 stage != nullptr ? &stage->getStripState(i).preFader.eq : nullptr);
}

} // namespace Calypter
