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
constexpr uint8_t timeCodeQuarterFrame = 0xF1;
constexpr uint8_t songPosition = 0xF2;
constexpr uint8_t songSelect = 0xF3;
constexpr uint8_t sysExEnd = 0xF7;
/** F8 to FF: realtime messages, one byte each, allowed between any two bytes. */
constexpr uint8_t timingClock = 0xF8;
constexpr uint8_t clockStart = 0xFA;
constexpr uint8_t clockContinue = 0xFB;
constexpr uint8_t clockStop = 0xFC;
constexpr uint8_t activeSensing = 0xFE;
/** A meta event's first byte in a Standard MIDI File (system reset on the wire). */
constexpr uint8_t metaEvent = 0xFF;

/** Set in a status byte, clear in a data byte. */
constexpr uint8_t statusBit = 0x80;
constexpr uint8_t kindMask = 0xF0;
constexpr uint8_t channelMask = 0x0F;

/** 80 to FF: a status byte, not a data byte. */
constexpr bool isStatus(uint8_t byte)
{
    return (byte & statusBit) != 0;
}

/** F8 to FF: a realtime message's status byte. */
constexpr bool isRealtime(uint8_t status)
{
    return status >= timingClock;
}

/** F8, FA, FB or FC: a byte of the MIDI clock and its transport. */
constexpr bool isClock(uint8_t status)
{
    return status == timingClock || status == clockStart || status == clockContinue || status == clockStop;
}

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
