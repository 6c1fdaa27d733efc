// MIDI inputs and outputs with the selectors that pick them.
#include "../support/TestMidiDeviceType.h"

#include "MIDI/DummyMidiDeviceType.h"
#include "MIDI/MidiDeviceManager.h"
#include "MIDI/MidiDeviceParameterDescriptor.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiInputSelector.h"
#include "MIDI/MidiOutputSelector.h"
#include "Object/ParameterValue.h"

#include <boost/ptr_container/exception.hpp>
#include <gtest/gtest.h>

#include <atomic>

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

// Copies the bytes, so a recorded message does not depend on the lifetime of the one passed to the
// listener.
Bytes bytesOf(const MidiMessage& message)
{
    return Bytes(message.getData(), message.getData() + message.getSize());
}

struct Received
{
    // Not owned. A selector can close the device behind it, so the tests use this pointer for
    // comparing addresses only.
    MidiInputDevice* source;
    Bytes bytes;
};

// Keeps what a listener is given until take() fetches it. The lock is needed because one test
// delivers from a second thread.
class SelectorInputRecorder : public MidiInputDevice::Listener
{
public:
    explicit SelectorInputRecorder(const std::string& name = "Recorder") : Listener(name) {}

    void handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        received.push_back({source, bytesOf(message)});
    }

    std::vector<Received> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        // A member is not moved implicitly on return. The explicit move empties the list, so each
        // take() gives just the messages since the previous one; a copy would report the old ones
        // again.
        return std::move(received);
    }

private:
    std::mutex mutex;
    std::vector<Received> received;
};

class SelectorOutputRecorder : public MidiOutputDevice
{
public:
    SelectorOutputRecorder() : MidiOutputDevice("Recording Output") {}
    void sendMessage(const MidiMessage& message) override { sent.push_back(bytesOf(message)); }
    std::vector<Bytes> sent;
};

using TestSupport::TestMidiDeviceType;

// Wraps a list position as an integer value, as opposed to the string values used for stored
// names. -1 stands for "None".
ParameterValue index(int32_t value)
{
    return ParameterValue(value);
}

/** Counts the change notifications of a descriptor. */
class DescriptorWatcher : public ParameterDescriptorListener
{
public:
    explicit DescriptorWatcher(ParameterDescriptor& descriptor) : descriptor(descriptor)
    {
        descriptor.addListener(this);
    }
    ~DescriptorWatcher() override { descriptor.removeListener(this); }
    void parameterDescriptorChanged(ParameterDescriptor*) override { ++changes; }

    int changes = 0;

private:
    ParameterDescriptor& descriptor;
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
    // Without the flag F8 and FE are dropped, while system exclusive passes although its status
    // byte also starts with F. The flag lets the realtime bytes through.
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
        MidiInputDevice device(nullptr, nullptr, "Port", c.flags);
        // A second device serves as source, so that the check can tell the source handed in from
        // the device that does the delivering.
        MidiInputDevice other(nullptr, nullptr, "Other");
        SelectorInputRecorder listener;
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
    MidiInputDevice device(nullptr, nullptr, "Port");
    SelectorInputRecorder listener;
    device.addListener(&listener);
    // Adding the same listener again must not lead to double delivery, and a null listener is
    // ignored: the single message below arrives once.
    device.addListener(&listener);
    device.addListener(nullptr);
    device.handleIncomingMessage(&device, messageOf({0x80, 0x3C, 0x00}), 0);
    EXPECT_EQ(listener.take().size(), 1u);

    device.removeListener(&listener);
    // Removing a listener that is no longer registered has no effect.
    device.removeListener(&listener);
    EXPECT_FALSE(device.hasListener(&listener));
    device.handleIncomingMessage(&device, messageOf({0x80, 0x3C, 0x00}), 0);
    EXPECT_TRUE(listener.take().empty());
}

