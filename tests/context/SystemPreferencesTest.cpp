// The system preferences: children, stored form, tuning SysEx, the server
// name, the preferences file through the engine, and the test signal in a
// running engine.
#include "../support/EngineOptions.h"
#include "ContextTestSupport.h"
#include "Engine/EngineResources.h"
#include "EngineTestSupport.h"
#include "NamedChildren.h"

#include "../support/TempFolder.h"

#include "Context/EngineServer.h"
#include "Engine/DebugSettings.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/SystemPreferences.h"
#include "Engine/TestSignalGenerator.h"
#include "MIDI/MidiMessage.h"
#include "Parameter/IntParameter.h"
#include "Parameter/StringParameter.h"
#include "Performance/Performance.h"
#include "Performance/Scales/ScaleAndKey.h"
#include "Performance/Scales/ScaleAndKeyList.h"
#include "Thread/Clock.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

using namespace Calypter;
using TestSupport::waitFor;

namespace
{

/** A product that offers (or not) the two optional settings. */
class OptionsProduct : public EngineTest::EngineTestProduct
{
public:
    // The tests never hand the product to the context. They only construct it first, and the
    // children of the context then follow its answers, so it must be declared before the context
    // and outlive it.
    OptionsProduct(bool physics, bool physicsSysEx, bool convert)
        : whirla(physics), whirlaSysEx(physicsSysEx), convertPosition(convert)
    {
        makesSettings = false;
    }
    bool supportsWhirlaPhysicsMidi() const override { return whirla; }
    bool supportsWhirlaPhysicsSysExProtocol() const override { return whirlaSysEx; }
    bool supportsMidiConvertPosition() const override { return convertPosition; }
    const bool whirla;
    const bool whirlaSysEx;
    const bool convertPosition;
};

/** A server that records the names it is told. */
class NameRecordingServer : public EngineServer
{
public:
    ServerObject& getRootObject() override { return root; }
    // Reports success without opening anything, and isRunning stays false. Only the root object
    // and the recorded names matter to the test.
    bool start(int, const std::string&, bool) override { return true; }
    void stop() override {}
    bool isRunning() const override { return false; }
    int getPort() const override { return 0; }
    void notifyPreloadCompleted() override {}
    // A name can arrive on another thread while the test polls, so both sides take the mutex. The
    // time is stamped on arrival, which lets the test measure the delay without depending on its
    // own polling interval.
    void setServerName(const std::string& name) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        names.push_back({name, getMillisecondTime()});
    }
    struct Named
    {
        std::string name;
        int64_t timeMs;
    };
    // Returns a copy made under the lock, so the caller can inspect it while further names arrive.
    std::vector<Named> getNames()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return names;
    }

private:
    // The system preferences become a child of this object, which the test confirms through
    // getParent().
    ServerObject root{""};
    std::mutex mutex;
    std::vector<Named> names;
};

// Formats the current value with the child's own conversion, so a test can check the displayed
// text, such as "4 Hours", instead of the number behind it.
std::string textOf(ServerObject& parent, const std::string& name)
{
    ServerObject& child = childNamed(parent, name);
    return child.getValueAsText(child.getValue());
}

// The object is reached through the engine of the context, so the reference may be used only while
// that context lives.
SystemPreferences& preferencesOf(Context& context)
{
    return *context.get<EngineResources>().engine->getSystemPreferences();
}

// A temporary storage root. Tests pass its path to each context and declare it first, so the
// folder is still there when the last context writes at shutdown.
class PreferencesStorage : public TestSupport::TempFolder
{
public:
    PreferencesStorage() : TempFolder("zarv-preferences", true) {}
    std::string internal(const std::string& name) const { return path + "/Internal/" + name; }
};

} // namespace

