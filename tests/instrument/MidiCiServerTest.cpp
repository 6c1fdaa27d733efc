// MIDI-CI on an instrument with its server: the subscription manager
// watches the server's current performance from the engine's start on.
#include "../context/EngineTestSupport.h"
#include "../support/EngineOptions.h"
#include "InstrumentTestSupport.h"
#include "MIDI/MidiResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "MIDI/MidiCi/MIDI_CI_SubscriptionDeviceManager.h"
#include "Object/ServerObject.h"

#include <gtest/gtest.h>

using namespace Calypter;

TEST(MidiCiOnTheServer, TheSubscriptionManagerWatchesTheCurrentPerformance)
{
    InstrumentTest::TempFolder storage;
    EngineTest::EngineTestProduct product;
    product.registerMidiCiResources();
    // A server that is made but, without a port, not started.
    EngineContext context(TestSupport::storageOptions(storage.path));
    ServerObject* root = context.getServer();
    ASSERT_NE(root, nullptr);
    Object* current = root->resolvePath("|Current Performance");
    ASSERT_NE(current, nullptr);
    Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager* manager = context.get<MidiResources>().midiCiSubscriptionManager;
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getWatchedObject(), current);
}
