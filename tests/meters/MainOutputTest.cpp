// The main output stage: its gain ramp, the master-volume message, its place
// in the engine and on the mixer's path, and no allocation per block.
#include "../support/AllocationCounter.h"
#include "Engine/EngineResources.h"
#include "MeterTestSupport.h"
#include "Performance/PerformanceResources.h"
#include "SubRate/Mixer/MixerResources.h"

#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/MainOutputBase.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/SystemPreferences.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "Parameter/IntParameter.h"
#include "SubRate/Mixer/MixerDsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace Calypter;
using namespace MeterTest;
using TestSupport::AllocationCounter;

namespace
{

/** A flat stage: it writes full scale into every sample it is given. */
class FlatStage : public MainOutputBase::OutputStage
{
public:
    void initialise(float*) override { ++initialisations; }
    void process(Context&, float*, float* output) override
    {
        // The sample is read before the loop overwrites it, so it shows what the caller left in
        // the block. One index is enough, because the tests that check it fill the whole block
        // with a single value.
        seenBefore = output[7];
        // The frames are interleaved stereo, hence two samples per frame.
        for (int i = 0; i < 2 * MixerDsp::blockFrames; ++i)
            output[i] = 1.0f;
        ++blocks;
    }
    // The counters are atomic because a running driver can process blocks on another thread while
    // the test reads them.
    std::atomic<int> initialisations{0};
    std::atomic<int> blocks{0};
    /** A sample of the block as the stage found it. */
    float seenBefore = -1.0f;
};

/** A product's main output: the block holds the two gains and nothing else. */
class TestMainOutput : public MainOutputBase
{
public:
    // The flags are only stored here. They reach the stage when createOutputStage copies them into
    // it.
    TestMainOutput(bool firstFlag, bool secondFlag) : first(firstFlag), second(secondFlag) {}

    // The cast holds because createOutputStage makes nothing but a FlatStage. createOutput must
    // have run first, or there is no stage to refer to.
    FlatStage& stage() { return static_cast<FlatStage&>(*getOutputStage()); }

    float initialGain = 1.0f;
    std::atomic<int> updates{0};

protected:
    ParameterBlock createParameterBlock() override
    {
        // aligned_alloc wants a size that is a multiple of the alignment, and 64 floats are 256
        // bytes, or four times 64. The memory starts with undefined contents, so the gains must be
        // written before they are read. The returned ParameterBlock takes over the pointer.
        return ParameterBlock(static_cast<float*>(std::aligned_alloc(64, 64 * sizeof(float))));
    }
    std::unique_ptr<OutputStage> createOutputStage() override
    {
        // The flags are set on the concrete object before ownership moves to the base class, so
        // the stage never runs with other values.
        auto made = std::make_unique<FlatStage>();
        made->firstFlag = first;
        made->secondFlag = second;
        return made;
    }
    void initialiseParameters(float* block) override
    {
        // Element 0 is the first gain and element 1 the second. The master-volume message writes
        // element 1, which is why the tests read and set that one.
        block[0] = 1.0f;
        block[1] = initialGain;
    }
    void updateParameters(float*) override { ++updates; }

private:
    bool first;
    bool second;
};

/** A product whose engines get a TestMainOutput. */
class MainOutputProduct : public MeterTestProduct
{
public:
    std::unique_ptr<MainOutputBase> createMainOutput() override
    {
        auto output = std::make_unique<TestMainOutput>(true, true);
        // A plain pointer is kept for the tests while ownership passes to the caller. It is valid
        // only as long as the engine keeps its output.
        made = output.get();
        return output;
    }
    TestMainOutput* made = nullptr;
};

// Points into the mixer's own main block rather than at a copy, so each processed block replaces
// what it shows. Even indices are the left channel, odd ones the right.
const float* mainFrames(Context& context)
{
    return context.get<MixerResources>().mixerDsp->getMainStereoBlock().frames.data();
}

} // namespace

