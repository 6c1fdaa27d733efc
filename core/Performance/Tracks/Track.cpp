/*
 * Routes MIDI to a track's channel values and sounding data, keeps the current and fading sounding
 * data in an owned list, and turns volume, pan, sends and controllers into gains for a mixer
 * channel. Retiring moves the current data behind the older ones, and purging later takes the
 * finished ones out for deletion away from the processing thread. The dynamic track holds only raw
 * pointers to this list, so a change to the list has to be followed by publishSoundingData. The
 * remaining code registers the common parameters and moves them to and from the protocol message,
 * using the same defaults in both places.
 */
#include "Performance/Tracks/Track.h"

#include "Bank/MixerMidiControl.h"
#include "Context/Context.h"
#include "MIDI/ControlChangeDescriptorTable.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditResources.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/AudioBusResources.h"
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "Product/ProductResources.h"
#include "SubRate/Midi/MidiControllers.h"
#include "SubRate/Midi/MidiNotes.h"
#include "SubRate/Mixer/PanGains.h"

#include <algorithm>
#include <cstring>

namespace Calypter
{

// The owner may be null, and each pointer derived from it is then null as well. That is why later
// methods test context, performance, buses, edits and channelValues before use.
Track::Track(DynamicTrack* dynamicTrack)
    : ServerObject("Object"), owner(dynamicTrack),
      context(dynamicTrack != nullptr ? dynamicTrack->getContext() : nullptr),
      performance(dynamicTrack != nullptr ? dynamicTrack->getPerformanceServices() : nullptr),
      buses(context != nullptr ? &context->get<AudioBusResources>() : nullptr),
      edits(context != nullptr ? &context->get<EditResources>() : nullptr), productParts(ProductResources::of(context)),
      output("Output", this), sends("Sends", this)
{
    if (context != nullptr)
        channelValues = std::make_unique<ChannelValues>(*context, 0);
}

// Constructor and destructor are defined here because the header only forward-declares
// SoundingTrackData, and a unique_ptr needs the complete type to delete what it holds.
Track::SoundingDataList::SoundingDataList() = default;

Track::SoundingDataList::~SoundingDataList() = default;

// Only deletes. Data that was on the engine must have had leaveEngine called first, as
// purgeFinishedSoundingData does before it clears its local list.
void Track::SoundingDataList::clear()
{
    for (int i = 0; i < numPrevious; ++i)
        previous[static_cast<size_t>(i)].reset();
    numPrevious = 0;
    current.reset();
}

// Slots below numPrevious are dereferenced without a null test, so whatever edits the list must
// keep them filled without gaps.
void Track::SoundingDataList::leaveEngine()
{
    if (current != nullptr)
        current->leaveEngine();
    for (int i = 0; i < numPrevious; ++i)
        previous[static_cast<size_t>(i)]->leaveEngine();
}

std::unique_ptr<SoundingTrackData> Track::createSoundingTrackData(bool)
{
    return nullptr;
}

Track::~Track()
{
    // The sounding data go first, while the output, sends and parameters they may refer to still
    // exist. The children that are members of this object are then detached from the tree before
    // their own destructors run.
    sounding.clear();
    sends.deleteChildren(0, sends.getNumChildren(), ChangedInternallyDirect);
    removeChildren(0, getNumChildren(), false);
}

// A track built without an owner has no stored context and falls back to the one its base class
// finds.
Context* Track::getContext() const
{
    return context != nullptr ? context : ServerObject::getContext();
}

void Track::registerParameters(bool withSolo)
{
    output.resetOutputDefaults();
    appendChild(&output);
    appendChild(&sends);
    addParameter(&enable, "Enable", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(1)), 1);
    addParameter(&mute, "Mute", &NamedDescriptors::boolModulatable(), ParameterValue(int32_t(0)), 1);
    if (withSolo)
    {
        // The object exists only for tracks that asked for it. A null solo is what tells the mute
        // decision and the message code that the track has no such switch.
        solo = std::make_unique<BoolParameter>();
        addParameter(solo.get(), "Solo", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    }
    addParameter(&enableDamper, "Enable Damper", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(1)), 1);
    addParameter(&enableOtherControllers, "Enable Other Controllers", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(1)), 1);
    keyZone.initialize("Bottom Key", "Top Key", &NamedDescriptors::nonModulatableStandardMidiKey(),
                       "Bottom Fade Range", "Top Fade Range", "Bottom Fade Start", "Top Fade Start",
                       "Bottom Curve Type", "Top Curve Type", &NamedDescriptors::keyFadeRange(), 0,
                       &NamedDescriptors::nonModulatableStandardMidiKey());
    velocityZone.initialize("Bottom Velocity", "Top Velocity", &NamedDescriptors::nonModulatableVelocity(),
                            "Bottom Fade Range", "Top Fade Range", "Bottom Fade Start", "Top Fade Start",
                            "Bottom Curve Type", "Top Curve Type", &NamedDescriptors::velocityFadeRange(), 0,
                            &NamedDescriptors::nonModulatableVelocity());
    appendChild(&keyZone);
    appendChild(&velocityZone);
    addParameter(&useGlobalMidiChannel, "Use Global MIDI Channel", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(1)), 1);
    // The channel matters only while "Use Global MIDI Channel" is off. Its default of -1 means no
    // channel has been chosen.
    addParameter(&midiInputChannel, "MIDI Input Channel", &NamedDescriptors::nullableMidiChannel(),
                 ParameterValue(int32_t(-1)), 0);
}

