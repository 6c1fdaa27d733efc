// MIDI inputs with their clock receiver, active-sensing watchdog and
// listener rules; device groups with their inputs, outputs and active-sensing
// output.
#include "Engine/EngineResources.h"
#include "MidiTestSupport.h"

#include "../support/AllocationCounter.h"
#include "../support/WaitFor.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Engine/MidiSyncManager.h"
#include "MIDI/EchoedNotes.h"
#include "MIDI/MidiClockBroadcaster.h"
#include "MIDI/MidiClockPhase.h"
#include "MIDI/MidiClockSync.h"
#include "MIDI/MidiDeviceGroup.h"
#include "Thread/Clock.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace Calypter;
using namespace MidiTest;

namespace
{

// Feeds messages straight into MIDI inputs and groups and checks where they come out: at the clock
// receiver, the watchdog, the listeners or the outputs. An input calls its listeners within
// handleIncomingMessage, and a group hears its inputs through a receive listener that addInput
// attaches. The recorders' taken() returns what has arrived and empties the record, so successive
// checks see new messages only. Where a timer is under test, an EngineContext is made and the test
// polls until the timer's thread has acted.
const Bytes clockByte = {0xF8};

/** Calls a function for each message; any thread. */
class CallingListener : public MidiInputDevice::Listener
{
public:
    explicit CallingListener(std::function<void()> call) : Listener("Calling"), call(std::move(call)) {}
    void handleIncomingMidiMessage(MidiInputDevice*, const MidiMessage&) override
    {
        // Counted before the function runs, so a call that blocks or removes this listener is
        // already included.
        ++calls;
        call();
    }

    std::function<void()> call;
    // Atomic because the dispatch may run on another thread than the check.
    std::atomic<int> calls{0};
};

/** The 48 messages of a channel reset: per channel All Sound Off, All Notes Off, Reset All Controllers. */
std::vector<Bytes> channelReset()
{
    std::vector<Bytes> expected;
    // Channel index 2 gives B2 78 00, B2 7B 00, B2 79 00; the order counts, as the whole list is
    // compared.
    for (uint8_t channel = 0; channel < 16; ++channel)
        for (const uint8_t controller : {0x78, 0x7B, 0x79})
            expected.push_back({static_cast<uint8_t>(0xB0 | channel), controller, 0x00});
    return expected;
}

// Reads the number under the listener's lock and leaves the messages in place, unlike taken(), so
// it can be polled while another thread still adds to them.
size_t countOf(RecordingListener& listener)
{
    std::lock_guard<std::mutex> guard(listener.lock);
    return listener.messages.size();
}

} // namespace

TEST(MidiInputDevice, ClockMessagesGoToTheReceiverAndRealtimeToListenersOnlyWithFlag4)
{
    // Both flag sets track the clock, so the second flag alone decides whether the listener sees
    // the clock byte.
    for (const int32_t flags : {int32_t{MidiInputDevice::trackClock},
                                int32_t{MidiInputDevice::trackClock | MidiInputDevice::passRealtimeMessages}})
    {
        SCOPED_TRACE(flags);
        MidiInputDevice device(nullptr, nullptr, "Port", flags);
        ASSERT_NE(device.getClockSync(), nullptr);
        RecordingListener listener;
        device.addListener(&listener);
        MidiClockAccumulator progress;
        // The receiver queues clocks only once it has processed, so this empty run has to come
        // before the message.
        device.getClockSync()->process(progress);
        device.handleIncomingMessage(&device, message(clockByte), 1000);
        device.getClockSync()->process(progress);
        EXPECT_TRUE(device.getClockSync()->isRunning()) << "the receiver got it";
        EXPECT_EQ(listener.taken().size(), (flags & MidiInputDevice::passRealtimeMessages) != 0 ? 1u : 0u);
    }
    // Without trackClock there is no receiver, so a caller has to expect null from getClockSync.
    EXPECT_EQ(MidiInputDevice(nullptr, nullptr, "Plain", 0).getClockSync(), nullptr);
}