TEST(SystemPreferences, ChildrenFollowTheProductsOptions)
{
    // The order matters: children are compared with this list index by index.
    const std::vector<std::string> all = {"Server Name",
                                          "Ad-hoc SSID",
                                          "Update Network IP Address",
                                          "Network IP Address",
                                          "Network IP Node",
                                          "CMT ID",
                                          "Master Tune",
                                          "Global Channel",
                                          "Local Control",
                                          "Midi Clock Source",
                                          "QFT Hold Time",
                                          "Using Ext Clock",
                                          "Auto Power Off",
                                          "Auto LCD Dark State",
                                          "USB Gadget Mode",
                                          "Velocity Curve",
                                          "Aftertouch Curve",
                                          "Aftertouch Source",
                                          "Convert Position",
                                          "Transpose",
                                          "Octave Shift",
                                          "Patch/Prog/Perf Transpose",
                                          "Use Global Scale",
                                          "Scale List",
                                          "Scale",
                                          "Whirla Physics CC Assignment",
                                          "Debug Settings",
                                          "Version"};
    // These children exist but are disabled. The loop below also requires every child not named
    // here to be enabled, with either set of options.
    const std::set<std::string> disabled = {"Network IP Address", "Auto LCD Dark State", "Using Ext Clock",
                                            "Scale List", "Scale"};
    for (const bool options : {true, false})
    {
        SCOPED_TRACE(options ? "both optional settings" : "neither");
        // One flag switches both optional settings together, while the SysEx protocol stays off in
        // both runs.
        OptionsProduct product(options, false, options);
        EngineContext context;
        SystemPreferences& preferences = preferencesOf(context);
        std::vector<std::string> expected;
        for (const std::string& name : all)
            if (options || (name != "Convert Position" && name != "Whirla Physics CC Assignment"))
                expected.push_back(name);
        ASSERT_EQ(preferences.getNumChildren(), static_cast<int>(expected.size()));
        // Guards the filter above: if one of its two names no longer matched an entry of the list,
        // nothing would be removed for it and the size would not be 26.
        EXPECT_EQ(expected.size(), options ? 28u : 26u);
        for (size_t i = 0; i < expected.size(); ++i)
        {
            Object& child = *preferences.getChild(static_cast<int>(i));
            EXPECT_EQ(child.getName(), expected[i]);
            EXPECT_EQ(child.isEnabled(), disabled.count(expected[i]) == 0) << expected[i];
        }
        EXPECT_EQ(preferences.getName(), "System Preferences");
        EXPECT_EQ(preferences.getStorageTypeName(), "ZarvProtocolMessage.SystemPreferences");
        EXPECT_EQ(textOf(preferences, "Aftertouch Source"), "Channel+Poly");
        EXPECT_EQ(childNamed(preferences, "Aftertouch Source").getParameterDescriptor()->getName(),
                  std::string("Aftertouch CSourceurve"));
    }
}

TEST(SystemPreferences, AFreshObjectWritesTheFactoryValues)
{
    OptionsProduct product(true, false, true);
    EngineContext context;
    ZarvProtocolMessage::SystemPreferences message;
    preferencesOf(context).writeToMessage(message);
    // Minutes: 240 is what the reading test sees displayed as "4 Hours".
    EXPECT_EQ(message.auto_power_off_minutes().value(), 240);
    EXPECT_EQ(message.velocity_curve_index().value(), 3);
    EXPECT_EQ(message.aftertouch_curve().value(), 2);
    EXPECT_EQ(message.aftertouch_source().value(), 3);
    EXPECT_EQ(message.midi_clock_source().value(), 3);
    EXPECT_FLOAT_EQ(message.qft_hold_time_seconds().value(), 5.0f);
    // The message stores a protocol number, which is not the index in the parameter's list. In the
    // reading test, protocol 1 becomes index 5 or 4.
    EXPECT_EQ(message.whirla_physics_midi_protocol().value(), 2);
    EXPECT_EQ(message.network_node().value(), 1);
    // Written because this product supports the setting. The USB gadget mode below is left out of
    // the message, and the reading test expects the platform's mode for it.
    EXPECT_TRUE(message.has_midi_convert_position());
    EXPECT_FALSE(message.has_usb_gadget_mode());
    EXPECT_FALSE(message.has_last_selected_performance_uuid()) << "no performance is selected";
    EXPECT_TRUE(message.local_control().value());
    EXPECT_TRUE(message.debug_settings().enable_progress());
    // Compared with the live value, since no fixed number is expected for this ID.
    EXPECT_EQ(message.cmt_id().value(), valueOf(preferencesOf(context), "CMT ID"));
}