// With a global channel of 5 the result is 5 while the global switch is on. With the switch off
// and the stored channel still at -1 the result is -1, the same value a track without MIDI input
// returns.
int Track::getMidiInputChannel(int globalChannel) const
{
    if (!takesMidiInput())
        return -1;
    if (useGlobalMidiChannel.isOn())
        return globalChannel;
    return midiInputChannel.getStoredValue();
}

bool Track::isTrackActive() const
{
    return owner != nullptr && owner->isActive();
}

void Track::onParameterChanged(ServerObject* child)
{
    ServerObject::onParameterChanged(child);
    // The track's own channel can be edited only while the global one is not in use, so the two
    // settings do not compete.
    if (child == &useGlobalMidiChannel)
        midiInputChannel.setEnabled(!useGlobalMidiChannel.isOn());
    else if ((child == &enableDamper || child == &enableOtherControllers) && isTrackActive())
        runOnEngineSide([this] {
            // Activity is tested again where the work runs, since the earlier test was made on the
            // calling side and the state can differ by now.
            if (!isTrackActive())
                return;
            controllerSwitchesChanged();
            // Only the current sounding data takes the new flags here; the older ones are not
            // refreshed.
            if (sounding.current != nullptr)
                sounding.current->refreshChannelFlags();
        });
}

// Both switches on give 1 | (1 << 8) = 257, damper alone gives 1 and the other controllers alone
// give 256.
uint16_t Track::getReceiveFlags() const
{
    const uint16_t damper = enableDamper.isOn() ? 1 : 0;
    const uint16_t controllers = enableOtherControllers.isOn() ? 1 : 0;
    return static_cast<uint16_t>(damper | controllers << 8);
}

