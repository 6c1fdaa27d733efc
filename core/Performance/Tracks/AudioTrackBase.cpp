#include "Performance/Tracks/AudioTrackBase.h"

#include "Context/Context.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/SoundingAudioTrackData.h"

namespace Calypter
{

namespace
{
/** The performance's modulation scope, the parent of the track's. */
ModulationContext* performanceScopeOf(DynamicTrack* owner)
{
    PerformanceServices* performance = owner != nullptr ? owner->getPerformanceServices() : nullptr;
    return performance != nullptr ? performance->getModulationScope() : nullptr;
}

/** data as the kind createSoundingTrackData makes, or null for another
    kind (data handed over by a track of another type): the per-block steps
    call its operations directly. The class is final: its flag tells the
    type without a look at the type information. */
SoundingAudioTrackData* audioDataOf(SoundingTrackData* data)
{
    return data != nullptr && data->isAudioTrackData() ? static_cast<SoundingAudioTrackData*>(data) : nullptr;
}

void copyChannelValuesOf(SoundingTrackData* data)
{
    if (SoundingAudioTrackData* audio = audioDataOf(data))
        audio->copyChannelValues();
    else if (data != nullptr)
        data->copyChannelValues();
}
} // namespace

AudioTrackBase::AudioTrackBase(DynamicTrack* owner, bool withSolo)
    : Track(owner), DynamicModulatorOwner(owner != nullptr ? owner->getContext() : nullptr, performanceScopeOf(owner),
                                          "Modulation Source Track", "Modulation Target Track", firstModulatorSourceId,
                                          lastModulatorSourceId, "Track"),
      effectRack(owner != nullptr ? owner->getContext() : nullptr, "Effect Rack", this),
      mixerMidiControl("Mixer MIDI Control", true, false)
{
    appendChild(&effectRack);
    appendChild(&getModulatorList());
    appendChild(&getModulationMatrix());
    appendChild(&mixerMidiControl);
    registerParameters(withSolo);
}

AudioTrackBase::~AudioTrackBase()
{
    // The sounding data use the rack and the modulators: they go first.
    clearSoundingData();
    if (effectRack.getSoundingData() != nullptr)
        effectRack.deactivate();
    getModulatorList().deactivateAll();
    clearModulationMatrix();
    removeChildren(0, getNumChildren(), false);
}

int AudioTrackBase::getNumEffects() const
{
    return effectRack.getInsertEffects().getNumChildren();
}

std::unique_ptr<SoundingTrackData> AudioTrackBase::createSoundingTrackData(bool start)
{
    if (getContext() == nullptr)
        return nullptr;
    return std::make_unique<SoundingAudioTrackData>(*this, start ? 1 : 0);
}

void AudioTrackBase::activateSounding(SoundingTrackData& data)
{
    getModulatorList().activateAll(data.getPrimaryChannelValues());
    effectRack.activate(data);
}

void AudioTrackBase::deactivateSounding()
{
    if (effectRack.getSoundingData() != nullptr)
        effectRack.deactivate();
    getModulatorList().deactivateAll();
}

void AudioTrackBase::soundingDataInstalled(SoundingTrackData& data)
{
    activateSounding(data);
    data.start(true);
}

void AudioTrackBase::updateSoundingData()
{
    SoundingAudioTrackData* audio = audioDataOf(getCurrentSoundingData());
    if (audio == nullptr || getNumPreviousSoundingData() > 0)
    {
        Track::updateSoundingData();
        return;
    }
    // Track's order for the one data, without the virtual calls.
    updateModulators();
    audio->updateSubRate();
    updateEffects();
    audio->updateInputRouting();
    updateOutputs();
}

void AudioTrackBase::updateModulators()
{
    CommonModulatorList& modulators = getModulatorList();
    if (modulators.isActive())
        modulators.updateAll();
}

void AudioTrackBase::updateEffects()
{
    // The block's copy of the channel values: the modulation data of the
    // rack and of the outputs.
    SoundingTrackData* data = getCurrentSoundingData();
    copyChannelValuesOf(data);
    for (int i = 0; i < getNumPreviousSoundingData(); ++i)
        copyChannelValuesOf(getPreviousSoundingData(i));
    if (data != nullptr && data->isActive())
    {
        SoundingAudioTrackData* audio = audioDataOf(data);
        effectRack.updateSubRate(audio != nullptr ? audio->getSecondaryChannelValues()
                                                  : data->getSecondaryChannelValues());
    }
}

void AudioTrackBase::updateOutputs()
{
    if (SoundingTrackData* data = getCurrentSoundingData())
        writeOutputs(*data);
    for (int i = 0; i < getNumPreviousSoundingData(); ++i)
        writeOutputs(*getPreviousSoundingData(i));
}

void AudioTrackBase::writeOutputs(SoundingTrackData& data)
{
    // The controllers as the track's MIDI left them in the data.
    if (SoundingAudioTrackData* audio = audioDataOf(&data))
        writeSoundingDataOutputs(data, &mixerMidiControl, audio->getPrimaryChannelValues(),
                                 audio->getSecondaryChannelValues());
    else
        writeSoundingDataOutputs(data, &mixerMidiControl, data.getPrimaryChannelValues(),
                                 data.getSecondaryChannelValues());
}

} // namespace Calypter
