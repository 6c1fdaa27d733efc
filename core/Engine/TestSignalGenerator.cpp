/*
 * Fills blocks of stereo audio with a sine taken from a 32-bit phase counter. The tone's settings
 * live in four parameters that the object owns and also registers as children; the setters write
 * them and process reads them afresh for each block, so a change is heard from a later block on.
 * The mixer call and the buffer call end in the same frame loop as renderSine, which advances a
 * separate phase and so leaves the running tone undisturbed.
 */
#include "Engine/TestSignalGenerator.h"

#include "Context/Context.h"
#include "Engine/EngineDescriptorInstances.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "SubRate/Mixer/MixerDsp.h"

#include <cmath>

namespace Calypter
{
namespace
{

constexpr float radiansPerPhaseStep = 1.4629181e-9f; // 2 pi / 2^32
constexpr double phaseStepsPerHz = 89478.484;        // 2^32 / 48000
constexpr int32_t silentTenths = -850;

int32_t roundToInt(float value)
{
    return static_cast<int32_t>(std::lround(value));
}

/** Advances phase by increment per frame and writes the frames. */
template <typename Write>
void renderFrames(uint32_t& phase, int32_t increment, float gain, Write write)
{
    for (int i = 0; i < TestSignalGenerator::blockFrames; ++i)
    {
        // Unsigned addition wraps at 2^32, which is exactly one period, so the phase carries on
        // across blocks without a jump.
        phase += static_cast<uint32_t>(increment);
        // Read as signed, the phase gives an angle between -pi and pi: 0x40000000 becomes pi/2 and
        // 0xC0000000 becomes -pi/2.
        const float angle = static_cast<float>(static_cast<int32_t>(phase)) * radiansPerPhaseStep;
        write(i, std::sin(angle) * gain);
    }
}

} // namespace

TestSignalGenerator::TestSignalGenerator()
    : ServerObject("Test Signal Generator"), enable(std::make_unique<BoolParameter>()),
      frequency(std::make_unique<IntParameter>()), level(std::make_unique<IntParameter>()),
      channelSelect(std::make_unique<IntParameter>())
{
    addParameter(enable.get(), "Enable", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    addParameter(frequency.get(), "Frequency", &NamedDescriptors::testSignalGeneratorFrequency(),
                 ParameterValue(int32_t(1000)), 1);
    addParameter(level.get(), "Level", &NamedDescriptors::testSignalGeneratorLevel(), ParameterValue(int32_t(0)), 1);
    addParameter(channelSelect.get(), "Channel Select", &NamedDescriptors::testSignalGeneratorChannelSelect(),
                 ParameterValue(int32_t(channelStereo)), 1);
}

TestSignalGenerator::~TestSignalGenerator()
{
    // The unique_ptr members own the parameters, so the child list has to let go of them before
    // those members are destroyed.
    removeChildren(0, getNumChildren(), false);
}

TestSignalGenerator::Settings TestSignalGenerator::getSettings() const
{
    Settings settings;
    settings.enabled = enable->isOn();
    settings.frequency = frequency->getStoredValue();
    settings.level = static_cast<float>(level->getStoredValue()) / 10.0f;
    settings.channelSelect = channelSelect->getStoredValue();
    return settings;
}

void TestSignalGenerator::setSettings(const Settings& settings)
{
    enable->setValue(ParameterValue(int32_t(0)), 2);
    frequency->setValue(ParameterValue(settings.frequency), 2);
    setLevelDb(settings.level);
    channelSelect->setValue(ParameterValue(settings.channelSelect), 2);
    enable->setValue(ParameterValue(int32_t(settings.enabled ? 1 : 0)), 2);
}

void TestSignalGenerator::setLevelTenths(float tenths)
{
    // Halves round away from zero: -12.34 dB arrives as -123.4 and is set as -123.
    level->setValue(ParameterValue(roundToInt(tenths)), 2);
}

void TestSignalGenerator::setLevelDb(float db)
{
    setLevelTenths(db * 10.0f);
}

std::array<float, 4> TestSignalGenerator::getFrequencies() const
{
    const float hz = static_cast<float>(frequency->getStoredValue());
    return {hz, hz, hz, hz};
}

std::array<float, 4> TestSignalGenerator::getLevelsDb() const
{
    const float db = static_cast<float>(level->getStoredValue()) * 0.1f;
    return {db, db, db, db};
}

float TestSignalGenerator::gainOfTenths(int32_t tenths)
{
    // The factor is ln(10) / 200, so -200 tenths (-20 dB) gives exp(-2.3026), about 0.1.
    return tenths > silentTenths ? std::exp(static_cast<float>(tenths) * 0.011512927f) : 0.0f;
}

int32_t TestSignalGenerator::phaseIncrementOf(int32_t hz)
{
    // 1000 Hz gives 89478484 steps, a full turn in 48 frames. The result fits int32_t up to 24000
    // Hz, half the sample rate; higher values must not be passed.
    return static_cast<int32_t>(static_cast<double>(hz) * phaseStepsPerHz);
}

void TestSignalGenerator::process(MixerDsp* mixer)
{
    if (!enable->isOn())
        return;
    if (getContext() != nullptr && mixer != nullptr)
        process(mixer->getOutputLeft(), mixer->getOutputRight());
}

void TestSignalGenerator::process(float* left, float* right)
{
    // Tested here too because this overload can be called directly. The phase stands still while
    // disabled, so the tone resumes where it stopped.
    if (!enable->isOn() || left == nullptr || right == nullptr)
        return;
    const float gain = gainOfTenths(level->getStoredValue());
    const int32_t select = channelSelect->getStoredValue();
    renderFrames(phase, phaseIncrementOf(frequency->getStoredValue()), gain, [&](int i, float s) {
        // Only the two one-sided selections mute a channel; any other value plays on both.
        left[i] = select == channelRight ? 0.0f : s;
        right[i] = select == channelLeft ? 0.0f : s;
    });
}

void TestSignalGenerator::renderSine(float* interleavedOut, int32_t hz, float amplitude, int32_t select)
{
    // Independent of "Enable" and the parameters; the buffer must hold 2 x 64 = 128 floats.
    renderFrames(sinePhase, phaseIncrementOf(hz), amplitude, [&](int i, float s) {
        interleavedOut[2 * i] = select == channelRight ? 0.0f : s;
        interleavedOut[2 * i + 1] = select == channelLeft ? 0.0f : s;
    });
}

} // namespace Calypter
