#pragma once

#include "Object/ServerObject.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Calypter
{

class BoolParameter;
class IntParameter;
class MixerDsp;

/** "Test Signal Generator": while "Enable" is on, every audio block is
    replaced by a sine of "Frequency" (Hz) at "Level" (tenths of a dB; the
    bottom, -85.0 dB, is silence) on the channels "Channel Select" names
    ("Stereo", "Left", "Right").

    process runs on the audio thread that finishes the block's output (the
    mixer thread, or the callback in single-threaded mode), after the mix, and
    reads the parameters without a lock; the parameters change through the
    engine's edit path. Allocates nothing while processing. */
class TestSignalGenerator : public ServerObject
{
public:
    static constexpr int blockFrames = 64;
    static constexpr int channelStereo = 0;
    static constexpr int channelLeft = 1;
    static constexpr int channelRight = 2;

    struct Settings
    {
        bool enabled = false;
        int32_t frequency = 1000;
        /** dB. */
        float level = 0.0f;
        int32_t channelSelect = channelStereo;
    };

    TestSignalGenerator();
    ~TestSignalGenerator() override;

    /** The four values, the level in dB (tenths / 10). */
    Settings getSettings() const;
    /** Switches "Enable" off, sets frequency, level (x 10) and channel select
        (each rounded), then "Enable", so the tone never plays half-changed.
        Values go through the parameters' normal path (clipped). */
    void setSettings(const Settings& settings);
    void setLevelTenths(float tenths);
    void setLevelDb(float db);
    /** The frequency and the level in dB, each as four equal floats. */
    std::array<float, 4> getFrequencies() const;
    std::array<float, 4> getLevelsDb() const;

    /** One block into the mixer's output (the caller's, of the generator's
        context); nothing while disabled, outside a context or without a mixer. */
    void process(MixerDsp* mixer);
    /** One block: overwrites blockFrames frames of left and right with the
        tone (the silent channel with 0); nothing while disabled. */
    void process(float* left, float* right);
    /** blockFrames stereo frames (interleaved) of a sine of frequency and
        amplitude on the channels of channelSelect, on a phase of its own. */
    void renderSine(float* interleavedOut, int32_t frequency, float amplitude, int32_t channelSelect);

    BoolParameter& getEnable() const { return *enable; }
    IntParameter& getFrequency() const { return *frequency; }
    IntParameter& getLevel() const { return *level; }
    IntParameter& getChannelSelect() const { return *channelSelect; }

    /** The gain of a level in tenths of a dB: 10^(tenths / 200), 0 at -850 and below. */
    static float gainOfTenths(int32_t tenths);
    /** One turn of the 32-bit phase per period at 48 kHz. */
    static int32_t phaseIncrementOf(int32_t frequency);

private:
    std::unique_ptr<BoolParameter> enable;
    std::unique_ptr<IntParameter> frequency;
    std::unique_ptr<IntParameter> level;
    std::unique_ptr<IntParameter> channelSelect;
    uint32_t phase = 0;
    uint32_t sinePhase = 0;
};

} // namespace Calypter