// A message first triggers its special actions, then updates the channel values, then reaches the
// sounding data. A controller reset is expanded into single messages that re-enter this method, so
// each passes through the same steps as one received from outside.
void Track::processMidiMessage(const MidiMessage& message, int64_t source)
{
    const uint8_t* bytes = message.getData();
    const int32_t size = message.getSize();
    if (size < 1)
        return;
    const uint8_t status = bytes[0];
    // The size test protects the reads of bytes[1] that follow: a controller message shorter than
    // three bytes triggers none of the special actions.
    const bool isController = MidiStatus::kindOf(status) == MidiStatus::controller && size >= 3;
    const bool resetAll = isController && bytes[1] == MidiController::resetAllControllers;
    if (isController && bytes[1] == MidiController::allSoundOff)
    {
        // All sound off: the voices of every sounding data end; the sounds
        // themselves go on playing.
        if (sounding.current != nullptr)
            sounding.current->allSoundOff();
        for (int i = 0; i < sounding.numPrevious; ++i)
            sounding.previous[static_cast<size_t>(i)]->allSoundOff();
    }
    // The performance is given the channel counted from 1 while the status byte counts from 0,
    // hence the added one: channel index 2 is passed as 3.
    if (isController && bytes[1] >= MidiController::omniOff && bytes[1] <= MidiController::polyOn
        && performance != nullptr)
        performance->allNotesOff(source, MidiStatus::channelOf(status) + 1);
    if (resetAll)
    {
        // Without a descriptor table every controller in the loop is reset to 0. The loop starts
        // one past the bank select MSB and skips its LSB, so the selected bank survives the reset.
        const int32_t channel = MidiStatus::channelOf(status);
        const ControlChangeDescriptorTable* table = ControlChangeDescriptorTable::getInstance();
        for (uint32_t controller = MidiController::bankSelectMsb + 1; controller <= MidiController::lastValueController;
             ++controller)
        {
            if (controller == MidiController::bankSelectLsb)
                continue;
            processMidiMessage(
                MidiMessage::channelMessage(MidiStatus::controller, channel, static_cast<uint8_t>(controller),
                                            table != nullptr ? table->getEntry(controller).defaultValue : uint8_t(0)),
                source);
        }
        processMidiMessage(MidiMessage::channelMessage(MidiStatus::pitchBend, channel, MidiData::pitchBendCentreLsb,
                                                       MidiData::pitchBendCentreMsb),
                           source);
        processMidiMessage(MidiMessage::channelMessage(MidiStatus::channelPressure, channel, 0), source);
        // Key pressure is stored per key, so zeroing it takes one message for each note, in
        // addition to the single channel pressure message above.
        for (uint8_t key = 0; key < MidiNote::count; ++key)
            processMidiMessage(MidiMessage::channelMessage(MidiStatus::polyPressure, channel, key, 0), source);
    }
    // The reset itself reached the channel values as the messages above:
    // their own reset would also clear the bank select (0 and 32).
    if (channelValues != nullptr && !resetAll)
        channelValues->processMidiMessage(static_cast<int32_t>(channelValues->getContext().getBlockCounter()), bytes,
                                          size);
    // The channel values were updated whether or not the track is active, so they are current when
    // it becomes active. The sounding data hear the message only while it is. A reset message is
    // itself forwarded here too, after the messages it was expanded into.
    if (isTrackActive())
        sendToSoundingData(bytes, size);
}

// The largest count among the held keys and the sounding data is used, not their sum, because the
// same key press can be counted in several of them. With remembered[60] = 1, two held entries for
// 60 and a current sounding data counting three, down is 3 and two note-offs are sent.
void Track::endKeysBeyond(const std::array<uint8_t, 128>& remembered, int32_t channel)
{
    for (int32_t note = 0; note < MidiNote::count; ++note)
    {
        int32_t down = 0;
        if (channelValues != nullptr)
            for (int i = 0; i < channelValues->getNumHeldKeys(); ++i)
                down += channelValues->getHeldKey(i) == note ? 1 : 0;
        if (sounding.current != nullptr)
            down = std::max(down, sounding.current->countKeysDown(note));
        for (int i = 0; i < sounding.numPrevious; ++i)
            down = std::max(down, sounding.previous[static_cast<size_t>(i)]->countKeysDown(note));
        const MidiMessage off =
            MidiMessage::channelMessage(MidiStatus::noteOff, channel, static_cast<uint8_t>(note), 0);
        // The count in down is taken before the first note-off, because each one sent can change
        // the counts it came from. Nothing is sent when the performance remembers as many presses
        // as are down, or more.
        for (int32_t i = remembered[static_cast<size_t>(note)]; i < down; ++i)
            processMidiMessage(off);
    }
}

void Track::sendToSoundingData(const uint8_t* bytes, int32_t size)
{
    if (bytes == nullptr || size < 1)
        return;
    soundingDataMessage(bytes, size);
    if (owner == nullptr)
        return;
    const MidiMessage message(bytes, size);
    // The receivers come from the owner's view, not from the list here, so they are the ones last
    // published.
    if (SoundingTrackData* data = owner->getCurrentSoundingData())
        data->receiveMidiMessage(message);
    // Notes and pedals begun before a change of sound still end in the sound that plays them.
    if (productParts.product.load() != nullptr && isReleaseMessage(message))
        for (int i = 0; i < owner->getNumPreviousSoundingData(); ++i)
            if (SoundingTrackData* previous = owner->getPreviousSoundingData(i))
                previous->receiveMidiMessage(message);
}