TEST(SystemPreferences, ReadingAppliesPresentFieldsAndDefaultsTheOthers)
{
    // The flag sysExProtocol decides whether the protocol list has six entries or five, so the
    // same stored number can map to different indexes.
    struct Case
    {
        const char* what;
        bool sysExProtocol;
        int32_t storedProtocol;
        int32_t protocolIndex;
    };
    // Stored 1 maps to the last entry, index 5 of six or index 4 of five. The unknown number 7
    // ends at index 1 instead of making the read fail.
    const std::vector<Case> cases = {
        {"protocol 1 with six entries", true, 1, 5},
        {"protocol 1 with five entries", false, 1, 4},
        {"an unknown protocol", true, 7, 1},
        {"protocol 2D", false, 5, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OptionsProduct product(true, c.sysExProtocol, true);
        EngineContext context;
        SystemPreferences& preferences = preferencesOf(context);
        set(preferences, "Local Control", 0);
        set(preferences, "Master Tune", 20);
        // Local Control and Master Tune were just moved away from their factory values and are
        // left out of this message. That makes the two treatments of an absent field
        // distinguishable: Local Control keeps its 0, while Master Tune goes from 20 back to 0.
        ZarvProtocolMessage::SystemPreferences message;
        message.mutable_whirla_physics_midi_protocol()->set_value(c.storedProtocol);
        // The stored 30 is not kept: the parameter reads as "4 Hours" afterwards and is written
        // back as 240.
        message.mutable_auto_power_off_minutes()->set_value(30);
        message.set_server_name("Stage Left");
        ScaleAndKey entry("0");
        entry.getBaseKey().setValue(ParameterValue(int32_t(7)), Object::ChangedInternallyDirect);
        entry.writeToMessage(*message.add_scale_and_key());
        // The second entry has no fields at all, yet it must still produce a list entry, so the
        // list ends up with two.
        message.add_scale_and_key();
        // The selection counts from 0, so 1 means the second entry, the one without fields.
        message.mutable_scale_selection()->set_value(1);
        // Going through serialized bytes exercises the same reading path as stored data, including
        // which fields are present.
        std::string bytes;
        ASSERT_TRUE(message.SerializeToString(&bytes));
        ASSERT_TRUE(preferences.readFromBuffer(bytes));

        EXPECT_EQ(valueOf(preferences, "Whirla Physics CC Assignment"), c.protocolIndex);
        EXPECT_EQ(valueOf(preferences, "Local Control"), 0) << "absent: kept";
        EXPECT_EQ(valueOf(preferences, "Master Tune"), 0) << "absent: the default";
        EXPECT_EQ(textOf(preferences, "Auto Power Off"), "4 Hours");
        EXPECT_EQ(preferences.getServerName().getStoredValue(), "Stage Left");
        // A cast to a reference throws if the child has another type, so a wrong child fails the
        // test here.
        auto& list = dynamic_cast<ScaleAndKeyList&>(childNamed(preferences, "Scale List"));
        ASSERT_EQ(list.getNumChildren(), 2);
        EXPECT_EQ(list.getEntry(0)->getBaseKey().getValue().toInt(), 7);
        EXPECT_EQ(valueOf(preferences, "Scale"), 1);
        EXPECT_EQ(valueOf(preferences, "USB Gadget Mode"), 1) << "the platform's mode, whatever is stored";

        // Writing back shows what the object really holds after reading: the replaced power-off
        // time and both scale entries, including the empty one.
        ZarvProtocolMessage::SystemPreferences back;
        preferences.writeToMessage(back);
        EXPECT_EQ(back.auto_power_off_minutes().value(), 240);
        EXPECT_EQ(back.scale_and_key_size(), 2);
    }
}

TEST(SystemPreferences, DefaultsRecallKeepsNamesAndTheScaleList)
{
    OptionsProduct product(true, true, true);
    EngineContext context;
    SystemPreferences& preferences = preferencesOf(context);
    // The name and the three values below are moved off their defaults so that the recall has
    // something to undo. The curve must return from 7 to 3, the transpose from 5 to 0 and the
    // assignment from 3 to 1, while the name stays.
    preferences.getServerName().setValue(ParameterValue(std::string("Kept")), Object::ChangedInternallyDirect);
    set(preferences, "Velocity Curve", 7);
    set(preferences, "Transpose", 5);
    set(preferences, "Whirla Physics CC Assignment", 3);
    // Read before the recall because the ID has no fixed expected value; it only has to be the
    // same afterwards.
    const int32_t cmt = valueOf(preferences, "CMT ID");
    EXPECT_TRUE(preferences.recallDefaultSettings());
    EXPECT_EQ(valueOf(preferences, "Velocity Curve"), 3);
    EXPECT_EQ(valueOf(preferences, "Transpose"), 0);
    EXPECT_EQ(valueOf(preferences, "Whirla Physics CC Assignment"), 1);
    EXPECT_EQ(preferences.getServerName().getStoredValue(), "Kept");
    EXPECT_EQ(valueOf(preferences, "CMT ID"), cmt);
}

TEST(SystemPreferences, TuningSysExSetsMasterTuneAndTranspose)
{
    OptionsProduct product(false, false, true);
    EngineContext context;
    SystemPreferences& preferences = preferencesOf(context);
    set(preferences, "Global Channel", 3);
    // The two numbers are the state after the message, not the change it makes.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t tune;
        int32_t transpose;
    };
    // The rows share one preferences object and must run in this order, since an ignored message
    // is expected to leave the values of the row before it. Device byte 0x7F addresses everyone,
    // and 0x03 matches the global channel set above.
    const std::vector<Case> cases = {
        {"fine tuning to all devices", {0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60, 0xF7}, 50, 0},
        {"coarse tuning to all devices", {0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x3A, 0xF7}, 50, -6},
        {"fine tuning to the global channel", {0xF0, 0x7F, 0x03, 0x04, 0x03, 0x00, 0x30, 0xF7}, -25, -6},
        {"another device", {0xF0, 0x7F, 0x05, 0x04, 0x03, 0x00, 0x60, 0xF7}, -25, -6},
        {"non-real-time", {0xF0, 0x7E, 0x7F, 0x04, 0x03, 0x00, 0x60, 0xF7}, -25, -6},
        {"too short", {0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0xF7}, -25, -6},
        {"master volume", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x00, 0xF7}, -25, -6},
        {"coarse tuning clipped", {0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x7F, 0xF7}, -25, 12},
    };
    // Fine tuning is a 14-bit value centred on 8192: 0x60 * 128 = 12288 is 4096 above the centre,
    // half the range, hence 50 cents, and 0x30 * 128 = 6144 gives -25. Coarse tuning is centred on
    // 64: 0x3A is 58, so -6, while 0x7F would be 63 and is limited to 12.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        preferences.handleSysEx(MidiMessage(c.bytes.data(), static_cast<int32_t>(c.bytes.size())));
        EXPECT_EQ(valueOf(preferences, "Master Tune"), c.tune);
        EXPECT_EQ(valueOf(preferences, "Transpose"), c.transpose);
    }
    // The frequency follows from the cents: 440 * 2^(-25/1200) is about 433.69.
    EXPECT_EQ(textOf(preferences, "Master Tune"), "-25 cents (433.69 Hz)");
}

