// MIDI arriving on several threads while blocks run: the event manager's
// callers, a local keyboard whose notes are echoed, tempo changes, and the
// block thread that takes everything in (also built with ThreadSanitizer).
#include "Engine/EngineResources.h"
#include "MidiTestSupport.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EventManager.h"
#include "Engine/MidiSyncManager.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "MIDI/MidiDeviceGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Calypter;

// Sets several MIDI sources against a running block loop and then compares counts. Three threads
// call the event manager, one plays a local input and one changes the slot tempo, while the block
// thread takes the queued messages in. All of them share one engine context. The block thread ends
// last, and the totals are read after every thread has joined.
TEST(MidiConcurrency, MessagesFromManyThreadsAreAllTakenInOrEverCountedAsDropped)
{
    EngineContext context;
    MidiTest::handleAllMidi(context);
    Engine& engine = *context.get<EngineResources>().engine;
    EventManager& manager = *dynamic_cast<EventManager*>(engine.getEventManager());
    MidiInputDevice keys(&context, nullptr, "Keys");
    engine.getInternalMidiGroup().addInput(&keys);
    MidiTest::RecordingOutput echoes;
    engine.getExternalMidiGroup().addOutput(&echoes);
    // State 1 turns the note echo on; without it the echo count at the end would be 0.
    context.get<EngineResources>().qftManager->getCurrentPerformanceSlot()->state.store(1);
    MidiSyncManager& sync = *context.get<EngineResources>().midiSyncManager;
    sync.setClockSource(MidiSyncManager::clockSourceInternal);
    sync.setPerformanceTempo(0, 120.0f);

    constexpr int senders = 3;
    constexpr int notesEach = 400;
    std::atomic<int> running{senders + 2};
    std::atomic<bool> done{false};
    std::thread blocks([&] {
        while (!done.load())
            engine.processBlock();
        // Messages may have been queued after the last looped block took its share, so one more
        // block empties the queue.
        engine.processBlock();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < notesEach; ++i)
            {
                manager.noteOn(t + 1, i % 128, 100);
                manager.noteOff(t + 1, i % 128, 0);
            }
            --running;
        });
    threads.emplace_back([&] {
        for (int i = 0; i < notesEach; ++i)
        {
            keys.handleIncomingMessage(&keys, MidiTest::message({0x90, static_cast<uint8_t>(i % 128), 90}), 0);
            keys.handleIncomingMessage(&keys, MidiTest::message({0x80, static_cast<uint8_t>(i % 128), 0}), 0);
        }
        --running;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < notesEach; ++i)
            sync.setSlotTempo(0, 60.0f + static_cast<float>(i % 120));
        --running;
    });
    for (std::thread& thread : threads)
        thread.join();
    // Set after the senders have been joined, so that the final block comes after the last
    // message.
    done.store(true);
    blocks.join();

    // Three senders and the keyboard thread each send 400 note ons and 400 note offs: 2 * 4 * 400
    // = 3200.
    const uint32_t sent = 2 * (senders + 1) * notesEach;
    SubrateEventProcessor& processor = *engine.getSubrateEventProcessor();
    // A drop under load is allowed as long as it is counted; a message missing from both numbers
    // fails here.
    EXPECT_EQ(context.get<EngineResources>().qftManager->getNumHandedMessages() + processor.getNumDropped(), sent);
    EXPECT_EQ(processor.getNumQueued(), 0u);
    EXPECT_EQ(echoes.taken().size(), 2u * notesEach) << "every local note on and off was echoed";
    engine.getExternalMidiGroup().removeOutput(&echoes);
    engine.getInternalMidiGroup().removeInput(&keys);
}