// Passes raw pointers while ownership stays in the list. It has to run after the list changes and
// before removed data are deleted, or the owner would keep pointers to deleted objects. Unused
// slots of the view are null.
void Track::publishSoundingData()
{
    if (owner == nullptr)
        return;
    std::array<SoundingTrackData*, maxPreviousSoundingData> view{};
    for (int i = 0; i < sounding.numPrevious; ++i)
        view[static_cast<size_t>(i)] = sounding.previous[static_cast<size_t>(i)].get();
    owner->setSoundingDataView(sounding.current.get(), view.data(), sounding.numPrevious);
}

std::unique_ptr<SoundingTrackData> Track::exchangeSoundingData(std::unique_ptr<SoundingTrackData> data)
{
    if (!takesMidiInput())
        return data;
    // After the swap data holds the former current one, which goes back to the caller, so nothing
    // is deleted here. Passing null simply takes the current one out. The view is published before
    // the hook, so the hook already sees the new data through the owner.
    sounding.current.swap(data);
    publishSoundingData();
    if (sounding.current != nullptr)
        soundingDataInstalled(*sounding.current);
    return data;
}

void Track::adoptSoundingData(SoundingDataList& list)
{
    // The hook runs before the swap, while the track still holds its own data, and is left out
    // when there is none. Afterwards list owns what the track held and the caller decides when to
    // delete it.
    if (!sounding.empty())
        soundingStopping();
    sounding.current.swap(list.current);
    sounding.previous.swap(list.previous);
    std::swap(sounding.numPrevious, list.numPrevious);
    publishSoundingData();
}

// The sounding data are walked twice so that updateEffects runs after all of them were updated and
// before any of them has its input routed. Merging the loops would break that order.
void Track::updateSoundingData()
{
    updateModulators();
    if (sounding.current != nullptr)
        sounding.current->updateSubRate();
    for (int i = 0; i < sounding.numPrevious; ++i)
        sounding.previous[static_cast<size_t>(i)]->updateSubRate();
    updateEffects();
    if (sounding.current != nullptr)
        sounding.current->updateInputRouting();
    for (int i = 0; i < sounding.numPrevious; ++i)
        sounding.previous[static_cast<size_t>(i)]->updateInputRouting();
    updateOutputs();
}

// Stopped data stay in the list while they fade; purgeFinishedSoundingData takes them out once
// they have finished.
void Track::stopAllSoundingData()
{
    if (sounding.current != nullptr)
        sounding.current->stop();
    for (int i = 0; i < sounding.numPrevious; ++i)
        sounding.previous[static_cast<size_t>(i)]->stop();
}