TEST(MidiSelectorTest, InputSelectorForwardsWhatItsInputReceivesByName)
{
    TestMidiDeviceType type;
    type.setPorts({"First", "Second"}, {});
    SelectorInputRecorder listener;
    {
        MidiInputSelector selector("Input", type);
        EXPECT_EQ(selector.getName(), "Input");
        EXPECT_EQ(selector.getListenerName(), "MidiInputSelector Input");
        // A new selector has nothing chosen: the value is -1 and the text "None".
        EXPECT_EQ(selector.getValue().toInt(), -1);
        EXPECT_EQ(selector.getValueAsText(selector.getValue()), "None");
        selector.addListener(&listener);

        // Choosing a port opens it at once, and findInput can find it from then on. The listener
        // is registered with the selector and not with the device, so it stays connected across
        // the change of input below.
        selector.setValue(index(0), Object::ChangedInternallyDirect);
        TestMidiDeviceType::Input* first = type.findInput("First");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(selector.getSelectedDevice(), first);
        EXPECT_EQ(selector.getRememberedName(), "First");
        first->receive(messageOf({0x90, 0x40, 0x7F}));
        std::vector<Received> got = listener.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].source, first);
        EXPECT_EQ(got[0].bytes, (Bytes{0x90, 0x40, 0x7F}));

        selector.setValue(index(1), Object::ChangedInternallyDirect);
        // The selector was the only holder, so switching closes the first input. The pointer first
        // must not be used from here on.
        EXPECT_EQ(type.findInput("First"), nullptr) << "closed with its last holder";
        TestMidiDeviceType::Input* second = type.findInput("Second");
        ASSERT_NE(second, nullptr);
        second->receive(messageOf({0x90, 0x42, 0x7F}));
        got = listener.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].source, second);
    }
    EXPECT_EQ(type.numOpenInputs(), 0u) << "a destroyed selector lets go of its input";
}

TEST(MidiSelectorTest, InputSelectorDeliversFromAnotherThreadWhileListenersChange)
{
    TestMidiDeviceType type;
    type.setPorts({"Port"}, {});
    MidiInputSelector selector("Input", type);
    selector.setValue(index(0), Object::ChangedInternallyDirect);
    TestMidiDeviceType::Input* device = type.findInput("Port");
    ASSERT_NE(device, nullptr);
    SelectorInputRecorder steady("Steady");
    SelectorInputRecorder coming("Coming and going");
    // Registered before the thread starts, since it has to receive every one of the 2000 messages.
    selector.addListener(&steady);

    // The thread uses the device pointer directly. This works because the selection does not
    // change while it runs, so the input stays open until the join.
    std::thread sender([&] {
        for (int i = 0; i < 2000; ++i)
            device->receive(messageOf({0x90, static_cast<uint8_t>(i & 0x7F), 0x40}));
    });
    // Changes the listener list while messages are being delivered. How many of them reach the
    // second recorder depends on timing, so its count is not checked.
    for (int i = 0; i < 500; ++i)
    {
        selector.addListener(&coming);
        selector.removeListener(&coming);
    }
    // The join has to come before the count, as messages could still be on their way otherwise.
    sender.join();
    EXPECT_EQ(steady.take().size(), 2000u);
    EXPECT_FALSE(selector.hasListener(&coming));
}

TEST(MidiSelectorTest, UnderThePlaceholderTypeEverySelectorShowsNone)
{
    MidiDeviceManager manager;
    // With no type added, the manager falls back to its placeholder, which getNumDeviceTypes does
    // not count.
    MidiDeviceType* dummy = manager.getDefaultDeviceType();
    ASSERT_NE(dummy, nullptr);
    EXPECT_STREQ(dummy->getName(), "Dummy");
    EXPECT_EQ(dummy, &manager.getPlaceholderDeviceType());
    EXPECT_STREQ(dummy->getInputDescriptor().getName(), "Dummy Input");
    EXPECT_STREQ(dummy->getOutputDescriptor().getName(), "Dummy Output");
    // The casts give both descriptors the same pointer type, which the braced list needs.
    for (ParameterDescriptor* descriptor :
         {static_cast<ParameterDescriptor*>(&dummy->getInputDescriptor()), static_cast<ParameterDescriptor*>(&dummy->getOutputDescriptor())})
    {
        // Minimum and maximum are both -1, so "None" is the only value left. Setting index 0
        // further down therefore ends at -1.
        EXPECT_EQ(descriptor->getMinIntValue(), -1);
        EXPECT_EQ(descriptor->getMaxIntValue(), -1);
        EXPECT_EQ(descriptor->getType(), ParameterDescriptor::TypeStringList);
    }
    MidiInputSelector input("Input", *dummy);
    MidiOutputSelector output("Output", *dummy);
    input.setValue(index(0), Object::ChangedInternallyDirect);
    EXPECT_EQ(input.getValue().toInt(), -1);
    EXPECT_EQ(input.getValueAsText(input.getValue()), "None");
    EXPECT_EQ(output.getValueAsText(output.getValue()), "None");
    EXPECT_EQ(input.getSelectedDevice(), nullptr);
    EXPECT_FALSE(dummy->refreshDeviceLists());

    EXPECT_THROW(manager.addDeviceType(nullptr, true), boost::bad_pointer);
    EXPECT_EQ(manager.getNumDeviceTypes(), 0u);
    EXPECT_EQ(manager.getDefaultDeviceType(), dummy) << "a refused type changes nothing";

    auto added = std::make_unique<TestMidiDeviceType>("Ports");
    // The raw pointer is taken before the move, because the unique_ptr is empty afterwards and the
    // manager owns the type.
    TestMidiDeviceType* ports = added.get();
    manager.addDeviceType(std::move(added), true);
    EXPECT_EQ(manager.getDefaultDeviceType(), ports);
    EXPECT_EQ(manager.getNumDeviceTypes(), 1u);
}