TEST(SystemPreferences, TwoNameChangesAnnounceOnceTwoSecondsAfterTheSecond)
{
    OptionsProduct product(false, false, true);
    NameRecordingServer* server = nullptr;
    EngineContext::Options options;
    options.multiThreadedAudio = true;
    options.serverCreator = [&](Context&)
    {
        auto made = std::make_unique<NameRecordingServer>();
        // Ownership passes to the caller with the return, and this plain pointer is kept only to
        // look at the recorded names while the context lives.
        server = made.get();
        return made;
    };
    EngineContext context(options);
    // The creator runs while the context is being constructed, so the pointer must be set by now.
    ASSERT_NE(server, nullptr);
    StringParameter& name = preferencesOf(context).getServerName();
    name.setValue(ParameterValue(std::string("First Name")), Object::ChangedInternallyDirect);
    // Short enough that the first announcement is still waiting when the second change arrives, so
    // the second change has to replace it.
    Thread::sleep(500);
    // Taken before the change, so the measured delay can only come out longer than the real one,
    // never shorter.
    const int64_t second = getMillisecondTime();
    name.setValue(ParameterValue(std::string("Second Name")), Object::ChangedInternallyDirect);
    ASSERT_TRUE(waitFor([&] { return !server->getNames().empty(); }, 10000));
    // The wait above ends at the first announcement. This extra time lets a repeated one arrive
    // and be counted.
    Thread::sleep(300);
    const auto names = server->getNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].name, "Second Name");
    // One millisecond of slack allows for clock readings in whole milliseconds.
    EXPECT_GE(names[0].timeMs - second, SystemPreferences::serverNameDelayMs - 1);
    EXPECT_EQ(&server->getRootObject(), preferencesOf(context).getParent()) << "the preferences sit under the server";
}

