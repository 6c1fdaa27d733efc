#pragma once

#include "MIDI/MidiMessage.h"

#include <cstdint>
#include <string>

namespace Calypter::Midi::MidiCi
{

/** The broadcast MUID, also the highest value a MUID can take. */
constexpr int64_t broadcastMuid = 0x0FFFFFFF;

/** Writes value, clamped to 0 .. 2^(7 * groups) - 1, as groups 7-bit groups,
    least significant first, into out[0 .. groups - 1]. */
void writeSevenBitGroups(int64_t value, int groups, uint8_t* out);
/** Writes muid, clamped to 0 .. 0x0FFFFFFF (below 0 gives 0), as four 7-bit
    groups, least significant first, into out[0..3]. */
void writeMuid(int64_t muid, uint8_t* out);
/** The value of four 7-bit groups, least significant first. */
uint32_t readSevenBitGroups(const uint8_t* in);

/** One MIDI-CI Property Exchange message (Get, Set, Subscription and their
    replies): the 13 common header bytes, the request id, the JSON header
    text and the property data, with their 14-bit lengths and the chunk
    numbers stored as the two 7-bit bytes they travel as (low first).

    A plain value record; not thread-safe. */
struct MidiCiPropertyExchangeMessagePayloadBase
{
    /** 7E 7F 0D, the message type, the version, the source and destination MUIDs. */
    uint8_t messageHeader[13] = {};
    uint8_t requestId = 0;
    uint8_t headerLength[2] = {};
    std::string header;
    uint8_t numberOfChunks[2] = {};
    uint8_t chunkNumber[2] = {};
    uint8_t propertyDataLength[2] = {};
    std::string propertyData;

    /** The largest length or number the two-byte fields hold. */
    static constexpr int32_t maxFourteenBit = 0x3FFF;

    /** Sets the header text; its length is stored clamped to 0x3FFF. */
    void setHeader(const std::string& text);
    /** Sets the property data; its length is stored clamped to 0x3FFF. */
    void setPropertyData(const std::string& data);
    /** Stores both values clamped to 0 .. 0x3FFF. */
    void setChunkNumbers(int32_t count, int32_t number);

    /** The body length without F0 and F7: header length + data length + 22,
        from the stored length bytes. */
    uint16_t getSysExBodyLength() const;
    /** The message as it travels: F0, the header bytes, request id, header
        length and text, chunk count and number, data length and data, F7
        (the texts cut to their stored lengths). */
    MidiMessage toSysEx() const;

    static int32_t fourteenBitValue(const uint8_t* twoBytes) { return twoBytes[0] + 128 * twoBytes[1]; }

    /** Fills record from a Property Exchange body (the bytes after F0): the
        13 header bytes, the request id, the chunk numbers, and the header
        and property data appended to the record's texts. Texts are read in
        pieces of at most 31 bytes, each cut at its first zero byte; the
        length bytes are then set from the texts held. False, with the record
        unchanged, when the body is not Property Exchange (not 7E 7F 0D 3x)
        or is shorter than its lengths state (22 + H + D bytes). */
    static bool parse(const uint8_t* body, size_t size, MidiCiPropertyExchangeMessagePayloadBase& record);
};

/** A reply to a Get Property Data inquiry: the same record. */
using MidiCiReplyToGetPropertyDataPayload = MidiCiPropertyExchangeMessagePayloadBase;

/** Writes the common header of a MIDI-CI message into message: 7E 7F 0D, the
    message type, version 0x01, the source and destination MUIDs (each
    clamped, writeMuid); empties the header text and the property data with
    their lengths. The request id and the chunk numbers are left as they are. */
void makeMessageHeader(MidiCiPropertyExchangeMessagePayloadBase& message, uint8_t messageType, int64_t sourceMuid,
                       int64_t destinationMuid);

} // namespace Calypter::Midi::MidiCi