TEST(MidiSelectorTest, SelectorsFollowTheirDeviceByNameAsPortsComeAndGo)
{
    TestMidiDeviceType type;
    EXPECT_TRUE(type.setPorts({"A", "B", "C"}, {"Out"}));
    // Created after the first setPorts, so that call is not counted and the steps below start from
    // 0.
    DescriptorWatcher watcher(type.getInputDescriptor());
    MidiInputSelector selector("Input", type);
    selector.setValue(index(2), Object::ChangedInternallyDirect);
    TestMidiDeviceType::Input* c = type.findInput("C");
    ASSERT_NE(c, nullptr);
    // The name is stored instead of the index, since the index of a port changes when others come
    // or go.
    EXPECT_EQ(selector.getValueForStorage().toString(), "C");

    struct Step
    {
        std::vector<std::string> ports;
        int32_t value;
        std::string remembered;
        bool open;
    };
    // The fourth step makes index 2 valid again, but with D in that place. The selector stays at
    // "None", because it waits for the name C and not for its old position.
    const Step steps[] = {
        {{"C", "A"}, 0, "C", true},       // moved from 2 to 0: still selected
        {{"C", "B"}, 0, "C", true},       // same index: value and name kept
        {{"A", "B"}, -1, "C", false},     // gone: "None", the name waits
        {{"A", "B", "D"}, -1, "C", false},
        {{"B", "A", "D", "C"}, 3, "C", true}, // back by name
    };
    int changes = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.value);
        EXPECT_TRUE(type.setPorts(step.ports, {"Out"}));
        // Each step changes the port list, so exactly one notification is due per step, whether or
        // not the selected index moves.
        EXPECT_EQ(watcher.changes, ++changes) << "the descriptor tells its listeners";
        EXPECT_EQ(type.getInputDescriptor().getMaxIntValue(), static_cast<int32_t>(step.ports.size()) - 1);
        EXPECT_EQ(selector.getValue().toInt(), step.value);
        EXPECT_EQ(selector.getRememberedName(), step.remembered);
        EXPECT_EQ(selector.getSelectedDevice() != nullptr, step.open);
        // Checks the device type as well as the selector: when the port disappears, the input is
        // really closed, and it is opened again on its return.
        EXPECT_EQ(type.findInput("C") != nullptr, step.open);
    }
    EXPECT_EQ(selector.getValueAsText(selector.getValue()), "C");

    // A refresh that finds the same lists tells nobody.
    EXPECT_FALSE(type.setPorts({"B", "A", "D", "C"}, {"Out"}));
    EXPECT_EQ(watcher.changes, changes);

    // A stored name that is absent reads as -1 and is not remembered.
    selector.setValueFromStorage(ParameterValue("Elsewhere"));
    EXPECT_EQ(selector.getValue().toInt(), -1);
    EXPECT_EQ(selector.getRememberedName(), "None");
    // Unlike C above, which had been selected before it vanished, this name was absent when it was
    // set. Its later arrival selects nothing until the stored value is applied again.
    EXPECT_TRUE(type.setPorts({"Elsewhere"}, {"Out"}));
    EXPECT_EQ(selector.getValue().toInt(), -1);
    selector.setValueFromStorage(ParameterValue("Elsewhere"));
    EXPECT_EQ(selector.getValue().toInt(), 0);
    EXPECT_NE(type.findInput("Elsewhere"), nullptr);
}

