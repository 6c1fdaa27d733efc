// The engine's debug settings: their children, what each change drives in
// the engine, their stored form, the software MIDI thru and the test signal.
#include "Engine/DebugSettings.h"
#include "../support/SlotPerformances.h"
#include "../support/TestMidiDeviceType.h"
#include "Context/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "Engine/SystemCost.h"
#include "Engine/TestSignalGenerator.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiDeviceManager.h"
#include "MIDI/MidiInputSelector.h"
#include "MIDI/MidiOutputSelector.h"
#include "MIDI/MidiResources.h"
#include "NamedChildren.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ProgressItem.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "SubRate/Components/TqpPianoType/TqpPianoParameterDescriptors.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** A track that counts the note operations it is asked for. */
class CountingTrack : public DynamicTrack
{
public:
    // Counts instead of acting: the base class is not called, so a test sees the request itself
    // and not its effect on notes.
    void releaseAllNotes() override { ++releases; }
    void resetHeldNotes() override { ++resets; }
    int releases = 0;
    int resets = 0;
};

// Counts starts and completions separately, so a recall that begins without ending would show.
class RecallCounter : public Object::Listener
{
public:
    void objectRecallStarted(Object*) override { ++started; }
    void objectRecallCompleted(Object*) override { ++completed; }
    int started = 0;
    int completed = 0;
};

} // namespace

TEST(DebugSettings, ChildrenInOrderWithTheirDefaults)
{
    EngineContext context;
    DebugSettings settings(&context);
    EXPECT_EQ(settings.getName(), "Debug Settings");
    EXPECT_EQ(settings.getStorageTypeName(), "ZarvProtocolMessage.DebugSettings");
    struct Row
    {
        const char* name;
        int32_t value; // INT32_MIN: no value (an object)
    };
    // Marks rows whose child is an object without a value. It lies far outside the numbers used in
    // the table, so it cannot be mistaken for one.
    const int32_t none = INT32_MIN;
    // The position in the table is the child index, so inserting or moving a setting breaks the
    // test. Two entries are read from the engine instead of being written out: the pool's start
    // limit and the piano type edit switch.
    const std::vector<Row> rows = {
        {"Keyboard Type", 0},
        {"Key Contact Interval Bias", 1},
        {"Key Contact Interval Offset", 0},
        {"Last On Velocity", 100},
        {"Last On Interval", 0},
        {"Last Off Velocity", 64},
        {"Last Off Interval", 0},
        {"Enable Progress", 1},
        {"Max Number of Voices to Start", context.get<EngineResources>().voicePool->getMaxStartsPerBlock()},
        {"Enable Predictive Voice Stealing", 1},
        {"Enable Reactive Stealing", 1},
        {"Enable Fixed Cost Stealing", 1},
        {"Synthesis Predictive CPU% Limit", 275},
        {"Fixed Synthesis Predictive CPU% Limit", 65},
        {"Reactive CPU% Limit", 82},
        {"Force In-Track MIDI Channel", -1},
        {"Enable Piano Type Edit", TqpPianoRegistry::isEditEnabled() ? 1 : 0},
        {"Panic", 0},
        {"MIDI Thru 1", none},
        {"MIDI Thru 2", none},
        {"Enable External MIDI Input", 1},
        {"Enable External MIDI Output", 1},
        {"Always Load Original Program", 0},
        {"Voice Load Balancing", 1},
        {"Balanced Voice Vector Allocation", 1},
        {"Force Synthesis Thread", -1},
        {"Test Signal Generator", none},
    };
    // Asserted before the loop, which would otherwise ask for children that do not exist.
    ASSERT_EQ(settings.getNumChildren(), static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // The cast to a reference throws if a child is not a ServerObject, so a child of a wrong
        // type ends the test instead of being skipped.
        auto& child = dynamic_cast<ServerObject&>(*settings.getChild(static_cast<int>(i)));
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(child.getName(), rows[i].name);
        EXPECT_EQ(child.getContext(), &context);
        if (rows[i].value == none)
            EXPECT_FALSE(child.hasValue());
        else
            EXPECT_EQ(child.getValue().toInt(), rows[i].value);
    }
    // Index 8 is the voice start limit. The table compares it with the pool's own number; here
    // that number is pinned down as well.
    EXPECT_EQ(settings.getChild(8)->getValue().toInt(), 2) << "a fresh pool starts two voices a block";
    ServerObject& thru = childNamed(settings, "MIDI Thru 2");
    ASSERT_EQ(thru.getNumChildren(), 2);
    EXPECT_EQ(thru.getChild(0)->getName(), "Input");
    EXPECT_EQ(thru.getChild(1)->getName(), "Output");
    // The input has a value even with no port chosen, and its text form is then "None".
    EXPECT_EQ(thru.getChild(0)->getValueAsText(thru.getChild(0)->getValue()), "None");
}

