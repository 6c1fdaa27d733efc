#pragma once

#include <cstdint>

namespace Calypter
{

/** Status bytes, for code that works on raw MIDI bytes: a channel message's
    kind is the high nibble of its status byte, its channel (0..15) the low
    one. Code holding a MidiMessage asks the message itself. */
namespace MidiStatus
{

enum Kind : uint8_t
{
    noteOff = 0x80,
    noteOn = 0x90,
    polyPressure = 0xA0,
    controller = 0xB0,
    programChange = 0xC0,
    channelPressure = 0xD0,
    pitchBend = 0xE0,
    /** F0 to FF: system messages, no channel. */
    system = 0xF0
};

constexpr uint8_t sysExStart = 0xF0;
constexpr uint8_t sysExEnd = 0xF7;

constexpr uint8_t kindMask = 0xF0;
constexpr uint8_t channelMask = 0x0F;

/** The kind (high nibble) of a status byte. */
constexpr uint8_t kindOf(uint8_t status)
{
    return static_cast<uint8_t>(status & kindMask);
}

/** The channel (low nibble) of a status byte. */
constexpr int32_t channelOf(uint8_t status)
{
    return status & channelMask;
}

/** 80 to EF: a channel message's status byte. */
constexpr bool isChannelStatus(uint8_t status)
{
    return status >= noteOff && status < system;
}

/** The status byte of a channel message of kind on channel's low nibble. */
constexpr uint8_t make(uint8_t kind, int32_t channel)
{
    return static_cast<uint8_t>(kind | (channel & channelMask));
}

} // namespace MidiStatus

/** Data bytes: 7 bits each. */
namespace MidiData
{

constexpr uint8_t mask = 0x7F;
constexpr int32_t maxValue = 127;
/** A pitch bend's centre (8192) as its low and high data bytes. */
constexpr uint8_t pitchBendCentreLsb = 0x00;
constexpr uint8_t pitchBendCentreMsb = 0x40;

/** The low 7 bits of value. */
constexpr uint8_t bitsOf(int32_t value)
{
    return static_cast<uint8_t>(value & mask);
}

} // namespace MidiData

/** Universal system-exclusive bytes: F0, the non-realtime ID, a device ID,
    the sub-IDs, ..., F7. */
namespace MidiSysEx
{

constexpr uint8_t universalNonRealtime = 0x7E;
/** The device ID that addresses every device. */
constexpr uint8_t allDevices = 0x7F;
constexpr uint8_t generalInformation = 0x06;
constexpr uint8_t identityRequest = 0x01;
constexpr uint8_t midiCi = 0x0D;
/** MIDI-CI: the Invalidate MUID message, the message format version, and
    each 7-bit byte of the broadcast MUID. */
constexpr uint8_t ciInvalidateMuid = 0x7E;
constexpr uint8_t ciVersion = 0x01;
constexpr uint8_t ciBroadcastMuidByte = 0x7F;

} // namespace MidiSysEx

} // namespace Calypter
