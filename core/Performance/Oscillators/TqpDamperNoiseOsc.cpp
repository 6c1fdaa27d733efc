/*
 * Turns movements of controller 64 into start records for two sample sets, one for each pedal
 * direction. onDamperChange compares the new value with the state kept from the call before; when
 * it crosses downValue, the distance moved goes to startDamperNoise, which walks from layer to key
 * zone to sample to cached frames. The record's kind is cleared first and set last, so a reader
 * tests kind before it uses the other fields. Without an earlier initPedalState or
 * resetPedalState, the first comparison runs against value 0 with the pedal up.
 */
#include "Performance/Oscillators/TqpDamperNoiseOsc.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Performance/Notes/ChannelValuesBase.h"
#include "Performance/Oscillators/PcmOsc.h"

#include <cstdlib>

namespace Calypter
{

TqpDamperNoiseOsc::TqpDamperNoiseOsc(const std::string& name)
    : ServerObject(name), sets{MultiSampleSet("MultiSample Set On"), MultiSampleSet("MultiSample Set Off")}
{
    appendChild(&sets[0]);
    appendChild(&sets[1]);
}

TqpDamperNoiseOsc::~TqpDamperNoiseOsc()
{
    // The sets are members.
    removeChildren(0, getNumChildren(), false);
}

void TqpDamperNoiseOsc::writeToMessage(Message& message) const
{
    sets[0].writeToMessage(*message.mutable_multi_sample_set_on());
    sets[1].writeToMessage(*message.mutable_multi_sample_set_off());
}

void TqpDamperNoiseOsc::readFromMessage(const Message& message)
{
    sets[0].readFromMessage(message.multi_sample_set_on());
    sets[1].readFromMessage(message.multi_sample_set_off());
}

uint8_t TqpDamperNoiseOsc::damperValueOf(const ChannelValuesBase& channel)
{
    // The mask keeps the low seven bits, so the result is 0 to 127 and the cast loses nothing.
    return static_cast<uint8_t>(channel.getController(64).value & 127);
}

void TqpDamperNoiseOsc::initPedalState(const ChannelValuesBase& channel)
{
    lastPedalValue = damperValueOf(channel);
    // A pedal already held at 100 counts as down from here on, so a following 110 starts no noise.
    pedalDown = lastPedalValue >= downValue ? 1 : 0;
}

void TqpDamperNoiseOsc::resetPedalState(const ChannelValuesBase& channel, StartRecord& record)
{
    initPedalState(channel);
    record.kind = noNoise;
    record.data = nullptr;
}

void TqpDamperNoiseOsc::onDamperChange(const ChannelValuesBase& channel, StartRecord& record, float downLevel,
                                       float upLevel)
{
    const uint8_t value = damperValueOf(channel);
    const uint8_t down = value >= downValue ? 1 : 0;
    // Only a crossing counts: 79 to 80 starts the down noise with speed 1, while 90 to 100 just
    // updates the stored value.
    if (down != pedalDown)
    {
        const int32_t speed = std::abs(static_cast<int32_t>(value) - static_cast<int32_t>(lastPedalValue));
        startDamperNoise(record, down != 0, speed, down != 0 ? downLevel : upLevel);
    }
    // Stored after the noise was started, because the speed is measured from the previous value.
    pedalDown = down;
    lastPedalValue = value;
}

void TqpDamperNoiseOsc::startDamperNoise(StartRecord& record, bool down, int32_t speed, float level) const
{
    // Cleared before the lookups, so that an early return cannot leave the previous noise in the
    // caller's record.
    record.kind = noNoise;
    record.data = nullptr;
    const MultiSampleSet& set = sets[down ? 0 : 1];

    // 1. The first layer that takes the speed as its velocity.
    const MultiSampleSetVelocityZoneBase* zone = nullptr;
    const int count = set.getLayers().getNumChildren();
    // The search ends at the first match, so where layers overlap the one with the lowest index
    // plays.
    for (int i = 0; i < count && zone == nullptr; ++i)
        if (const MultiSampleSetVelocityZoneBase* each = set.getZone(i);
            each != nullptr && each->acceptsVelocity(speed))
            zone = each;
    if (zone == nullptr)
        return;

    // 2. Its multisample's key zone of key 64, the sample and its data.
    const MultiSampleBase* multiSample = zone->getMultiSample();
    if (multiSample == nullptr)
        return;
    const MultiSampleKeyZoneBase* keyZone = multiSample->findKeyZone(noiseKey);
    const SampleBase* sample = keyZone != nullptr ? keyZone->getSample() : nullptr;
    SampleDataSourceBase* source = sample != nullptr ? sample->getDataSource() : nullptr;
    if (source == nullptr)
        return;
    const uint8_t channels = source->getChannels();
    // The record has room for two channels of decoder state; a larger count would make the loop
    // below write past its arrays.
    if (channels != 1 && channels != 2)
        return;

    // 3. The start point of the layer's start choice, loaded.
    const int32_t startChoice = zone->getStartOffset();
    const int32_t start = static_cast<int32_t>(sample->getStart(startChoice));
    if (start < 0 || !source->isCacheLoadedAt(start, false))
        return;
    int32_t available = 0;
    const uint8_t* data = source->getCachedFrames(start, available, false);
    if (data == nullptr)
        return;

    // 4. The record.
    const bool encoded = source->hasChannelInfo();
    record.data = data;
    record.framesAvailable = available;
    record.channels = channels;
    record.encoded = encoded ? 1 : 0;
    // Zeroed for unencoded data too, and for the second channel of a mono sample, so that no state
    // of an earlier noise stays behind.
    record.sourceState0 = {};
    record.sourceState1 = {};
    record.sampleState0 = {};
    record.sampleState1 = {};
    if (encoded)
        for (int32_t channel = 0; channel < channels; ++channel)
        {
            const size_t c = static_cast<size_t>(channel);
            source->getChannelState(channel, record.sourceState0[c], record.sourceState1[c]);
            sample->getStartState(startChoice, channel, record.sampleState0[c], record.sampleState1[c]);
        }
    // At level 1 and 100 percent this gives 0.05, and it scales linearly with both.
    float gain = level * static_cast<float>(zone->getLevelPercent()) * 0.0005f;
    // The record has one gain for the whole noise, so channel 0's value serves both channels of a
    // stereo sample.
    if (encoded)
        gain *= source->getChannelGain(0);
    record.gain = gain;
    record.scrambleMask = PcmOsc::scrambleMaskFor(*multiSample, encoded);
    record.kind = down ? downNoise : upNoise;
}

} // namespace Calypter
