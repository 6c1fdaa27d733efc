// MIDI inputs and outputs with the selectors that pick them.
#include "MIDI/MidiDeviceParameterDescriptor.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiInputSelector.h"
#include "MIDI/MidiOutputSelector.h"
#include "Object/ParameterValue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

using Bytes = std::vector<uint8_t>;

MidiMessage messageOf(const Bytes& bytes)
{
    return MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size()));
}

Bytes bytesOf(const MidiMessage& message)
{
    return Bytes(message.getData(), message.getData() + message.getSize());
}

struct Received
{
    MidiInputDevice* source;
    Bytes bytes;
};

class RecordingListener : public MidiInputDevice::Listener
{
public:
    explicit RecordingListener(const std::string& name = "Recorder") : Listener(name) {}

    void handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        received.push_back({source, bytesOf(message)});
    }

    std::vector<Received> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::move(received);
    }

private:
    std::mutex mutex;
    std::vector<Received> received;
};

class RecordingOutput : public MidiOutputDevice
{
public:
    RecordingOutput() : MidiOutputDevice("Recording Output") {}
    void sendMessage(const MidiMessage& message) override { sent.push_back(bytesOf(message)); }
    std::vector<Bytes> sent;
};

} // namespace

TEST(MidiInputDeviceTest, ListenersGetChannelMessagesAndRealtimeOnlyWhenAsked)
{
    struct Case
    {
        const char* what;
        int32_t flags;
        Bytes bytes;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"note on", 0, {0x90, 0x3C, 0x64}, true},
        {"system exclusive", 0, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, true},
        {"timing clock", 0, {0xF8}, false},
        {"active sensing", 0, {0xFE}, false},
        {"timing clock, realtime passed", MidiInputDevice::passRealtimeMessages, {0xF8}, true},
        {"reset, realtime passed", MidiInputDevice::passRealtimeMessages, {0xFF}, true},
        {"empty (the event manager passes empty raw messages on)", MidiInputDevice::passRealtimeMessages, {}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MidiInputDevice device(nullptr, "Port", c.flags);
        MidiInputDevice other(nullptr, "Other");
        RecordingListener listener;
        device.addListener(&listener);
        device.handleIncomingMessage(&other, messageOf(c.bytes), 0);
        const std::vector<Received> got = listener.take();
        if (!c.delivered)
        {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].source, &other) << "the given source is passed on";
        EXPECT_EQ(got[0].bytes, c.bytes);
    }
}

TEST(MidiInputDeviceTest, AListenerIsAddedOnceAndRemovedForGood)
{
    MidiInputDevice device(nullptr, "Port");
    RecordingListener listener;
    device.addListener(&listener);
    device.addListener(&listener);
    device.addListener(nullptr);
    device.handleIncomingMessage(&device, messageOf({0x80, 0x3C, 0x00}), 0);
    EXPECT_EQ(listener.take().size(), 1u);

    device.removeListener(&listener);
    device.removeListener(&listener);
    EXPECT_FALSE(device.hasListener(&listener));
    device.handleIncomingMessage(&device, messageOf({0x80, 0x3C, 0x00}), 0);
    EXPECT_TRUE(listener.take().empty());
}

TEST(MidiSelectorTest, InputSelectorForwardsWhatItsInputReceives)
{
    MidiDeviceParameterDescriptor<1> inputs("Test Input");
    MidiInputDevice first(nullptr, "First");
    MidiInputDevice second(nullptr, "Second");
    RecordingListener listener;
    {
        MidiInputSelector selector("Input", inputs);
        EXPECT_EQ(selector.getName(), "Input");
        EXPECT_EQ(selector.getListenerName(), "MidiInputSelector Input");
        EXPECT_EQ(selector.getValue().toInt(), -1);
        EXPECT_EQ(selector.getValueAsText(selector.getValue()), "None");
        selector.addListener(&listener);

        first.handleIncomingMessage(&first, messageOf({0x90, 0x40, 0x7F}), 0);
        EXPECT_TRUE(listener.take().empty()) << "nothing selected yet";

        selector.selectDevice(&first);
        selector.selectDevice(&first);
        first.handleIncomingMessage(&first, messageOf({0x90, 0x40, 0x7F}), 0);
        std::vector<Received> got = listener.take();
        ASSERT_EQ(got.size(), 1u) << "selecting the same input twice listens once";
        EXPECT_EQ(got[0].source, &first);
        EXPECT_EQ(got[0].bytes, (Bytes{0x90, 0x40, 0x7F}));

        selector.selectDevice(&second);
        EXPECT_FALSE(first.hasListener(&selector));
        first.handleIncomingMessage(&first, messageOf({0x90, 0x41, 0x7F}), 0);
        second.handleIncomingMessage(&second, messageOf({0x90, 0x42, 0x7F}), 0);
        got = listener.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].source, &second);
        EXPECT_EQ(got[0].bytes[1], 0x42);
    }
    second.handleIncomingMessage(&second, messageOf({0x90, 0x43, 0x7F}), 0);
    EXPECT_TRUE(listener.take().empty()) << "a destroyed selector has let go of its input";
}