TEST(MidiInputDevice, TheReceiverQueuesEightClocksBetweenBlocksOnceItRan)
{
    MidiInputDevice device(nullptr, nullptr, "Port", MidiInputDevice::trackClock);
    MidiClockSync& receiver = *device.getClockSync();
    MidiClockAccumulator progress;
    for (int i = 0; i < 9; ++i)
        device.handleIncomingMessage(&device, message(clockByte), 1000 + 20833u * i);
    // The nine clocks came before the receiver had ever run, so this first run finds none; it only
    // opens the queue for the next batch.
    receiver.process(progress);
    EXPECT_FALSE(receiver.isRunning()) << "nothing was queued before the first block";

    // Starts well after the first batch, whose last time is 1000 + 8 * 20833 = 167664, so time
    // keeps rising.
    for (int i = 0; i < 9; ++i)
        device.handleIncomingMessage(&device, message(clockByte), 1000000 + 20833u * i);
    receiver.process(progress);
    // Eight clocks have seven intervals between them; had the ninth been kept, this would be 8.
    EXPECT_EQ(receiver.getNumIntervalsMeasured(), 7) << "eight clocks queued, the ninth dropped";
}

TEST(MidiInputDevice, ActiveSensingSilenceResetsEveryChannelOnceAndStopsTheWatchdog)
{
    EngineContext context;
    for (const int32_t timeoutMs : {20, MidiInputDevice::defaultActiveSensingTimeoutMs})
    {
        SCOPED_TRACE(timeoutMs);
        MidiInputDevice device(&context, nullptr, "Port", MidiInputDevice::watchActiveSensing);
        device.setActiveSensingTimeoutMs(timeoutMs);
        RecordingListener listener;
        device.addListener(&listener);

        device.handleIncomingMessage(&device, message({0x90, 0x3C, 0x40}), 0);
        EXPECT_FALSE(device.isWatchingActiveSensing()) << "no FE yet: no watchdog";
        // Read before the FE goes in, so the measured time can be longer than the real silence but
        // not shorter.
        const uint32_t start = getMillisecondTime();
        device.handleIncomingMessage(&device, message({0xFE}), 0);
        EXPECT_TRUE(device.isWatchingActiveSensing());
        // 49 is the note plus the 48 reset messages. Waiting for at least that many lets a surplus
        // through to the exact check below.
        ASSERT_TRUE(TestSupport::waitFor([&] { return countOf(listener) >= 49; }));
        EXPECT_GE(getMillisecondTime() - start, static_cast<uint32_t>(timeoutMs));
        // The watchdog may stop a little after its last message, so the stop is waited for. The
        // messages are taken afterwards, which would also show a second reset.
        EXPECT_TRUE(TestSupport::waitFor([&] { return !device.isWatchingActiveSensing(); }));
        std::vector<Bytes> got = listener.taken();
        ASSERT_EQ(got.size(), 49u) << "the note, then the reset once";
        // With the note gone, the rest can be compared with the reset as a whole, order included.
        got.erase(got.begin());
        EXPECT_EQ(got, channelReset());
        device.removeListener(&listener);
    }
}

TEST(MidiInputDevice, ListenersRemovedDuringADispatchAreNotCalledAndAddedOnesAre)
{
    MidiInputDevice device(nullptr, nullptr, "Port");
    RecordingListener late;
    // The lambda needs the address of the listener that holds it, so it captures this pointer,
    // which is filled in once the listener exists.
    CallingListener* self = nullptr;
    CallingListener first([&] {
        // A listener that removes itself is inside its own call; if the removal waited for that
        // call to end, as it does for another thread, it would wait for itself.
        device.removeListener(self);
        device.addListener(&late);
    });
    self = &first;
    RecordingListener second;
    device.addListener(&first);
    device.addListener(&second);
    device.handleIncomingMessage(&device, message({0x90, 1, 1}), 0);
    EXPECT_EQ(first.calls.load(), 1);
    // Taking out the listener before it must not make the pass skip this one.
    EXPECT_EQ(second.taken().size(), 1u);
    EXPECT_EQ(late.taken().size(), 1u) << "added during the dispatch: called in the same pass";
    device.handleIncomingMessage(&device, message({0x90, 1, 1}), 0);
    EXPECT_EQ(first.calls.load(), 1) << "removed for good";
    device.removeListener(&late);
}

