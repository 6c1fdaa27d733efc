#pragma once

#include "Parameter/TimedMeterValue.h"
#include "Object/ServerObject.h"

namespace Calypter
{

/** "I/O Meters": four peak-level meters, "Input L", "Input R", "Output L"
    and "Output R", in hundredths of a decibel (-9600..1200), that a signal
    processor feeds once per audio block. Each meter shows the highest block
    peak of its last 250 ms tick and -9600 after a tick without input.

    The owner starts the meters when it becomes active and stops them when it
    deactivates; setLevels runs on an audio thread (no allocation, no lock;
    compare-and-exchange on the pending peaks), ticks on the timer thread. */
class StereoInputOutputSignalMeter : public ServerObject
{
public:
    static constexpr int32_t defaultPeriodMs = 250;
    /** The amplitude of -96 dB: at or below it a peak reads -9600. */
    static constexpr float silenceAmplitude = 1.58489319e-5f;

    explicit StereoInputOutputSignalMeter(int32_t periodMs = defaultPeriodMs);
    ~StereoInputOutputSignalMeter() override;

    /** Linear peak amplitudes of one block (1.0 = 0 dB), left then right. */
    void setLevels(const float input[2], const float output[2])
    {
        // A silent block raises no meter and reads none.
        if (input[0] > silenceAmplitude || input[1] > silenceAmplitude || output[0] > silenceAmplitude
            || output[1] > silenceAmplitude)
            raiseLevels(input, output);
    }

    /** Starts the four meters (through the parameter smoother's route when
        viaSmoother); the meter must be in a context's tree. */
    void start(bool viaSmoother);
    void stop();

    /** The peak of an amplitude in hundredths of a dB, -9600..1200. */
    static int32_t toHundredthsOfDecibel(float amplitude);

    TimedMeterValue& getInputLeft() { return inputLeft; }
    TimedMeterValue& getInputRight() { return inputRight; }
    TimedMeterValue& getOutputLeft() { return outputLeft; }
    TimedMeterValue& getOutputRight() { return outputRight; }

private:
    void raiseLevels(const float input[2], const float output[2]);

    TimedMeterValue inputLeft;
    TimedMeterValue inputRight;
    TimedMeterValue outputLeft;
    TimedMeterValue outputRight;
};

} // namespace Calypter