TEST(MidiSelectorTest, InputSelectorDeliversFromAnotherThreadWhileListenersChange)
{
    MidiDeviceParameterDescriptor<1> inputs("Test Input");
    MidiInputDevice device(nullptr, "Port");
    MidiInputSelector selector("Input", inputs);
    selector.selectDevice(&device);
    RecordingListener steady("Steady");
    RecordingListener coming("Coming and going");
    selector.addListener(&steady);

    std::thread sender([&] {
        for (int i = 0; i < 2000; ++i)
            device.handleIncomingMessage(&device, messageOf({0x90, static_cast<uint8_t>(i & 0x7F), 0x40}), 0);
    });
    for (int i = 0; i < 500; ++i)
    {
        selector.addListener(&coming);
        selector.removeListener(&coming);
    }
    sender.join();
    EXPECT_EQ(steady.take().size(), 2000u);
    EXPECT_FALSE(selector.hasListener(&coming));
}

TEST(MidiSelectorTest, OutputSelectorSendsOnlyWithADevice)
{
    MidiDeviceParameterDescriptor<0> outputs("Test Output");
    MidiOutputSelector selector("Output", outputs);
    EXPECT_EQ(selector.getValue().toInt(), -1);
    RecordingOutput output;

    selector.sendMessage(messageOf({0xB0, 0x07, 0x64}));
    selector.selectDevice(&output);
    selector.sendMessage(messageOf({0xB0, 0x07, 0x65}));
    selector.selectDevice(nullptr);
    selector.sendMessage(messageOf({0xB0, 0x07, 0x66}));
    ASSERT_EQ(output.sent.size(), 1u);
    EXPECT_EQ(output.sent[0], (Bytes{0xB0, 0x07, 0x65}));
}

TEST(MidiSelectorTest, DeviceListIsShownAndStoredByName)
{
    const MidiDeviceParameterDescriptor<1> none("Empty Input");
    EXPECT_EQ(none.getMinIntValue(), -1);
    EXPECT_EQ(none.getMaxIntValue(), -1);
    EXPECT_EQ(none.getType(), ParameterDescriptor::TypeStringList);

    const MidiDeviceParameterDescriptor<0> list("Some Output", {"Port A", "Port B", "Port C"});
    EXPECT_EQ(list.getMaxIntValue(), 2);
    struct Case
    {
        ParameterValue value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {ParameterValue(int32_t(-1)), "None"},
        {ParameterValue(int32_t(1)), "Port B"},
        {ParameterValue(int32_t(3)), ""},
        {ParameterValue("not an int"), "Port A"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(list.convertValueToText(c.value), c.text);
        EXPECT_EQ(list.convertValueToStorage(c.value).toString(), c.text);
    }
    EXPECT_EQ(list.convertTextToValue("Port C").toInt(), 2);
    EXPECT_EQ(list.convertTextToValue("port c").toInt(), -1) << "names compare case-sensitively";
    EXPECT_EQ(list.convertValueFromStorage(ParameterValue("Port B")).toInt(), 1);
    EXPECT_EQ(list.convertValueFromStorage(ParameterValue("Gone")).toInt(), -1);
    EXPECT_EQ(list.convertValueFromStorage(ParameterValue(int32_t(1))).toInt(), -1) << "a stored index is no name";
}
