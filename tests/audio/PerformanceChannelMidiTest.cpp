// MIDI through the engine's devices into a performance selected through the
// sound-transition manager, stepped block by block: which audio channels
// take a message, and the mode messages that end a track's notes.
#include "AudioTestSupport.h"

#include "../support/SlotPerformances.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Mixer/AudioOutputChannel.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceAudioRateParams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** An empty performance sounding in the engine, and a local and an external
    MIDI input of the engine. */
class PerformanceChannelMidiTest : public ::testing::Test
{
protected:
    PerformanceChannelMidiTest()
    {
        context.getQftManager()->stopTimer();
        context.getEngine()->getInternalMidiGroup().addInput(&local);
        context.getEngine()->getExternalMidiGroup().addInput(&external);
    }
    ~PerformanceChannelMidiTest() override
    {
        driver.stop();
        context.getQftManager()->releaseAll();
        context.getEngine()->getInternalMidiGroup().removeInput(&local);
        context.getEngine()->getExternalMidiGroup().removeInput(&external);
    }

    /** Selects the performance and runs a block. Edits after this wait
        for a block: make them before. */
    void select(Performance& made)
    {
        performance = &performances.play(made);
        ASSERT_TRUE(driver.start());
        driver.runBlocks(1);
        ASSERT_EQ(Performance::Active, performance->getState());
    }
    /** The message arrives at the input; two blocks take it in and compute. */
    void play(MidiInputDevice& input, const std::vector<uint8_t>& bytes)
    {
        input.handleIncomingMessage(&input, MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        driver.runBlocks(2);
    }
    float mainGain()
    {
        return context.getPerformanceAudioRateParams(performance->getSlotIndex())->outputParams[0].level;
    }

    AudioTest::AudioTestProduct product;
    EngineContext context{0, std::string(), 0, 0, 1000.0, 2};
    MidiInputDevice local{&context, nullptr, "Local Keys"};
    MidiInputDevice external{&context, nullptr, "External Keys"};
    TestSupport::SlotPerformances performances{context};
    Performance* performance = nullptr;
    OfflineAudioDriver driver{context};
};

} // namespace

TEST_F(PerformanceChannelMidiTest, AnAudioChannelOnItsOwnMidiChannelTakesOnlyThatChannelsControllers)
{
    Performance& made = performances.make({});
    AudioOutputChannel& channel = *made.getAudioOutputChannels().getChannel(0);
    channel.getMixerMidiControl().getCc7Switch().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    channel.getUseGlobalMidiChannel().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    channel.getMidiChannelParameter().setValue(ParameterValue(int32_t(4)), Object::ChangedInternallyDirect);
    select(made);
    ASSERT_EQ(0, context.getGlobalMidiChannel());
    ASSERT_FLOAT_EQ(1.0f, mainGain());

    struct Case
    {
        const char* what;
        MidiInputDevice& input;
        std::vector<uint8_t> bytes;
        float gain;
    };
    const Case cases[] = {
        {"local playing on channel 1", local, {0xB0, 7, 0}, 1.0f},
        {"external on the global channel 1", external, {0xB0, 7, 0}, 1.0f},
        {"external on channel 3", external, {0xB2, 7, 0}, 1.0f},
        {"external on channel 5", external, {0xB4, 7, 64}, 0.25f},
        {"local expression on channel 1", local, {0xB0, 11, 0}, 0.25f},
    };
    for (const Case& c : cases)
    {
        play(c.input, c.bytes);
        EXPECT_FLOAT_EQ(c.gain, mainGain()) << c.what;
    }
}