// With no current sounding data there is nothing to retire, which counts as success and leaves
// madeRoom untouched.
bool Track::retireSoundingData(std::unique_ptr<SoundingTrackData>* madeRoom)
{
    if (sounding.current == nullptr)
        return true;
    if (sounding.numPrevious >= maxPreviousSoundingData)
    {
        if (madeRoom == nullptr)
            return false;
        // The sound that plays is never the one to go: an older one that
        // has ended, else the oldest already fading out.
        int leaving = -1;
        // The searches run in order of preference, and each stops at its first match, which is the
        // oldest because the list is sorted by age.
        for (int i = 0; i < sounding.numPrevious && leaving < 0; ++i)
        {
            const int32_t state = sounding.previous[static_cast<size_t>(i)]->getState();
            if (state == QftStateMachine::Idle || state == QftStateMachine::Finished)
                leaving = i;
        }
        for (int i = 0; i < sounding.numPrevious && leaving < 0; ++i)
            if (sounding.previous[static_cast<size_t>(i)]->isStopped()
                || sounding.previous[static_cast<size_t>(i)]->isKilled())
                leaving = i;
        // If neither search matched, leaving is still -1 and becomes 0, so the oldest one goes
        // whatever its state.
        leaving = std::max(leaving, 0);
        // It must leave the engine here, before the caller takes it away to be deleted on another
        // thread.
        sounding.previous[static_cast<size_t>(leaving)]->leaveEngine();
        *madeRoom = std::move(sounding.previous[static_cast<size_t>(leaving)]);
        // Closes the gap and keeps the order by age: when index 2 of 8 leaves, 3 to 7 move to 2 to
        // 6 and the count becomes 7, which frees the last slot for the current one.
        for (int i = leaving + 1; i < sounding.numPrevious; ++i)
            sounding.previous[static_cast<size_t>(i - 1)] = std::move(sounding.previous[static_cast<size_t>(i)]);
        --sounding.numPrevious;
    }
    // The release has to come before the move, which leaves current null.
    sounding.current->release();
    sounding.previous[static_cast<size_t>(sounding.numPrevious++)] = std::move(sounding.current);

    // At most three older sounds keep sounding; the rest fade out, oldest
    // first, those on their way out already before the others.
    int excess = sounding.numPrevious - 3;
    // Five older ones give an excess of 2. Data already fading or finished count against it too,
    // since they are among the five; if only one matches here, the next loop has to stop one more.
    for (int i = 0; i < sounding.numPrevious && excess > 0; ++i)
    {
        SoundingTrackData& data = *sounding.previous[static_cast<size_t>(i)];
        const int32_t state = data.getState();
        if (state == QftStateMachine::Holding || state == QftStateMachine::FadingOut
            || state == QftStateMachine::Finished || data.isReleased())
        {
            data.stop();
            --excess;
        }
    }
    // Skips data that are already stopped, killed or finished, so what is left of the excess is
    // spent on ones that still sound.
    for (int i = 0; i < sounding.numPrevious && excess > 0; ++i)
    {
        SoundingTrackData& data = *sounding.previous[static_cast<size_t>(i)];
        if (!data.isStopped() && !data.isKilled() && data.getState() != QftStateMachine::Finished)
        {
            data.stop();
            --excess;
        }
    }
    publishSoundingData();
    return true;
}

// True as well for a track that holds no sounding data at all.
bool Track::allSoundingDataFinished() const
{
    for (int i = 0; i < sounding.numPrevious; ++i)
        if (!sounding.previous[static_cast<size_t>(i)]->isReleased())
            return false;
    return sounding.current == nullptr || sounding.current->isReleased();
}

void Track::purgeFinishedSoundingData()
{
    if (sounding.numPrevious == 0)
        return;
    SoundingDataList finished;
    // The lambda fills a local list by reference and that list is cleared right below, so this
    // relies on the lambda having run by the time the call returns.
    runOnEngineSide([this, &finished] {
        // Compacts the list in place and keeps its order. For playing, finished, playing the first
        // stays, the second moves to finished and the third moves from slot 2 to slot 1, leaving
        // kept at 2.
        int kept = 0;
        for (int i = 0; i < sounding.numPrevious; ++i)
        {
            std::unique_ptr<SoundingTrackData>& data = sounding.previous[static_cast<size_t>(i)];
            const int32_t state = data->getState();
            if (state == QftStateMachine::Idle || state == QftStateMachine::Finished)
                finished.previous[static_cast<size_t>(finished.numPrevious++)] = std::move(data);
            else if (kept != i)
                sounding.previous[static_cast<size_t>(kept++)] = std::move(data);
            else
                ++kept;
        }
        sounding.numPrevious = kept;
        // The owner's view drops the finished data before they leave the engine and are deleted.
        publishSoundingData();
        finished.leaveEngine();
    });
    // Deleted here, off the processing thread.
    finished.clear();
}

void Track::refreshChannelValues()
{
    channelValuesRefreshing();
    if (sounding.current != nullptr)
        sounding.current->copyChannelValues();
    for (int i = 0; i < sounding.numPrevious; ++i)
        sounding.previous[static_cast<size_t>(i)]->copyChannelValues();
}

void Track::releaseAllNotes()
{
    // Held keys and pressures are forgotten even on an inactive track; only the notesReleased hook
    // depends on activity, and it runs before the sounding data end their notes.
    if (channelValues != nullptr)
    {
        channelValues->clearPolyPressure();
        channelValues->resetNoteState();
    }
    if (isTrackActive())
        notesReleased();
    if (sounding.current != nullptr)
        sounding.current->clearNoteState();
    for (int i = 0; i < sounding.numPrevious; ++i)
        sounding.previous[static_cast<size_t>(i)]->clearNoteState();
}