TEST(SystemPreferences, TheEngineWritesAndReadsThePreferencesFile)
{
    PreferencesStorage storage;
    OptionsProduct product(false, false, true);
    const std::string file = storage.internal("Calypter.preferences");
    {
        // Each context has its own block, so its shutdown, including a last write, is complete
        // before the next context reads the same folder.
        EngineContext context(TestSupport::storageOptions(storage.path));
        SystemPreferences& preferences = preferencesOf(context);
        EXPECT_FALSE(context.get<EngineResources>().engine->isSettingsWritePending())
            << "nothing changed while reading";
        // Taken before the change so that the time until the file appears cannot be measured too
        // short.
        const int64_t changed = getMillisecondTime();
        set(preferences, "Velocity Curve", 6);
        EXPECT_TRUE(context.get<EngineResources>().engine->isSettingsWritePending());
        // The folder started without this file, so its appearance marks the first delayed write.
        ASSERT_TRUE(waitFor([&] { return Poco::File(file).exists(); }, 10000));
        EXPECT_GE(getMillisecondTime() - changed, Engine::settingsWriteDelayMs - 1);
        EXPECT_FALSE(context.get<EngineResources>().engine->isSettingsWritePending());
        set(preferences, "Octave Shift", -2);
    }
    {
        EngineContext context(TestSupport::storageOptions(storage.path));
        EXPECT_EQ(valueOf(preferencesOf(context), "Velocity Curve"), 6);
        // This value was set right before the first context was destroyed, with no wait for the
        // delay, so only the write at shutdown can have stored it.
        EXPECT_EQ(valueOf(preferencesOf(context), "Octave Shift"), -2) << "written at shutdown";
        EXPECT_FALSE(context.get<EngineResources>().engine->isSettingsWritePending());
    }
    // A damaged file is read from its backup.
    Poco::File(file).copyTo(file + ".bak");
    {
        // Truncating removes the valid content, and the block closes the stream so that the
        // damaged text is on disk before the next context opens the file.
        std::ofstream damaged(file, std::ios::binary | std::ios::trunc);
        damaged << "not a stored object";
    }
    EngineContext context(TestSupport::storageOptions(storage.path));
    // The value 6 can only come from the backup copied above, and recovering from it does not
    // schedule a write.
    EXPECT_EQ(valueOf(preferencesOf(context), "Velocity Curve"), 6);
    EXPECT_FALSE(context.get<EngineResources>().engine->isSettingsWritePending());
}

