/*
 * Runs the last stage of the main mix on each block and applies a smoothed output gain to it. The
 * gain's target is the product of the first two parameters, and handleSysEx sets the second from a
 * master volume message. createOutput must run first; until then both calls return without effect.
 */
#include "Engine/MainOutputBase.h"

#include "Context/Context.h"
#include "SubRate/Midi/MidiStatus.h"
#include "SubRate/Mixer/MixerDsp.h"
#include "Utility/SharedFunctions.h"

namespace Calypter
{
namespace
{
constexpr double rampStep = 0.00390625; // 1/256 per frame
/** 8193 / 2^41: a full-scale value (16383) gives 1.0 within float precision. */
constexpr float masterVolumeScale = 3.725745e-9f;
} // namespace

MainOutputBase::MainOutputBase() : ServerObject("Main Output")
{
}

MainOutputBase::~MainOutputBase() = default;

void MainOutputBase::createOutput()
{
    parameterBlock = createParameterBlock();
    outputStage = createOutputStage();
}

void MainOutputBase::processBlock(Context& context, MixerDsp* mixer)
{
    float* block = parameterBlock.get();
    OutputStage* stage = outputStage.get();
    if (block == nullptr || stage == nullptr || mixer == nullptr)
        return;

    if (!initialised)
    {
        initialised = true;
        initialiseParameters(block);
        // Starts at the target instead of 0, so the ramp does not fade in the first block.
        stage->smoothedGain = static_cast<double>(block[1] * block[0]);
        stage->initialise(block);
    }
    updateParameters(block);

    MixerDsp::StereoBlock& output = mixer->getMainStereoBlock();
    if (!output.hasSignal)
    {
        // Frames without a signal are zeroed before the stage works on them in place, and the flag
        // then marks them as valid.
        clearStereoBlock(output.frames.data());
        output.hasSignal = true;
    }
    stage->process(context, block, output.frames.data());

    if (stage->firstFlag || stage->secondFlag)
    {
        const double target = static_cast<double>(block[1] * block[0]);
        double gain = stage->smoothedGain;
        float* frame = output.frames.data();
        for (int i = 0; i < MixerDsp::blockFrames; ++i, frame += 2)
        {
            // Each frame closes 1/256 of the remaining gap, so a jump is about 63 percent done
            // after 256 frames and clicks are avoided.
            gain += (target - gain) * rampStep;
            frame[0] *= static_cast<float>(gain);
            frame[1] *= static_cast<float>(gain);
        }
        stage->smoothedGain = gain;
    }
}

void MainOutputBase::handleSysEx(const uint8_t* bytes, int length, int32_t globalChannel)
{
    OutputStage* stage = outputStage.get();
    if (stage == nullptr || !stage->secondFlag || parameterBlock == nullptr || bytes == nullptr || length != 8)
        return;
    // 0x7F in the device byte addresses every device.
    const bool channelMatches = bytes[2] == static_cast<uint8_t>(globalChannel & 0xFF) || bytes[2] == 0x7F;
    if (bytes[0] != MidiStatus::sysExStart || bytes[1] != 0x7F || !channelMatches || bytes[3] != 0x04
        || bytes[4] != 0x01)
        return;
    // Data bytes are 7-bit: a malformed one must not push the gain above 1.
    if ((bytes[5] | bytes[6]) & 0x80)
        return;

    // The low seven bits come first: 0x00 and 0x40 give 8192, which the squared curve turns into a
    // gain of about 0.25.
    const int32_t v = (bytes[6] << 7) | bytes[5];
    const float volume = static_cast<float>(v * v) * masterVolumeScale;
    float* block = parameterBlock.get();
    // The audio code reads this value, so the write is handed to the engine side; the next blocks
    // then ramp towards it.
    runOnEngineSide([block, volume] { block[1] = volume; });
}

} // namespace Calypter
