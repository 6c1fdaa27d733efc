// Playing an instrument from a client: the client's event manager over tcp
// loopback, the event service and the instrument's event manager.
#include "../midi/MidiTestSupport.h"
#include "Engine/EngineResources.h"
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "RemoteEventManager.h"
#include "VKMClient.h"

#include "Engine/Engine.h"
#include "Engine/EventManager.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
using MidiTest::Bytes;

TEST(EventService, NotesAndRawMessagesFromAClientEnterTheEngine)
{
    TempFolder storage;
    InstrumentSimulator::Options options;
    options.storageRoot = storage.path;
    InstrumentSimulator simulator(options);
    ASSERT_TRUE(simulator.start());

    auto* manager =
        dynamic_cast<EventManager*>(simulator.getContext().get<EngineResources>().engine->getEventManager());
    ASSERT_NE(manager, nullptr);
    MidiTest::RecordingListener seen;
    // The listener records what reaches the engine's event manager, so the comparison below covers
    // the whole way from the client and not only what was sent.
    manager->addListener(&seen);

    VKMClient client;
    client.requestTimeoutMs = 2000;
    ASSERT_EQ(0, client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", simulator.getPort(), ""));
    RemoteEventManager& remote = *client.getEventManager();
    const uint8_t six[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    // Channels count from 1, so 1 gives status 0x90 and 16 gives 0x8F for a note off. Channel 0
    // comes out as the first channel and 20 as the last. Note 200 arrives as 72 (200 - 128),
    // velocity 256 as 0 and velocity 200 as 127. The null message of length 0 still arrives, as an
    // empty entry.
    remote.noteOn(1, 60, 100);
    remote.noteOn(0, 200, 256);
    remote.noteOn(20, 60, 200);
    remote.noteOff(16, 60, 0);
    remote.rawMidiMessage(six, sizeof(six));
    remote.rawMidiMessage(nullptr, 0);
    EXPECT_TRUE(remote.getLastOutcome().isOk());

    // Each call was answered after its message entered the engine.
    EXPECT_EQ(seen.taken(), (std::vector<Bytes>{{0x90, 0x3C, 0x64},
                                                {0x90, 72, 0},
                                                {0x9F, 0x3C, 127},
                                                {0x8F, 0x3C, 0x00},
                                                Bytes(six, six + 6),
                                                {}}));
    client.disconnect();
    // The listener is a local declared after the simulator and is destroyed before it, so the
    // manager must let go of it here.
    manager->removeListener(&seen);
}
