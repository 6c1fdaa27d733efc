#pragma once

#include "MIDI/MidiMessage.h"
#include "Object/ParameterValue.h"
#include "Object/ServerObject.h"

#include <cstdint>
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
