/*
 * Feeds four peak meters from an audio block's linear amplitudes. setLevels drops silent blocks
 * early; otherwise raiseLevels converts each audible amplitude to hundredths of a decibel and
 * raises that meter's pending peak if it is higher. start and stop act on all four meters
 * together.
 */
#include "SubRate/Mixer/StereoInputOutputSignalMeter.h"

#include "SubRate/Mixer/MixerDescriptorInstances.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

StereoInputOutputSignalMeter::StereoInputOutputSignalMeter(int32_t periodMs)
    : ServerObject("I/O Meters"),
      inputLeft(std::string(), periodMs),
      inputRight(std::string(), periodMs),
      outputLeft(std::string(), periodMs),
      outputRight(std::string(), periodMs)
{
    // Each meter starts at the floor, the same reading that silence gives.
    const ParameterValue silence(PeakLevelMeterParameterDescriptor::minimum);
    ParameterDescriptor* descriptor = &NamedDescriptors::peakLevelMeter();
    addParameter(&inputLeft, "Input L", descriptor, silence, 1);
    addParameter(&inputRight, "Input R", descriptor, silence, 1);
    addParameter(&outputLeft, "Output L", descriptor, silence, 1);
    addParameter(&outputRight, "Output R", descriptor, silence, 1);
}

StereoInputOutputSignalMeter::~StereoInputOutputSignalMeter() = default;

int32_t StereoInputOutputSignalMeter::toHundredthsOfDecibel(float amplitude)
{
    // -96 dB and below (silence, negative, NaN) without the logarithm, whose
    // error handling for 0 costs more than the rest of a block's metering.
    if (!(amplitude > silenceAmplitude))
        return -9600;
    float decibels = 20.0f * std::log10(amplitude);
    // An amplitude just above the threshold can still round to slightly under -96 dB, so the floor
    // is applied again.
    if (!(decibels >= -96.0f))
        decibels = -96.0f;
    decibels = std::min(decibels, 12.0f);
    // An amplitude of 0.5 is about -6.02 dB and gives -602; 4.0 is about 12.04 dB and is held at
    // 1200.
    return static_cast<int32_t>(std::round(decibels * 100.0f));
}

void StereoInputOutputSignalMeter::raiseLevels(const float input[2], const float output[2])
{
    TimedMeterValue* meters[4] = {&inputLeft, &inputRight, &outputLeft, &outputRight};
    const float amplitudes[4] = {input[0], input[1], output[0], output[1]};
    for (int i = 0; i < 4; ++i)
    {
        // Silence reads as the floor (-96 dB), below which no pending value
        // goes: the meter is left unread.
        if (!(amplitudes[i] > silenceAmplitude))
            continue;
        const int32_t peak = toHundredthsOfDecibel(amplitudes[i]);
        const int32_t seen = meters[i]->getPending();
        // The exchange expects the value just read, so a higher peak stored in between is not
        // overwritten by this lower one.
        if (peak > seen)
            meters[i]->compareAndSetPending(seen, peak);
    }
}

void StereoInputOutputSignalMeter::start(bool viaSmoother)
{
    for (TimedMeterValue* meter : {&inputLeft, &inputRight, &outputLeft, &outputRight})
        meter->start(viaSmoother);
}

void StereoInputOutputSignalMeter::stop()
{
    for (TimedMeterValue* meter : {&inputLeft, &inputRight, &outputLeft, &outputRight})
        meter->stop();
}

} // namespace Calypter