TEST(MidiSelectorTest, TwoSelectorsShareOneOpenInputAndOutputsReachTheirPort)
{
    TestMidiDeviceType type;
    type.setPorts({"Keys", "Pads"}, {"Synth", "Lights"});
    {
        MidiInputSelector first("Input", type);
        MidiInputSelector second("Input", type);
        first.setValue(index(0), Object::ChangedInternallyDirect);
        second.setValue(index(0), Object::ChangedInternallyDirect);
        // One input was created although two selectors chose it, so opening a port that is already
        // open hands out the existing device.
        EXPECT_EQ(type.getNumInputsCreated(), 1) << "one device for both";
        EXPECT_EQ(first.getSelectedDevice(), second.getSelectedDevice());
        EXPECT_EQ(type.getInputDeviceIndex(first.getSelectedDevice()), 0);

        // The first selector moves on to the other port. The input it leaves stays open until the
        // second one has let go as well.
        first.setValue(index(1), Object::ChangedInternallyDirect);
        EXPECT_NE(type.findInput("Keys"), nullptr) << "still held by the second";
        second.setValue(index(-1), Object::ChangedInternallyDirect);
        EXPECT_EQ(type.findInput("Keys"), nullptr) << "closed once both chose another";
        EXPECT_EQ(second.getValueAsText(second.getValue()), "None");
    }

    MidiOutputSelector output("Output", type);
    // Sent while nothing is selected, so the message goes nowhere. The last data byte tells the
    // messages apart: only 0x65 arrives at the port.
    output.sendMessage(messageOf({0xB0, 0x07, 0x64}));
    output.setValue(index(1), Object::ChangedInternallyDirect);
    TestMidiDeviceType::Output* lights = type.findOutput("Lights");
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(output.getSelectedDevice(), lights);
    EXPECT_EQ(type.getOutputDeviceIndex(lights), 1);
    output.sendMessage(messageOf({0xB0, 0x07, 0x65}));
    EXPECT_EQ(lights->takeSent(), (std::vector<Bytes>{{0xB0, 0x07, 0x65}}));
    output.setValue(index(-1), Object::ChangedInternallyDirect);
    EXPECT_EQ(type.findOutput("Lights"), nullptr);
    // After deselecting, the output is closed and lights no longer points to a device. Sending
    // must simply do nothing.
    output.sendMessage(messageOf({0xB0, 0x07, 0x66}));
}

TEST(MidiSelectorTest, DeviceListIsShownAndStoredByName)
{
    TestMidiDeviceType type;
    type.setPorts({}, {"Port A", "Port B", "Port C"});
    // Three ports give the positions 0 to 2, with -1 in front of them for "None".
    const MidiDeviceParameterDescriptor<0>& list = type.getOutputDescriptor();
    EXPECT_EQ(list.getMaxIntValue(), 2);
    struct Case
    {
        ParameterValue value;
        std::string text;
    };
    // A position past the end gives an empty text rather than "None". A value that is text and not
    // a number is shown as the entry at position 0.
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
        // Storage uses the same text as the display, which means that "None" and the empty text
        // are stored as such.
        EXPECT_EQ(list.convertValueToStorage(c.value).toString(), c.text);
    }
    // The way back searches for the name and returns its position, or -1 if no port has exactly
    // this name.
    EXPECT_EQ(list.convertTextToValue("Port C").toInt(), 2);
    EXPECT_EQ(list.convertTextToValue("port c").toInt(), -1) << "names compare case-sensitively";
    EXPECT_EQ(list.convertValueFromStorage(ParameterValue("Port B")).toInt(), 1);
    EXPECT_EQ(list.convertValueFromStorage(ParameterValue("Gone")).toInt(), -1);
    EXPECT_EQ(list.convertValueFromStorage(ParameterValue(int32_t(1))).toInt(), -1) << "a stored index is no name";
}