TEST(SystemPreferences, ABaseKeyChangeInThePreferencesScaleListIsWrittenOneInAPerformancesIsNot)
{
    PreferencesStorage storage;
    OptionsProduct product(false, false, true);
    const std::string file = storage.internal("Calypter.preferences");
    {
        EngineContext context(TestSupport::storageOptions(storage.path));
        Engine& engine = *context.get<EngineResources>().engine;
        auto& global = dynamic_cast<ScaleAndKeyList&>(childNamed(preferencesOf(context), "Scale List"));
        // The performance uses the same list class as the preferences, so the engine has to tell
        // the two apart by where the list belongs, not by its type.
        Performance performance("Performance", context);
        ScaleAndKeyList& own = performance.getScaleList();
        ASSERT_EQ(1, own.createChildren(-1, 1, Object::ChangedInternallyDirect));
        own.getEntry(0)->getBaseKey().setValue(ParameterValue(int32_t(4)), Object::ChangedInternallyDirect);
        EXPECT_FALSE(engine.isSettingsWritePending()) << "a performance's list";

        ASSERT_EQ(1, global.createChildren(-1, 1, Object::ChangedInternallyDirect));
        EXPECT_FALSE(engine.isSettingsWritePending()) << "a new entry changes nothing yet";
        global.getEntry(0)->getBaseKey().setValue(ParameterValue(int32_t(9)), Object::ChangedInternallyDirect);
        EXPECT_TRUE(engine.isSettingsWritePending());
        ASSERT_TRUE(waitFor([&] { return Poco::File(file).exists(); }, 10000));
        // Waiting until nothing is pending means the block ends with the change already stored by
        // the delayed write.
        ASSERT_TRUE(waitFor([&] { return !engine.isSettingsWritePending(); }, 10000));
    }
    EngineContext context(TestSupport::storageOptions(storage.path));
    auto& read = dynamic_cast<ScaleAndKeyList&>(childNamed(preferencesOf(context), "Scale List"));
    ASSERT_EQ(1, read.getNumChildren());
    EXPECT_EQ(9, read.getEntry(0)->getBaseKey().getStoredValue());
    EXPECT_FALSE(context.get<EngineResources>().engine->isSettingsWritePending()) << "reading writes nothing";
}

TEST(SystemPreferences, TheTestSignalReplacesTheOutputOfARunningEngine)
{
    OptionsProduct product(false, false, true);
    EngineContext context;
    TestSignalGenerator* generator = context.get<EngineResources>().engine->getTestSignalGenerator();
    ASSERT_NE(generator, nullptr);
    // This driver produces blocks only when runBlocks is called, so the test decides exactly which
    // frames it examines.
    OfflineAudioDriver driver(context);
    ASSERT_TRUE(driver.start());
    TestSignalGenerator::Settings settings;
    settings.enabled = true;
    // In decibels: 10^(-20/20) gives the amplitude 0.1 used in the check below.
    settings.level = -20.0f;
    settings.channelSelect = TestSignalGenerator::channelLeft;
    {
        // The engine is already running, so the settings are changed under the context's write
        // lock. The block releases the lock before any audio block is run.
        Context::WriteLock lock(context);
        generator->setSettings(settings);
    }
    // Collects the frames of three blocks as one sequence, so a phase jump at a block boundary
    // would show up in the comparison.
    std::vector<float> left;
    for (int b = 0; b < 3; ++b)
    {
        driver.runBlocks(1);
        const float* l = driver.getOutput(0);
        const float* r = driver.getOutput(1);
        for (int i = 0; i < OfflineAudioDriver::blockFrames; ++i)
        {
            left.push_back(l[i]);
            // Only the left channel is selected, so the right one must be exactly silent, not
            // merely quiet.
            ASSERT_EQ(r[i], 0.0f);
        }
    }
    // One period is 48 frames, and the phase is already one step on at the first frame: frame 0 is
    // 0.1 * sin(2 * pi / 48), about 0.0131, and frame 11 reaches the peak of 0.1.
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(left[i], 0.1 * std::sin(2.0 * M_PI * double(i + 1) / 48.0), 1e-4) << "frame " << i;
    driver.stop();
}
