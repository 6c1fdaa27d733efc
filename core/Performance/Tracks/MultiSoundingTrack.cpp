/*
 * Keeps two channel-value sets on a track so that controller input and the mixer write of a block
 * don't share one state. Messages change the input set, which advances with each block; before the
 * outputs are written its state is copied over the processing set, which the write then reads.
 * Both sets are created together in the constructor or not at all, so a null test of the input set
 * stands for both throughout.
 */
#include "Performance/Tracks/MultiSoundingTrack.h"

#include "Context/Context.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Voices/SoundingTrackData.h"

namespace Calypter
{

MultiSoundingTrack::MixerParameterChannelValues::MixerParameterChannelValues(Track& owner, Context& context,
                                                                             uint8_t valueSetSelector)
    : ChannelValues(context, valueSetSelector), track(owner)
{
}

const PerformanceSoundServices* MultiSoundingTrack::MixerParameterChannelValues::getOwner() const
{
    // Answers from the track at each call, so the set holds no pointer of its own to the
    // performance.
    return track.getPerformanceServices();
}

const PerformanceServices* MultiSoundingTrack::MixerParameterChannelValues::getPerformanceServices() const
{
    return track.getPerformanceServices();
}

MultiSoundingTrack::MultiSoundingTrack(DynamicTrack* owner) : Track(owner)
{
    // Bound to the engine context, as the track's own channel values.
    if (const ChannelValues* own = getChannelValues())
    {
        inputValues = std::make_unique<MixerParameterChannelValues>(*this, own->getContext(), 0);
        processingValues = std::make_unique<MixerParameterChannelValues>(*this, own->getContext(), 1);
    }
}

MultiSoundingTrack::~MultiSoundingTrack() = default;

void MultiSoundingTrack::updateModulators()
{
    if (inputValues != nullptr)
        inputValues->advanceBlock();
}

void MultiSoundingTrack::updateOutputs()
{
    // The copy has to come before the writes below, or they would use the controller state of the
    // last copy.
    if (inputValues != nullptr)
        processingValues->copyFrom(*inputValues);
    const auto write = [this](SoundingTrackData* data)
    {
        if (data != nullptr)
            writeSoundingDataOutputs(*data, data->getMixerMidiControl(), processingValues.get(),
                                     processingValues.get());
    };
    write(getCurrentSoundingData());
    // Earlier sounding data get the same write as the current one, so controller changes reach
    // them too.
    for (int i = 0; i < getNumPreviousSoundingData(); ++i)
        write(getPreviousSoundingData(i));
}

void MultiSoundingTrack::channelValuesRefreshing()
{
    if (inputValues != nullptr)
        processingValues->copyFrom(*inputValues);
}

void MultiSoundingTrack::soundingDataMessage(const uint8_t* bytes, int32_t size)
{
    // The message goes in with the context's block counter, narrowed to 32 bits.
    if (inputValues != nullptr)
        inputValues->processMidiMessage(static_cast<int32_t>(inputValues->getContext().getBlockCounter()), bytes, size);
}

void MultiSoundingTrack::initialiseValueSets()
{
    const ChannelValuesPrototype* prototype = ChannelValues::getDefaultValues();
    if (inputValues == nullptr || prototype == nullptr)
        return;
    const ChannelValuesBase* own = getChannelValues();
    // The prototype stands in as the source when the track has no channel values of its own.
    const ChannelValuesBase& source = own != nullptr ? *own : *prototype;
    inputValues->initialiseFromSource(getReceiveFlags(), *prototype, source);
    processingValues->initialiseFromSource(getReceiveFlags(), *prototype, source);
}

void MultiSoundingTrack::resetValueSets()
{
    const ChannelValuesPrototype* prototype = ChannelValues::getDefaultValues();
    if (inputValues == nullptr || prototype == nullptr)
        return;
    inputValues->loadControllerState(*prototype);
    // Reset directly as well, so the processing set doesn't keep old controller state until the
    // next copy.
    processingValues->loadControllerState(*prototype);
}

void MultiSoundingTrack::refreshValueSetFlags()
{
    const ChannelValues* own = getChannelValues();
    if (inputValues == nullptr || own == nullptr)
        return;
    inputValues->setReceiveFlags(getReceiveFlags(), *own);
    processingValues->setReceiveFlags(getReceiveFlags(), *own);
}

void MultiSoundingTrack::clearValueSetPressures()
{
    if (inputValues == nullptr)
        return;
    inputValues->clearPolyPressure();
    processingValues->clearPolyPressure();
}

} // namespace Calypter