void Track::resetChannelValues()
{
    // When no prototype is available the controller state of the track's channel values stays as
    // it is, while the sounding data below are still reset.
    if (channelValues != nullptr)
        if (const ChannelValuesPrototype* prototype = ChannelValues::getDefaultValues())
            channelValues->loadControllerState(*prototype);
    // An active track has activation state 2 or 3, so the hook receives 0 or 1.
    if (isTrackActive() && owner != nullptr)
        channelValuesReset(owner->getActivationState() - 2);
    if (sounding.current != nullptr)
        sounding.current->resetChannelValues();
    for (int i = 0; i < sounding.numPrevious; ++i)
        sounding.previous[static_cast<size_t>(i)]->resetChannelValues();
}

// In solo mode the solo switch replaces "Mute" instead of adding to it: a soloed track is heard
// even with "Mute" on. A track without a solo switch keeps following "Mute" in either mode.
bool Track::isMutedForMix(bool soloMode, const ModulationSourceData* modulation) const
{
    if (solo != nullptr && soloMode)
        return !solo->isOn();
    return mute.getModulatedIntValue(modulation) != 0;
}

void Track::switchOffForInsufficientCost()
{
    // The engine runs while a driver runs its blocks (or the tree says so).
    const SynchronousEditQueue* blocks = edits != nullptr ? edits->synchronousEditQueue : nullptr;
    const bool engineRuns = isInRunningEngine() || (blocks != nullptr && blocks->areBlocksRunning());
    const bool direct = context == nullptr || !engineRuns || context->getLock().isLockedByCurrentThread();
    if (direct)
    {
        // Setting the value directly also cancels a retry still waiting from an earlier refused
        // post.
        switchOffRefused.store(false);
        enable.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    }
    else
        switchOffRefused.store(!enable.setValueLater(ParameterValue(int32_t(0)), ChangedInternallyDirect));
}

void Track::postRefusedChanges()
{
    // The flag is taken and cleared in one step before the retry, so a new refusal can set it
    // again for the next block.
    if (switchOffRefused.exchange(false))
        switchOffForInsufficientCost();
}

void Track::writeSoundingDataOutputs(SoundingTrackData& data, const MixerMidiControl* control,
                                     const ChannelValuesBase* values, const ModulationSourceData* modulation)
{
    AudioBusRegistry* registry = buses != nullptr ? buses->audioBusRegistry : nullptr;
    MixerChannelAudioRateParams* record = registry != nullptr ? registry->getChannelRecord(data.getMixerChannel())
                                                              : nullptr;
    // Without a registry or a mixer channel there is no record to write, and the output is left as
    // it was.
    if (record == nullptr)
        return;
    ChannelWrite in;
    in.muted = isMutedForMix(performance != nullptr && performance->isSoloMode(), modulation);
    in.modulation = modulation;
    in.gainFactor = data.getVolumeGain();
    in.fadeLevel = data.getLevel();
    in.flag = data.getStartFlag();
    // Without control the three switches stay false and the controller values are ignored. With
    // control but no values the defaults of ChannelWrite apply; its pan of 64, for instance,
    // shifts nothing.
    if (control != nullptr)
    {
        in.volumeControl = control->isCc7Enabled();
        in.panControl = control->isCc10Enabled();
        in.expressionControl = control->isCc11Enabled();
    }
    if (values != nullptr)
    {
        in.volume = values->getController(MidiController::volume).value;
        in.pan = values->getController(MidiController::pan).value;
        in.expression = values->getController(MidiController::expression).value;
    }
    writeMixerChannel(in, *record);
}

// The starting pair of -850 and gain 0 is already a valid result, so no separate flag is needed to
// mark the cache as filled.
float Track::PathGains::volumeGainOf(int32_t tenths)
{
    if (tenths != volumeTenths)
    {
        volumeTenths = tenths;
        volumeGain = TrackOutput::gainOfTenths(tenths);
    }
    return volumeGain;
}

