#pragma once

#include "../support/ChangeWhileStepping.h"
#include "Bank/Arpeggiator.pb.h"
#include "Bank/ChordProcessor.h"
#include "Bank/NoteAndVelocity.h"
#include "Engine/OfflineAudioDriver.h"
#include "MIDI/MidiMessage.h"
#include "Object/ParameterValue.h"
#include "Object/ServerObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Helpers of the tests that play notes into tracks and performances.

/** A three-byte MIDI message. */
inline Calypter::MidiMessage message(uint8_t status, int data1, int data2)
{
    const uint8_t bytes[3] = {status, static_cast<uint8_t>(data1), static_cast<uint8_t>(data2)};
    return Calypter::MidiMessage(bytes, 3);
}

/** Sets a parameter as the engine does, without undo. */
inline void setDirect(Calypter::ServerObject& parameter, int32_t value)
{
    parameter.setValue(Calypter::ParameterValue(value), Calypter::Object::ChangedInternallyDirect);
}

/** The keys a track sounds. */
using Keys = std::vector<int>;

/** A stored standard arpeggiator that is on and plays every key unsynced in
    sixteenths, half the step long, with the keys' velocities. */
inline std::string playingArpeggiator()
{
    ZarvProtocolMessage::DynamicArpeggiator stored;
    ZarvProtocolMessage::Arpeggiator& standard = *stored.mutable_arpeggiator_standard();
    standard.mutable_on_off()->set_value(1);
    standard.mutable_sync_notes()->set_value(0);
    standard.mutable_gate_percent()->set_value(50.0f);
    standard.mutable_tempo_resolution()->set_value(3); // "1/16"
    standard.mutable_velocity_use_key()->set_value(1);
    standard.mutable_scan_zone_params()->mutable_scan_zone_key_top()->set_value(127);
    standard.mutable_scan_zone_params()->mutable_scan_zone_velocity_top()->set_value(127.0f);
    return stored.SerializeAsString();
}

/** A chord of the processor whose trigger 60 plays 64 and 67. */
inline void addTriggerChord(Calypter::ChordProcessor& processor)
{
    using namespace Calypter;
    ChordProcessor::ChordList& chords = processor.getChords();
    const int index = chords.getNumChildren();
    ASSERT_EQ(1, chords.createChildren(-1, 1, Object::ChangedInternallyDirect));
    auto& chord = dynamic_cast<ChordWithTrigger&>(*chords.getChild(index));
    setDirect(chord.getTriggerNote(), 60);
    ASSERT_EQ(2, chord.getNotes().createChildren(-1, 2, Object::ChangedInternallyDirect));
    setDirect(dynamic_cast<NoteAndVelocity&>(*chord.getNotes().getChild(0)).getNoteParameter(), 64);
    setDirect(dynamic_cast<NoteAndVelocity&>(*chord.getNotes().getChild(1)).getNoteParameter(), 67);
}

/** Makes a change on another thread while the stepped driver keeps running
    blocks, for changes that wait for the engine to take them. */
inline void changeWhilePlaying(Calypter::OfflineAudioDriver& driver, const std::function<void()>& change)
{
    TestSupport::changeWhileStepping([&] { driver.runBlocks(1); }, change);
}