TEST(MainOutput, TheGainRampsTowardsTheTargetBy1Over256PerFrame)
{
    EngineContext context;
    TestMainOutput output(true, false);
    output.createOutput();
    output.processBlock(context, context.get<MixerResources>().mixerDsp);
    EXPECT_EQ(output.stage().initialisations.load(), 1);
    // The smoothed gain begins at its target, so the first block is already at full level and does
    // not fade in.
    EXPECT_DOUBLE_EQ(output.getOutputStage()->smoothedGain, 1.0);
    // Index 127 is the right sample of frame 63, the last in a block of 64 frames.
    EXPECT_EQ(mainFrames(context)[127], 1.0f);

    // Changing the target between blocks starts a ramp from 1 down to 0 in the next one.
    output.getParameterBlock()[1] = 0.0f;
    {
        // The second call is the one measured, since the stage's one-time initialisation happened
        // before it.
        AllocationCounter allocations;
        output.processBlock(context, context.get<MixerResources>().mixerDsp);
        EXPECT_EQ(allocations.getCount(), 0u) << "processBlock runs on the mixer thread";
    }
    // Each frame moves the gain by 1/256 of its distance to the target. With a target of 0 that
    // multiplies it by 255/256, and 64 frames leave about 0.778.
    const double expected = std::pow(255.0 / 256.0, 64);
    EXPECT_NEAR(output.getOutputStage()->smoothedGain, expected, 1e-12);
    EXPECT_NEAR(expected, 0.779, 0.001);
    // Index 126 is the left sample of the last frame, which carries the same gain that is kept for
    // the next block.
    EXPECT_FLOAT_EQ(mainFrames(context)[126], static_cast<float>(expected));
    // The step is taken before the gain is applied, so even the first frame is at 255/256 and not
    // at 1.
    EXPECT_FLOAT_EQ(mainFrames(context)[0], static_cast<float>(255.0 / 256.0));
    EXPECT_EQ(output.stage().initialisations.load(), 1) << "initialised once";
    EXPECT_EQ(output.updates.load(), 2);

    // Without either flag the stage's output passes untouched.
    TestMainOutput flat(false, false);
    flat.createOutput();
    flat.initialGain = 0.0f;
    flat.processBlock(context, context.get<MixerResources>().mixerDsp);
    EXPECT_EQ(mainFrames(context)[127], 1.0f);
}

TEST(MainOutput, AnUnpreparedBlockIsClearedBeforeTheStage)
{
    EngineContext context;
    MixerDsp::StereoBlock& block = context.get<MixerResources>().mixerDsp->getMainStereoBlock();
    TestMainOutput output(false, false);
    output.createOutput();

    block.frames.fill(0.5f);
    // A clear flag marks the 0.5 samples as leftovers that must not reach the stage.
    block.hasSignal = false;
    output.processBlock(context, context.get<MixerResources>().mixerDsp);
    EXPECT_EQ(output.stage().seenBefore, 0.0f) << "silence where the mix wrote nothing";
    // Processing sets the flag, and the next case relies on this: it refills the block without
    // touching hasSignal.
    EXPECT_TRUE(block.hasSignal);

    // A prepared block (the mix wrote it) reaches the stage as it is.
    block.frames.fill(0.25f);
    output.processBlock(context, context.get<MixerResources>().mixerDsp);
    EXPECT_EQ(output.stage().seenBefore, 0.25f);

    context.get<MixerResources>().mixerDsp->beginBlock();
    EXPECT_FALSE(block.hasSignal) << "every block starts without signal";
}

TEST(MainOutput, TheMasterVolumeMessageSetsTheSecondGain)
{
    EngineContext context;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool secondFlag;
        float volume; // < 0: nothing changes
    };
    // The volume is two 7-bit bytes, low byte first, scaled to 0..1 and then squared. 0x00 0x40
    // gives 64 * 128 = 8192, about half of 16383, and so a gain of 0.25. The rejected rows each
    // differ from an accepted one in a single respect, such as length, channel or flag.
    const std::vector<Case> cases = {
        {"full scale", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, true, 1.0f},
        {"half scale", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}, true, 0.25f},
        {"silence", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x00, 0xF7}, true, 0.0f},
        {"the global channel", {0xF0, 0x7F, 0x03, 0x04, 0x01, 0x00, 0x40, 0xF7}, true, 0.25f},
        {"another channel", {0xF0, 0x7F, 0x05, 0x04, 0x01, 0x00, 0x40, 0xF7}, true, -1.0f},
        {"nine bytes", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0x00, 0xF7}, true, -1.0f},
        {"master balance", {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x40, 0xF7}, true, -1.0f},
        {"not real time", {0xF0, 0x7E, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}, true, -1.0f},
        {"a data byte above 7 bits", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0xFF, 0xFF, 0xF7}, true, -1.0f},
        {"second flag clear", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}, false, -1.0f},
    };
    // Matches the 0x03 in the third byte of one row. 0x7F addresses all channels and 0x05 neither.
    const int32_t globalChannel = 3;
    for (const Case& c : cases)
    {
        TestMainOutput output(true, c.secondFlag);
        output.createOutput();
        // 0.5 is the result of none of the messages, so an ignored message and an applied one
        // cannot be confused.
        output.getParameterBlock()[1] = 0.5f;
        output.handleSysEx(c.bytes.data(), static_cast<int>(c.bytes.size()), globalChannel);
        const float expected = c.volume < 0.0f ? 0.5f : c.volume;
        EXPECT_NEAR(output.getParameterBlock()[1], expected, 1e-4f) << c.what;
    }
}