const MixerChannelAudioRateParams::GainMatrix& Track::PathGains::panGainsOf(float newPan, float newGain)
{
    // Compared bit for bit: -0 and NaN count as changes.
    const auto bitsOf = [](float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    };
    // The panned flag forces the first computation: a first request for pan 0 and gain 0 would
    // otherwise match the initial fields and return a matrix that was never computed. The returned
    // reference points into the cache and changes with the next recomputation.
    if (!panned || bitsOf(newPan) != bitsOf(pan) || bitsOf(newGain) != bitsOf(gain))
    {
        pan = newPan;
        gain = newGain;
        gains = computePanGains(newPan, newGain);
        panned = true;
    }
    return gains;
}

// Computes the output's gain matrix first, because post-fader sends are built from it. Each path
// has its own cache, index 0 for the output and 1 + i for send i, so unchanged settings cost no
// new pan or volume maths.
void Track::writeMixerChannel(const ChannelWrite& in, MixerChannelAudioRateParams& record)
{
    // Output.
    PathGains& outputPath = pathGains[0];
    record.outputDestination = output.getBus().getSignal();
    // Mute acts only by zeroing this gain. Post-fader sends follow because they use the output
    // matrix, while pre-fader sends do not pass through it.
    float gain = in.muted ? 0.0f : outputPath.volumeGainOf(output.getVolumeTenths(in.modulation)) * in.gainFactor;
    float pan = outputPath.panFractionOf(output.getPanValue(in.modulation));
    if (in.volumeControl)
    {
        // The curve value is applied twice, so a curve value of 0.5 scales the gain by 0.25.
        const float f = midiGainCurve(in.volume);
        gain = f * gain * f;
    }
    if (in.panControl)
    {
        // Maps controller values 0 and 1 to -1, 64 to 0 and 127 to 1; the clamp makes the lower
        // side as long as the upper. The controller then moves pan over the distance left to that
        // side: from 0.5, value 127 gives 0.5 + 1 * 0.5 = 1 and value 0 gives 0.5 - 1 * 1.5 = -1.
        const float e = static_cast<float>(std::max(in.pan - 64, -63)) / 63.0f;
        pan = e > 0.0f ? pan + e * (1.0f - pan) : pan + e * (pan + 1.0f);
    }
    if (in.expressionControl)
    {
        const float f = midiGainCurve(in.expression);
        gain = f * gain * f;
    }
    output.setOutputGain(gain);
    const MixerChannelAudioRateParams::GainMatrix o = outputPath.panGainsOf(pan, gain);
    record.outputGains = o;

    // Sends: post-fader ones follow the output's gains.
    const int numSends = sends.getNumEngineSends();
    // Runs over all send slots of the record, not just the sends in use, so the slot of a removed
    // send is reset and does not keep its old destination and gains.
    for (int i = 0; i < MixerChannelAudioRateParams::numSends; ++i)
    {
        MixerChannelAudioRateParams::Send& entry = record.sends[static_cast<size_t>(i)];
        TrackSend* send = i < numSends ? sends.getEngineSend(i) : nullptr;
        if (send == nullptr)
        {
            entry = MixerChannelAudioRateParams::Send();
            continue;
        }
        PathGains& path = pathGains[static_cast<size_t>(1 + i)];
        entry.destination = send->getBus().getSignal();
        const MixerChannelAudioRateParams::GainMatrix& s =
            path.panGainsOf(path.panFractionOf(send->getPanValue(in.modulation)),
                            path.volumeGainOf(send->getVolumeTenths(in.modulation)));
        // A post-fader send takes the 2 by 2 product of the output matrix and its own. With o =
        // {0.5, 0, 0, 0.5} and s = {1, 0, 0, 0.5} the result is {0.5, 0, 0, 0.25}, so fader, pan,
        // controllers and mute all carry over.
        if (send->isPreFader())
            entry.gains = s;
        else
            entry.gains = {o[0] * s[0] + o[1] * s[2], o[0] * s[1] + o[1] * s[3], o[2] * s[0] + o[3] * s[2],
                           o[2] * s[1] + o[3] * s[3]};
    }

    // Squares the fade level and scales it to unity: 2^30 gives 1 and half of it, 2^29, gives 2^58
    // / 2^60 = 0.25.
    const float level = static_cast<float>(in.fadeLevel);
    record.level = level * level / 1152921504606846976.0f; // 2^60
    // The flag is only raised here. A later write without it leaves a 1 already in the record
    // standing.
    if (in.flag)
        record.flag = 1;
}