// Sets each value by its name and reads the result from the engine object, not from the setting.
// That way a setting that stores its value but drives nothing is noticed.
TEST(DebugSettings, EachSettingDrivesItsEngineField)
{
    EngineContext context;
    DebugSettings settings(&context);
    VoicePool& pool = *context.get<EngineResources>().voicePool;
    SystemCost& cost = *context.get<EngineResources>().engine->getSystemCost();
    LoadBalancer& balancer = context.get<EngineResources>().audioThreadManager->getLoadBalancer();
    struct Case
    {
        const char* name;
        int32_t value;
        // Called anew after each change, so it reads the current state of the engine. The lambdas
        // refer to locals of this test and must not outlive it.
        std::function<int32_t()> field;
    };
    // Each value differs from the default, for example 6 against 2 voices or 0 against 1 for a
    // switch, so a setting without effect cannot pass by chance.
    const std::vector<Case> cases = {
        {"Max Number of Voices to Start", 6, [&] { return pool.getMaxStartsPerBlock(); }},
        {"Enable Predictive Voice Stealing", 0, [&] { return int32_t(pool.isStealingEnabled()); }},
        {"Enable Reactive Stealing", 0, [&] { return int32_t(cost.isReactiveStealingEnabled()); }},
        {"Enable Fixed Cost Stealing", 0, [&] { return int32_t(cost.isFixedCostStealingEnabled()); }},
        {"Voice Load Balancing", 0, [&] { return int32_t(balancer.isBalancingEnabled()); }},
        {"Balanced Voice Vector Allocation", 0, [&] { return int32_t(pool.isBalancingThreads()); }},
        {"Force In-Track MIDI Channel", 9, [] { return DebugSettings::getForcedInTrackMidiChannel(); }},
        {"Enable Progress", 0, [] { return int32_t(GlobalProgressItem::isProgressEnabled()); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        set(settings, c.name, c.value);
        EXPECT_EQ(c.field(), c.value);
        // Picks the value to return to: -1 for the channel, 2 for the voice limit, 1 for the
        // switches. The channel and the progress flag are static and would otherwise carry over
        // into later tests. Wrapping the literal in std::string compares the text and not the
        // pointers.
        const int32_t back = c.name == std::string("Force In-Track MIDI Channel")     ? -1
                             : c.name == std::string("Max Number of Voices to Start") ? 2
                                                                                      : 1;
        set(settings, c.name, back);
        EXPECT_EQ(c.field(), back);
    }
}

TEST(DebugSettings, ProcessorLimitsArePercentagesOfTheCyclesPerBlock)
{
    // 50 % of 2,000,000 cycles per block.
    EngineContext context;
    // Books of its own with a round number of cycles, so the budgets can be checked by hand and do
    // not depend on the machine.
    SystemCost cost(context, 2000000, 2);
    cost.setReactiveBudgetPercent(50.0f);
    EXPECT_EQ(cost.getBudgets().reactive, 1000000);
    cost.setFixedSynthesisBudgetPercent(65.0f);
    // 65 % of 2,000,000 is 1,300,000.
    EXPECT_EQ(cost.getBudgets().fixedSynthesis, 1300000);
    cost.setSynthesisBudgetPercent(275.0f);
    // Limits above 100 % are kept as given: 2,000,000 times 2.75 is 5,500,000.
    EXPECT_EQ(cost.getBudgets().synthesis, 5500000);

    // Through the settings, on the engine's own books.
    DebugSettings settings(&context);
    SystemCost& books = *context.get<EngineResources>().engine->getSystemCost();
    // The engine's cycle count varies, so the expected budgets are computed from it, in float and
    // cut to an int. The comparison is exact, which ties the test to this order of the
    // calculation.
    const float cycles = static_cast<float>(books.getCyclesPerBlock());
    set(settings, "Reactive CPU% Limit", 50);
    EXPECT_EQ(books.getBudgets().reactive, static_cast<int32_t>(cycles * 50.0f * 0.01f));
    set(settings, "Fixed Synthesis Predictive CPU% Limit", 10);
    EXPECT_EQ(books.getBudgets().fixedSynthesis, static_cast<int32_t>(cycles * 10.0f * 0.01f));
    set(settings, "Synthesis Predictive CPU% Limit", 300);
    EXPECT_EQ(books.getBudgets().synthesis, static_cast<int32_t>(cycles * 300.0f * 0.01f));
    // Checked again after the two other limits have changed, because each setting may touch its
    // own budget and no other.
    EXPECT_EQ(books.getBudgets().reactive, static_cast<int32_t>(cycles * 50.0f * 0.01f)) << "the others stay";
}

// One setting has two receivers, the balancer and the pool. If they disagreed, voices would be
// allocated for one thread while another one is forced.
TEST(DebugSettings, ForcingASynthesisThreadMovesBalancerAndPoolTogether)
{
    EngineContext context;
    DebugSettings settings(&context);
    VoicePool& pool = *context.get<EngineResources>().voicePool;
    LoadBalancer& balancer = context.get<EngineResources>().audioThreadManager->getLoadBalancer();
    set(settings, "Force Synthesis Thread", 1);
    EXPECT_EQ(balancer.getForcedSynthesisThread(), 1);
    EXPECT_EQ(pool.getForcedThread(), 1);
    set(settings, "Force Synthesis Thread", 7);
    // A value of 7 arrives at the pool as 2, so the clipping takes place before the number is used
    // there.
    EXPECT_EQ(pool.getForcedThread(), 2) << "clipped to the last synthesis thread";
    set(settings, "Force Synthesis Thread", -1);
    // -1 is the default of this setting and must pass through without being clipped to a thread
    // number.
    EXPECT_EQ(balancer.getForcedSynthesisThread(), -1);
    EXPECT_EQ(pool.getForcedThread(), -1);
}

// Panic works like a push button: setting 1 acts once on both playing slots and the value then
// falls back to 0, ready for the next push.
TEST(DebugSettings, PanicReleasesEveryPlayingSlotOnceAndReadsZeroAgain)
{
    EngineContext context;
    DebugSettings settings(&context);
    QftManager& qft = *context.get<EngineResources>().qftManager;
    CountingTrack current;
    CountingTrack outgoing;
    CountingTrack silent;
    // Declared after the tracks, so it is destroyed before them and does not hold pointers to
    // tracks that are gone.
    TestSupport::SlotPerformances performances(context);
    // The second play moves on to the other slot while the first is still fading, which leaves two
    // slots playing at the same time.
    performances.play({&current});
    performances.play({&outgoing});
    ASSERT_TRUE(qft.isSlotPlaying(0) && qft.isSlotPlaying(1)) << "the first one fades out";
    QftManager::PhysicsMidiState bent{};
    // Filled with a byte that occurs nowhere in the neutral state, so each entry that was not
    // reset would show.
    bent.fill(0x11);
    qft.setPhysicsMidiState(0, bent, true);

    set(settings, "Panic", 1);
    // Exactly one release for each track; the fading slot counts as playing too.
    EXPECT_EQ(current.releases, 1);
    EXPECT_EQ(outgoing.releases, 1);
    EXPECT_EQ(valueOf(settings, "Panic"), 0);
    const QftManager::PhysicsMidiState neutral = {0, 0x00, 0x40, 0x00, 0x40, 0, 0, 0, 0};
    // Panic also puts the controller state of the slot back to neutral, in addition to releasing
    // the notes.
    EXPECT_EQ(qft.getPhysicsMidiState(0), neutral);

    set(settings, "Panic", 0);
    EXPECT_EQ(current.releases, 1) << "setting it to 0 releases nothing";
}

// Takes the settings through a protobuf message in both directions. They are built without a
// context here, as storing and reading need no engine.
TEST(DebugSettings, StoredFormHoldsThreeSettings)
{
    DebugSettings settings;
    ZarvProtocolMessage::DebugSettings message;
    settings.writeToMessage(message);
    EXPECT_EQ(message.keyboard_type(), ZarvProtocolMessage::DebugSettings::KEYBOARD_TYPE_DEFAULT);
    EXPECT_TRUE(message.enable_progress());
    EXPECT_FALSE(message.always_load_original_program());

    message.set_keyboard_type(ZarvProtocolMessage::DebugSettings::KEYBOARD_TYPE_LS_RC_61);
    message.set_enable_progress(false);
    message.set_always_load_original_program(true);
    // Set on purpose although the settings have no use for it. After the round trip the field must
    // be empty, which shows that it was not passed through.
    message.set_product_type("ignored");
    std::string bytes;
    ASSERT_TRUE(message.SerializeToString(&bytes));
    RecallCounter recalls;
    settings.addListener(&recalls);
    ASSERT_TRUE(settings.readFromBuffer(bytes));
    // One start and one completion for the whole buffer, not one pair for each setting read.
    EXPECT_EQ(recalls.started, 1);
    EXPECT_EQ(recalls.completed, 1);
    // The enum constant set in the message appears as the plain number 2 in the setting.
    EXPECT_EQ(valueOf(settings, "Keyboard Type"), 2);
    EXPECT_EQ(valueOf(settings, "Enable Progress"), 0);
    EXPECT_EQ(valueOf(settings, "Always Load Original Program"), 1);

    std::string written;
    ASSERT_TRUE(settings.writeToBuffer(written));
    ZarvProtocolMessage::DebugSettings back;
    ASSERT_TRUE(back.ParseFromString(written));
    EXPECT_EQ(back.keyboard_type(), ZarvProtocolMessage::DebugSettings::KEYBOARD_TYPE_LS_RC_61);
    EXPECT_TRUE(back.product_type().empty()) << "the product type is neither read nor written";

    // In a protobuf varint the high bit means that another byte follows. It is set in all three
    // bytes, so the first tag never ends and the parse fails.
    EXPECT_FALSE(settings.readFromBuffer(std::string("\xff\xff\xff", 3)));
    EXPECT_EQ(recalls.started, 1) << "no notification for a buffer that does not parse";
    // A failed read leaves the earlier values alone, because the buffer is parsed before anything
    // is applied.
    EXPECT_EQ(valueOf(settings, "Keyboard Type"), 2);
    // The counter was declared after the settings and is destroyed first, so it must be removed
    // from the listeners by hand.
    settings.removeListener(&recalls);
    // Reading the message switched the global progress flag off. It is shared by the process, so
    // it is put back for the tests that follow.
    GlobalProgressItem::setProgressEnabled(true);
}

// First looks at the selectors on the built-in default type, then adds a test type with ports of
// its own and sends a message from its input to its output.
TEST(DebugSettings, MidiThrusChooseOnTheDefaultDeviceType)
{
    EngineContext context;
    MidiDeviceManager& manager = *context.get<MidiResources>().midiDeviceManager;
    {
        DebugSettings settings(&context);
        auto& input = dynamic_cast<MidiInputSelector&>(*childNamed(settings, "MIDI Thru 2").getChild(0));
        EXPECT_EQ(&input.getDeviceType(), manager.getDefaultDeviceType());
        EXPECT_STREQ(input.getParameterDescriptor()->getName(), "Dummy Input");
        EXPECT_EQ(input.getValueAsText(input.getValue()), "None");
    }

    auto added = std::make_unique<TestSupport::TestMidiDeviceType>("Ports");
    // Taken before the move: the manager then owns the object, but its address does not change, so
    // the reference stays good as long as the manager keeps the type.
    TestSupport::TestMidiDeviceType& ports = *added;
    manager.addDeviceType(std::move(added), true);
    // Built after the new type was added. The settings of the block above are already gone, and
    // the selectors of this object open their ports on the new type.
    DebugSettings settings(&context);
    ServerObject& thru = childNamed(settings, "MIDI Thru 1");
    auto& input = dynamic_cast<MidiInputSelector&>(*thru.getChild(0));
    auto& output = dynamic_cast<MidiOutputSelector&>(*thru.getChild(1));
    // Each list has one port, so index 0 below means "Keys" for the input and "Synth" for the
    // output.
    ports.setPorts({"Keys"}, {"Synth"});
    const uint8_t note[] = {0x91, 0x30, 0x50};

    // Selecting the port also opens it, which is why it can be found just afterwards.
    input.setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    TestSupport::TestMidiDeviceType::Input* keys = ports.findInput("Keys");
    ASSERT_NE(keys, nullptr);
    // Received while no output is chosen. It must be dropped and not kept back, as the empty list
    // below confirms once the output is open.
    keys->receive(MidiMessage(note, 3));
    output.setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    TestSupport::TestMidiDeviceType::Output* synth = ports.findOutput("Synth");
    ASSERT_NE(synth, nullptr);
    EXPECT_TRUE(synth->takeSent().empty()) << "nothing before an output was selected";
    keys->receive(MidiMessage(note, 3));
    // Just the second message arrives, with its three bytes unchanged.
    EXPECT_EQ(synth->takeSent(), (std::vector<std::vector<uint8_t>>{{0x91, 0x30, 0x50}}));
    // -1 stands for no port, and choosing it closes the open input.
    input.setValue(ParameterValue(int32_t(-1)), Object::ChangedInternallyDirect);
    EXPECT_EQ(ports.findInput("Keys"), nullptr);
}

// The switch is held by a static registry and passed on to the objects registered there, so a
// plain ServerObject is enough to see the effect.
TEST(DebugSettings, PianoTypeEditSwitchesEveryRegisteredPianoType)
{
    DebugSettings settings;
    ServerObject piano("Piano Type");
    TqpPianoRegistry::add(&piano);
    // The test starts from whatever state it finds, switches to the opposite and back again, and
    // so leaves the global switch as it was.
    const bool before = TqpPianoRegistry::isEditEnabled();
    set(settings, "Enable Piano Type Edit", before ? 0 : 1);
    EXPECT_EQ(TqpPianoRegistry::isEditEnabled(), !before);
    EXPECT_EQ(piano.isEnabled(), !before);
    set(settings, "Enable Piano Type Edit", before ? 1 : 0);
    EXPECT_EQ(piano.isEnabled(), before);
    // The object is local and the registry keeps a pointer to it, so it must be taken out before
    // the test ends.
    TqpPianoRegistry::remove(&piano);
}

// --- Test signal generator ---------------------------------------------------------

namespace
{

// One block of stereo samples, prefilled with 0.5. An untouched channel can thus be told from a
// silent one, which holds 0.
struct Block
{
    std::array<float, TestSignalGenerator::blockFrames> left;
    std::array<float, TestSignalGenerator::blockFrames> right;
    Block()
    {
        left.fill(0.5f);
        right.fill(0.5f);
    }
};

// The largest distance from zero, so a negative peak counts as much as a positive one.
float peak(const std::array<float, TestSignalGenerator::blockFrames>& samples)
{
    float m = 0.0f;
    for (float s : samples)
        m = std::max(m, std::fabs(s));
    return m;
}

} // namespace

TEST(TestSignalGenerator, LevelsAndChannelsOfTheTone)
{
    struct Case
    {
        const char* what;
        // In tenths of a decibel: -200 is -20 dB and gives 10^(-20/20) = 0.1, and -60 is -6 dB and
        // gives about 0.501.
        int32_t level;
        int32_t channels;
        float leftPeak;
        float rightPeak;
    };
    const std::vector<Case> cases = {
        {"0 dB stereo", 0, TestSignalGenerator::channelStereo, 1.0f, 1.0f},
        {"-20 dB", -200, TestSignalGenerator::channelStereo, 0.1f, 0.1f},
        {"bottom is silence", -850, TestSignalGenerator::channelStereo, 0.0f, 0.0f},
        {"left only", 0, TestSignalGenerator::channelLeft, 1.0f, 0.0f},
        {"right only", -60, TestSignalGenerator::channelRight, 0.0f, 0.5011872f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new generator for each case, so neither settings nor phase carry over from the one
        // before.
        TestSignalGenerator generator;
        set(generator, "Enable", 1);
        set(generator, "Level", c.level);
        set(generator, "Channel Select", c.channels);
        Block block;
        generator.process(block.left.data(), block.right.data());
        // A channel that is not selected must come out at 0, not at the 0.5 it was filled with:
        // the generator overwrites it with silence.
        EXPECT_NEAR(peak(block.left), c.leftPeak, 2e-3f);
        EXPECT_NEAR(peak(block.right), c.rightPeak, 2e-3f);
    }
}

// A period of 48 frames at 1000 Hz corresponds to 48,000 frames a second.
TEST(TestSignalGenerator, AThousandHertzRepeatsEvery48FramesAcrossBlocks)
{
    TestSignalGenerator generator;
    EXPECT_EQ(generator.getName(), "Test Signal Generator");
    set(generator, "Enable", 1);
    EXPECT_EQ(valueOf(generator, "Frequency"), 1000);
    std::vector<float> tone;
    // The same generator fills all three blocks, so its phase has to carry on from one to the
    // next. A restart at a block edge would show as a jump in the joined tone.
    for (int b = 0; b < 3; ++b)
    {
        Block block;
        generator.process(block.left.data(), block.right.data());
        EXPECT_EQ(block.left, block.right);
        tone.insert(tone.end(), block.left.begin(), block.left.end());
    }
    // Starts at 48, the first frame that has a partner one period earlier.
    for (size_t i = 48; i < tone.size(); ++i)
        ASSERT_NEAR(tone[i], tone[i - 48], 1e-3f) << "frame " << i;
    // One continuous sine: frame n is sin(2 pi (n + 1) / 48), block edges included.
    for (size_t i = 0; i < tone.size(); ++i)
        ASSERT_NEAR(tone[i], std::sin(2.0 * M_PI * double(i + 1) / 48.0), 1e-3) << "frame " << i;
}

// Covers a disabled generator, the settings passed as one structure, and the direct rendering into
// an interleaved buffer.
TEST(TestSignalGenerator, DisabledItLeavesTheBlockAndSettingsApplyAsAWhole)
{
    TestSignalGenerator generator;
    Block block;
    generator.process(block.left.data(), block.right.data());
    EXPECT_EQ(block.left[0], 0.5f) << "disabled: untouched";

    TestSignalGenerator::Settings wanted;
    wanted.enabled = true;
    wanted.frequency = 440;
    // The level is kept in whole tenths: -6.04 dB is -60.4 tenths, stored as -60 and read back as
    // -6.0.
    wanted.level = -6.04f;
    wanted.channelSelect = TestSignalGenerator::channelRight;
    generator.setSettings(wanted);
    const TestSignalGenerator::Settings got = generator.getSettings();
    EXPECT_TRUE(got.enabled);
    EXPECT_EQ(got.frequency, 440);
    EXPECT_FLOAT_EQ(got.level, -6.0f);
    EXPECT_EQ(got.channelSelect, TestSignalGenerator::channelRight);
    // One level and one frequency are set, and both arrays report them in each of their four
    // entries.
    EXPECT_EQ(generator.getLevelsDb(), (std::array<float, 4>{-6.0f, -6.0f, -6.0f, -6.0f}));
    EXPECT_EQ(generator.getFrequencies(), (std::array<float, 4>{440.0f, 440.0f, 440.0f, 440.0f}));
    // Already in tenths, unlike the level in the structure. The fraction is dropped, so -123.4
    // becomes -123.
    generator.setLevelTenths(-123.4f);
    EXPECT_EQ(valueOf(generator, "Level"), -123);

    std::array<float, 2 * TestSignalGenerator::blockFrames> interleaved{};
    // Uses its own arguments and not the stored settings, which are still at 440 Hz and the right
    // channel. The amplitude is linear, not in decibels.
    generator.renderSine(interleaved.data(), 1000, 0.5f, TestSignalGenerator::channelLeft);
    // Left samples have even indexes and right ones odd, so this is frame 11 on the left. There
    // 12/48 is a quarter period, the sine is 1 and the sample is 0.5.
    EXPECT_NEAR(interleaved[2 * 11], 0.5f * std::sin(2.0 * M_PI * 12.0 / 48.0), 1e-4);
    EXPECT_EQ(interleaved[2 * 11 + 1], 0.0f);
}