TEST(MidiInputDevice, RemoveWaitsForARunningCallOnAnotherThread)
{
    MidiInputDevice device(nullptr, nullptr, "Port");
    std::atomic<bool> inCall{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    CallingListener slow([&] {
        inCall = true;
        // Keeps the call running until the releaser lets it go.
        while (!release.load())
            std::this_thread::yield();
        // Set as the last act of the call, so finding it true after removeListener shows that the
        // call had ended.
        finished = true;
    });
    device.addListener(&slow);
    std::thread sender([&] { device.handleIncomingMessage(&device, message({0x90, 1, 1}), 0); });
    // Without this wait the removal could come before the dispatch reached the listener, and there
    // would be no running call to wait for.
    ASSERT_TRUE(TestSupport::waitFor([&] { return inCall.load(); }));
    std::thread releaser([&] {
        // Lets the call end only once the remover waits on it (or has returned wrongly).
        Thread::sleep(1);
        release = true;
    });
    device.removeListener(&slow);
    EXPECT_TRUE(finished.load()) << "remove returned only after the running call ended";
    releaser.join();
    sender.join();
}

TEST(MidiInputDevice, ListenersRemovingEachOtherOnTwoThreadsDoNotDeadlock)
{
    // Whether the two calls overlap depends on timing, so many rounds give the deadlock many
    // chances to appear.
    for (int round = 0; round < 200; ++round)
    {
        MidiInputDevice a(nullptr, nullptr, "A");
        MidiInputDevice b(nullptr, nullptr, "B");
        CallingListener* onA = nullptr;
        CallingListener* onB = nullptr;
        // Runs during the dispatch of one device and removes from the other, while the second
        // thread does the reverse. If each removal waited for the other's running call, neither
        // would return.
        CallingListener removesFromB([&] { b.removeListener(onB); });
        CallingListener removesFromA([&] { a.removeListener(onA); });
        onA = &removesFromB;
        onB = &removesFromA;
        a.addListener(onA);
        b.addListener(onB);
        std::thread first([&] { a.handleIncomingMessage(&a, message({0x90, 1, 1}), 0); });
        std::thread second([&] { b.handleIncomingMessage(&b, message({0x90, 1, 1}), 0); });
        first.join();
        second.join();
        // One of them may stay: if the first removal is done before the second dispatch starts,
        // that dispatch finds no listener and so removes nothing. Both being left would mean that
        // neither removal worked.
        EXPECT_FALSE(a.hasListener(onA) && b.hasListener(onB));
        // At least one of these two is already gone, so removing a listener that is not attached
        // has to be accepted.
        a.removeListener(onA);
        b.removeListener(onB);
    }
}

TEST(MidiInputDevice, QueuingAndDispatchingShortMessagesAllocatesNothing)
{
    EngineContext context;
    MidiInputDevice device(&context, nullptr, "Port", MidiInputDevice::trackClock | MidiInputDevice::watchActiveSensing);
    MidiDeviceGroup group(&context, "Group");
    group.addInput(&device);
    // Only counts; storing the messages could allocate and would spoil the measurement.
    class CountingOutput : public MidiOutputDevice
    {
    public:
        CountingOutput() : MidiOutputDevice("Counter") {}
        void sendMessage(const MidiMessage&) override { ++sent; }
        std::atomic<int> sent{0};
    } output;
    group.addOutput(&output);
    CallingListener counter([] {});
    group.addListener(&counter);
    // The transmit listener passes what the group receives on to its outputs, so attaching it
    // brings the sending path into the measurement.
    group.addListener(&group.getTransmitListener());
    MidiClockAccumulator progress;
    // Runs the receiver once, so that the clocks below are really queued and their queuing is
    // measured too.
    device.getClockSync()->process(progress);
    SubrateEventProcessor& processor = *context.get<EngineResources>().engine->getSubrateEventProcessor();
    // Both messages are built before the counter starts, so that their own storage is not counted.
    const MidiMessage note = message({0x90, 0x3C, 0x40});
    const MidiMessage clock = message(clockByte);

    TestSupport::AllocationCounter allocations;
    // Four rounds stay below the eight clocks that the receiver's queue holds.
    for (int i = 0; i < 4; ++i)
    {
        device.handleIncomingMessage(&device, note, 0);
        device.handleIncomingMessage(&device, clock, 1000 + 20833u * i);
        // The device is in a group of this test and not in one of the engine's, so the processor
        // gets the note by a direct call.
        processor.queueMidiMessage(&device, note);
    }
    EXPECT_EQ(allocations.getCount(), 0u);
    // Four and not eight: the clock messages do not reach the group's listeners.
    EXPECT_EQ(counter.calls.load(), 4);
    EXPECT_EQ(output.sent.load(), 4) << "the notes went out through the transmit listener";
    group.removeListener(&group.getTransmitListener());
    group.removeListener(&counter);
    group.removeOutput(&output);
    group.removeInput(&device);
}

TEST(MidiClockPhase, AdvancingWithTicksDueAllocatesNothing)
{
    EngineContext context;
    MidiSyncManager& sync = *context.get<EngineResources>().midiSyncManager;
    // Created ahead of the counter, as making it may allocate.
    sync.createClockBroadcaster();
    MidiClockPhase phase(&sync);
    // With 2^32 as increment every advance makes one tick due, so the eight calls below give a
    // count of 8. A smaller step could leave calls in which no tick is handled.
    phase.setIncrement(uint64_t{1} << 32);
    MidiClockAccumulator progress;
    TestSupport::AllocationCounter allocations;
    for (int i = 0; i < 8; ++i)
        phase.advance(progress, true);
    EXPECT_EQ(allocations.getCount(), 0u);
    EXPECT_EQ(progress.count, 8u);
}

TEST(MidiDeviceGroup, RealtimeOfAFlag4InputReachesItsListenersNeverTheGroups)
{
    MidiDeviceGroup group(nullptr, "External MIDI");
    MidiInputDevice input(nullptr, nullptr, "Port", MidiInputDevice::passRealtimeMessages);
    EXPECT_TRUE(group.addInput(&input));
    RecordingListener groupListener;
    RecordingListener inputListener;
    group.addListener(&groupListener);
    input.addListener(&inputListener);
    for (const Bytes& bytes : {Bytes{0xF8}, Bytes{0xFE}, Bytes{0x90, 0x3C, 0x40}})
        input.handleIncomingMessage(&input, message(bytes), 0);
    EXPECT_EQ(inputListener.taken().size(), 3u);
    {
        // The two vectors are read in place and not through taken(), so the lock is needed here;
        // sources[0] belongs to messages[0].
        std::lock_guard<std::mutex> guard(groupListener.lock);
        ASSERT_EQ(groupListener.messages, (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
        EXPECT_EQ(groupListener.sources[0], &input) << "with the input that received it";
    }
    EXPECT_EQ(group.getReceiveListener().getListenerName(), "External MIDI Receive Listener");
    EXPECT_EQ(group.getTransmitListener().getListenerName(), "External MIDI Transmit Listener");
    group.removeInput(&input);
    // addInput attached this listener, so removeInput has to detach it, or the input would go on
    // calling into a group it has left.
    EXPECT_FALSE(input.hasListener(&group.getReceiveListener()));
}

TEST(MidiDeviceGroup, InputsAndOutputsAreAddedOnceHeldWhileInTheGroupAndASeventeenthIsRefused)
{
    MidiDeviceGroup group(nullptr, "Group");
    auto shared = boost::make_shared<MidiInputDevice>(nullptr, nullptr, "Shared");
    // Shows whether the device is still alive without keeping it alive.
    boost::weak_ptr<MidiInputDevice> watched = shared;
    EXPECT_TRUE(group.addInput(shared));
    EXPECT_FALSE(group.addInput(shared));
    // The raw pointer names the device that is already held, so it counts as a duplicate too.
    EXPECT_FALSE(group.addInput(shared.get()));
    EXPECT_FALSE(group.addInput(static_cast<MidiInputDevice*>(nullptr)));
    EXPECT_FALSE(group.addInput(boost::shared_ptr<MidiInputDevice>()));
    RecordingListener listener;
    group.addListener(&listener);
    shared->handleIncomingMessage(shared.get(), message({0x90, 1, 1}), 0);
    EXPECT_EQ(listener.taken().size(), 1u) << "the receive listener is attached once";
    MidiInputDevice* raw = shared.get();
    shared.reset();
    EXPECT_FALSE(watched.expired()) << "the group holds it";
    // Removal by raw pointer also gives up the shared pointer that the group kept.
    group.removeInput(raw);
    EXPECT_TRUE(watched.expired()) << "released with its holder";

    std::vector<std::unique_ptr<MidiInputDevice>> inputs;
    // Runs one past the limit, so the last addInput has to return false and those before it true.
    for (int i = 0; i < MidiDeviceGroup::maxInputDevices + 1; ++i)
    {
        inputs.push_back(std::make_unique<MidiInputDevice>(nullptr, nullptr, "Input"));
        EXPECT_EQ(group.addInput(inputs.back().get()), i < MidiDeviceGroup::maxInputDevices) << i;
    }
    // A refused input must be left untouched; with the listener attached it would play into a
    // group it is not in.
    EXPECT_FALSE(inputs.back()->hasListener(&group.getReceiveListener()));

    RecordingOutput first;
    auto second = boost::make_shared<RecordingOutput>();
    // Added twice by raw pointer, and the next output twice by shared pointer; each must still get
    // a message once.
    group.addOutput(&first);
    group.addOutput(&first);
    group.addOutput(second);
    group.addOutput(second);
    group.sendMessage(message({0xB0, 7, 100}));
    EXPECT_EQ(first.taken().size(), 1u);
    EXPECT_EQ(second->taken().size(), 1u);
    group.removeOutput(second.get());
    group.sendMessage(message({0xB0, 7, 101}));
    EXPECT_EQ(first.taken().size(), 1u);
    EXPECT_TRUE(second->taken().empty());

    // The list includes the refused input, so removing one that is not in the group has to be
    // harmless.
    for (const auto& input : inputs)
        group.removeInput(input.get());
    // The first output is still in the group here, and clear has to take it out.
    group.clear();
    group.sendMessage(message({0xB0, 7, 102}));
    EXPECT_TRUE(first.taken().empty());
}

TEST(MidiDeviceGroup, AnIdleGroupWithActiveSensingSendsFeEveryPeriodAfterItsFirstMessage)
{
    EngineContext context;
    for (const int32_t periodMs : {15, MidiDeviceGroup::defaultActiveSensingPeriodMs})
    {
        SCOPED_TRACE(periodMs);
        MidiDeviceGroup group(&context, "External MIDI");
        group.setActiveSensingPeriodMs(periodMs);
        std::mutex lock;
        std::vector<uint32_t> sensedAt;
        class TimedOutput : public MidiOutputDevice
        {
        public:
            TimedOutput(std::mutex& lock, std::vector<uint32_t>& times) : MidiOutputDevice("Timed"), lock(lock), times(times) {}
            void sendMessage(const MidiMessage& sent) override
            {
                // Picks out the lone FE byte, so the note that starts the sending is not taken for
                // one.
                if (sent.getSize() == 1 && sent.getData()[0] == 0xFE)
                {
                    // Messages arrive here while the test polls the vector, so both sides take the
                    // lock.
                    std::lock_guard<std::mutex> guard(lock);
                    times.push_back(getMillisecondTime());
                }
            }
            std::mutex& lock;
            std::vector<uint32_t>& times;
        } output(lock, sensedAt);
        group.addOutput(&output);
        group.enableActiveSensing();
        const uint32_t start = getMillisecondTime();
        // The period runs from this message on; enabling alone does not start it.
        group.sendMessage(message({0x90, 0x3C, 0x40}));
        ASSERT_TRUE(TestSupport::waitFor([&] {
            std::lock_guard<std::mutex> guard(lock);
            return sensedAt.size() >= 3;
        }));
        // The times are read below without the lock, which relies on nothing more arriving once
        // sensing is off and the output is gone.
        group.disableActiveSensing();
        group.removeOutput(&output);
        EXPECT_GE(sensedAt[0] - start, static_cast<uint32_t>(periodMs));
        // Both times are whole milliseconds, so a gap can measure one less than it was; hence the
        // slack of 1.
        for (size_t i = 1; i < sensedAt.size(); ++i)
            EXPECT_GE(sensedAt[i] - sensedAt[i - 1], static_cast<uint32_t>(periodMs) - 1) << i;
    }
}

TEST(EchoedNotes, ReleasedNotesLimitChannelAndVelocity)
{
    MidiDeviceGroup group(nullptr, "External MIDI");
    RecordingOutput output;
    group.addOutput(&output);
    EchoedNotes notes;
    // An entry holds the key played, the note sent and the channel index. Channel 20 is limited to
    // 15, giving 8F; -3 becomes 0, and note 0x85 loses its top bit and goes out as 05.
    notes.insert({60, 62, 20});
    notes.insert({60, 0x85, -3});
    notes.insert({61, 61, 0});
    // One note off ends one echoed note on, the oldest first.
    EXPECT_EQ(notes.release(&group, 60, 200), 1);
    EXPECT_EQ(notes.release(&group, 60, 200), 1);
    EXPECT_EQ(notes.release(&group, 60, 200), 0);
    // The order follows the insertion, and the release velocity 200 is limited to 127.
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0x8F, 62, 127}, {0x80, 0x05, 127}}));
    // The entry of key 61 is left, as only key 60 was released.
    EXPECT_EQ(notes.size(), 1u);
    group.removeOutput(&output);
}