TEST(MainOutput, TheEngineMakesItAndTheMixerRunsItEveryBlock)
{
    for (bool multiThreaded : {false, true})
    {
        SCOPED_TRACE(multiThreaded ? "multi-threaded" : "single-threaded");
        // The product has to exist before the context, because making the context is what calls
        // createMainOutput and fills product.made.
        MainOutputProduct product;
        auto context = makeServedContext(0, multiThreaded);
        MainOutputBase* output = context->get<EngineResources>().engine->getMainOutput();
        ASSERT_NE(output, nullptr);
        ASSERT_EQ(output, product.made);
        EXPECT_EQ(output->getName(), "Main Output");
        ASSERT_NE(output->getParameterBlock(), nullptr);
        // The output must also be reachable through the server's object tree, under its own name.
        EXPECT_EQ(context->get<PerformanceResources>().engineServer->getRootObject().findChildByName("Main Output"),
                  output);

        OfflineAudioDriver driver(*context);
        ASSERT_TRUE(driver.start());
        driver.runBlocks(3);
        // One call of the stage per block, in both threading modes: three blocks give exactly 3.
        EXPECT_EQ(product.made->stage().blocks.load(), 3);
        EXPECT_TRUE(output->isInitialised());
        driver.stop();

        // Shutdown removes the output from the engine and from the tree. The pointers taken above
        // are not dereferenced after this.
        context->get<EngineResources>().engine->shutdown();
        EXPECT_EQ(context->get<EngineResources>().engine->getMainOutput(), nullptr);
        EXPECT_EQ(context->get<PerformanceResources>().engineServer->getRootObject().findChildByName("Main Output"),
                  nullptr);
    }
}

TEST(MainOutput, MasterVolumeAndTuningMessagesReachItThroughTheEnginesMidiInput)
{
    MainOutputProduct product;
    auto context = makeServedContext();
    Engine& engine = *context->get<EngineResources>().engine;
    SystemPreferences& preferences = *engine.getSystemPreferences();
    preferences.getGlobalChannel().setValue(ParameterValue(int32_t(3)), Object::ChangedInternallyDirect);
    float* block = product.made->getParameterBlock();
    ASSERT_NE(block, nullptr);
    block[1] = 0.5f;

    // The keyboard is local and is destroyed before the context, so it must leave the MIDI group
    // again at the end of the test.
    MidiInputDevice keyboard(context.get(), nullptr, "Keyboard");
    engine.getExternalMidiGroup().addInput(&keyboard);
    const auto receive = [&](std::vector<uint8_t> bytes) {
        keyboard.handleIncomingMessage(&keyboard, MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    };

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        float volume;
        int32_t tune;
    };
    // The rows share one engine and build on each other: a row that changes nothing expects the
    // values of the row before it. The tuning bytes 0x00 0x60 give 96 * 128 = 12288, which is 4096
    // above the centre of 8192, or half of the 100-cent range: +50.
    const std::vector<Case> cases = {
        {"full volume to all", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, 1.0f, 0},
        {"half scale to all", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}, 0.25f, 0},
        {"full volume to the global channel", {0xF0, 0x7F, 0x03, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, 1.0f, 0},
        {"another channel", {0xF0, 0x7F, 0x05, 0x04, 0x01, 0x00, 0x40, 0xF7}, 1.0f, 0},
        {"master fine tuning, +50 cents", {0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60, 0xF7}, 1.0f, 50},
        {"an identity request", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 1.0f, 50},
    };
    for (const Case& c : cases)
    {
        receive(c.bytes);
        EXPECT_NEAR(block[1], c.volume, 1e-4f) << c.what;
        EXPECT_EQ(preferences.getMasterTune().getStoredValue(), c.tune) << c.what;
    }

    // While blocks run, the volume reaches the block through the engine's edit
    // queue, and the ramp carries the output there.
    OfflineAudioDriver driver(*context);
    ASSERT_TRUE(driver.start());
    driver.runBlocks(1);
    receive({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7});
    // The parameter has its new value as soon as receive returns. Only the audible gain lags
    // behind, which the next blocks make up.
    EXPECT_NEAR(block[1], 0.25f, 1e-4f);
    // 200 blocks are 12800 frames, or 50 times the ramp's 256-frame constant, so the remaining
    // distance is far below the tolerance.
    driver.runBlocks(200);
    EXPECT_NEAR(mainFrames(*context)[2 * MixerDsp::blockFrames - 1], 0.25f, 1e-3f);
    driver.stop();
    engine.getExternalMidiGroup().removeInput(&keyboard);
}