// The mutable accessors mark a field as present, so a switch stored as off can be told from one
// that was not stored when the message is read back.
void Track::writeCommonToMessage(ZarvProtocolMessage::TrackCommon& message) const
{
    output.writeToMessage(*message.mutable_output());
    for (int i = 0; i < sends.getNumChildren(); ++i)
        if (const TrackSend* send = sends.getSend(i))
            send->writeToMessage(*message.add_send());
    ParameterBase::getBoolValueInto(enable, *message.mutable_enable_track());
    ParameterBase::getBoolValueInto(mute, *message.mutable_mute());
    if (solo)
        ParameterBase::getBoolValueInto(*solo, *message.mutable_solo());
    ParameterBase::getBoolValueInto(enableDamper, *message.mutable_enable_midi_damper());
    ParameterBase::getBoolValueInto(enableOtherControllers, *message.mutable_enable_midi_other_controllers());
    keyZone.writeToMessage(*message.mutable_key_zone());
    velocityZone.writeToMessage(*message.mutable_velocity_zone());
    ParameterBase::getBoolValueInto(useGlobalMidiChannel, *message.mutable_use_global_midi_channel());
    ParameterBase::getIntValueInto(midiInputChannel, *message.mutable_midi_input_channel());
}

// Missing fields are set to their defaults explicitly, so reading into a track that was already
// edited leaves no earlier values behind. The fallbacks equal those in registerParameters and must
// stay in step with them.
void Track::readCommonFromMessage(const ZarvProtocolMessage::TrackCommon& message)
{
    const auto readBool = [](BoolParameter& parameter, bool present, const ZarvProtocolMessage::BoolParameter& stored,
                             int fallback) {
        if (present)
            ParameterBase::setValueFromBool(parameter, stored);
        else
            parameter.setValue(ParameterValue(int32_t(fallback)), ChangedInternallyDirect);
    };
    readBool(enable, message.has_enable_track(), message.enable_track(), 1);
    readBool(mute, message.has_mute(), message.mute(), 0);
    if (solo)
        readBool(*solo, message.has_solo(), message.solo(), 0);
    readBool(enableDamper, message.has_enable_midi_damper(), message.enable_midi_damper(), 1);
    readBool(enableOtherControllers, message.has_enable_midi_other_controllers(),
             message.enable_midi_other_controllers(), 1);
    // The current key zone field wins when both forms are stored; the deprecated range is read
    // only in its absence.
    if (message.has_key_zone())
        keyZone.readFromMessage(message.key_zone());
    else if (message.has_key_zone_deprecated())
        keyZone.readFromRangeMessage(&message.key_zone_deprecated());
    else
        keyZone.resetToDefaults();
    if (message.has_velocity_zone())
        velocityZone.readFromMessage(message.velocity_zone());
    else
        velocityZone.resetToDefaults();
    readBool(useGlobalMidiChannel, message.has_use_global_midi_channel(), message.use_global_midi_channel(), 1);
    if (message.has_midi_input_channel())
        ParameterBase::setValueFromInt(midiInputChannel, message.midi_input_channel());
    else
        midiInputChannel.setValue(ParameterValue(int32_t(-1)), ChangedInternallyDirect);

    if (message.has_output())
    {
        output.readFromMessage(message.output());
        // Must follow readFromMessage, so that the default bus is what remains when the stored
        // output names no target.
        if (!message.output().has_target_signal())
            output.getBus().setValue(ParameterValue(int32_t(1)), ChangedInternallyDirect);
    }
    else
    {
        output.resetOutputDefaults();
        output.getPan().setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    }
    // The list may hold fewer sends than the message asks for, so the loop is bounded by both
    // counts: six stored sends read into four children leave the last two unread.
    sends.resize(message.send_size());
    for (int i = 0; i < sends.getNumChildren() && i < message.send_size(); ++i)
        if (TrackSend* send = sends.getSend(i))
            send->readFromMessage(message.send(i));
}

} // namespace Calypter
