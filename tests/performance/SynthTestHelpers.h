#pragma once

#include "MIDI/MidiMessage.h"
#include "Object/Object.h"
#include "Object/ParameterValue.h"
#include "Object/ServerObject.h"
#include "Performance/Programs/ProgramPatchBase.h"

#include <cstdint>

// Helpers of the program, patch and performance tests.

/** Sets a parameter as the engine does, without undo. */
inline void setInt(Calypter::ServerObject& parameter, int32_t value)
{
    parameter.setValue(Calypter::ParameterValue(value), Calypter::Object::ChangedInternallyDirect);
}

inline int32_t intOf(const Calypter::Object& object)
{
    return object.getValue().toInt();
}

/** A note-on (or, with another status, any three-byte message) on channel 1. */
inline Calypter::MidiMessage noteOn(int note, int velocity, uint8_t status = 0x90)
{
    const uint8_t bytes[3] = {status, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
    return Calypter::MidiMessage(bytes, 3);
}

/** Channel data of value set 1 of a pair. */
struct SecondSet : Calypter::ModulationSourceData
{
    bool getValueSetSelector() const override { return true; }
};
