#include "Performance/Tracks/AudioTrackBase.h"

#include "Context/Context.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Performance/Performance.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/SoundingAudioTrackData.h"

namespace Calypter
{

namespace
{
/** The performance's modulation scope, the parent of the track's. */
ModulationContext* performanceScopeOf(DynamicTrack* owner)
{
    Performance* performance = owner != nullptr ? owner->getPerformance() : nullptr;
    return performance != nullptr ? performance->getModulationScope() : nullptr;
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
    if (SoundingTrackData* data = getCurrentSoundingData())
        data->copyChannelValues();
    for (int i = 0; i < getNumPreviousSoundingData(); ++i)
        getPreviousSoundingData(i)->copyChannelValues();
    SoundingTrackData* data = getCurrentSoundingData();
    if (data != nullptr && data->isActive())
        effectRack.updateSubRate(data->getSecondaryChannelValues());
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
    writeSoundingDataOutputs(data, &mixerMidiControl, data.getPrimaryChannelValues(), data.getSecondaryChannelValues());
}

} // namespace Calypter
