/*
 * Builds, parses and interprets the bytes of single MIDI messages. The constructors that take
 * bytes, copy or parse store them through copyFrom, which chooses between the inline array and a
 * heap block; moves take that block over, and release frees it. The static factories here put
 * together a byte array and pass it to the byte constructor. Queries test the size before they
 * read a byte, and the meta-event readers share readMetaLength, so a length stated in a message
 * cannot lead past its end. isReleaseMessage works on the raw bytes from outside the class.
 */
#include "MIDI/MidiMessage.h"

#include "SubRate/Midi/MidiControllers.h"
#include "SubRate/Midi/MidiNotes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Calypter
{

MidiMessage::MidiMessage() noexcept
    : data(inlineStorage), size(2), inlineStorage{MidiStatus::sysExStart, MidiStatus::sysExEnd, 0, 0}
{
}

MidiMessage MidiMessage::createSysExMessage(const uint8_t* body, int32_t bodySize)
{
    // A null body is accepted only with a size of 0, where the insert below adds nothing and the
    // result is F0 F7.
    if (bodySize < 0 || (body == nullptr && bodySize > 0))
        throw std::invalid_argument("MidiMessage: invalid system-exclusive data");
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(bodySize) + 2);
    bytes.push_back(MidiStatus::sysExStart);
    bytes.insert(bytes.end(), body, body + bodySize);
    bytes.push_back(MidiStatus::sysExEnd);
    // The total decides the storage: a body of 2 bytes makes 4 and stays inline, one of 3 makes 5
    // and goes to the heap.
    return MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size()));
}

MidiMessage::MidiMessage(const uint8_t* source, int32_t byteCount)
    : data(inlineStorage), size(0), inlineStorage{0, 0, 0, 0}
{
    if (byteCount < 0)
        throw std::invalid_argument("MidiMessage: negative size");
    if (source == nullptr && byteCount > 0)
        throw std::invalid_argument("MidiMessage: no source bytes");
    copyFrom(source, byteCount);
}

MidiMessage::MidiMessage(const MidiMessage& other) : data(inlineStorage), size(0), inlineStorage{0, 0, 0, 0}
{
    // A short message that the parser put on the heap, such as F0 F7, gets a heap block of its own
    // in the copy too.
    copyFrom(other.data, other.size, !other.isStoredInline());
}

MidiMessage::MidiMessage(MidiMessage&& other) noexcept
    : data(inlineStorage), size(other.size), inlineStorage{0, 0, 0, 0}
{
    // Inline bytes have to be copied, since the other's data pointer leads into the other object
    // itself; a heap block just changes hands. Pointing the other back at its inline array keeps
    // its destructor from freeing the block that now belongs here.
    if (other.isStoredInline())
    {
        std::memcpy(inlineStorage, other.inlineStorage, inlineCapacity);
    }
    else
    {
        data = other.data;
        other.data = other.inlineStorage;
    }
    other.size = 0;
    std::memset(other.inlineStorage, 0, inlineCapacity);
}

MidiMessage& MidiMessage::operator=(const MidiMessage& other)
{
    if (this != &other)
    {
        // The copy is finished before this object changes, so a failed allocation leaves the old
        // message intact; the move after it cannot throw.
        MidiMessage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MidiMessage& MidiMessage::operator=(MidiMessage&& other) noexcept
{
    // Moving onto itself must do nothing, because release would free the very block that is about
    // to be taken over.
    if (this != &other)
    {
        release();
        size = other.size;
        if (other.isStoredInline())
        {
            std::memcpy(inlineStorage, other.inlineStorage, inlineCapacity);
        }
        else
        {
            std::memset(inlineStorage, 0, inlineCapacity);
            data = other.data;
            other.data = other.inlineStorage;
        }
        other.size = 0;
        std::memset(other.inlineStorage, 0, inlineCapacity);
    }
    return *this;
}

MidiMessage::~MidiMessage()
{
    release();
}

void MidiMessage::copyFrom(const uint8_t* source, int32_t byteCount, bool onHeap)
{
    // onHeap has no effect for 0 bytes, so an empty message stays inline.
    if (byteCount > inlineCapacity || (onHeap && byteCount > 0))
    {
        data = new uint8_t[static_cast<size_t>(byteCount)];
        std::memset(inlineStorage, 0, inlineCapacity);
    }
    else
    {
        data = inlineStorage;
    }
    size = byteCount;
    // An empty message may come with a null source, which memcpy must not be given.
    if (byteCount > 0)
        std::memcpy(data, source, static_cast<size_t>(byteCount));
}

// Leaves size and the inline bytes as they are, so a caller that goes on using the object has to
// set them, as the move assignment does. Resetting data keeps a second call from freeing the block
// again.
void MidiMessage::release() noexcept
{
    if (data != inlineStorage)
        delete[] data;
    data = inlineStorage;
}

// --- Parsing ------------------------------------------------------------------

int32_t MidiMessage::getMessageLengthFromFirstByte(uint8_t status)
{
    // A data byte starts no message and gives 0. For status bytes, C5 gives 2, 93 gives 3 and F8
    // gives 1.
    if (!MidiStatus::isStatus(status))
        return 0;
    switch (MidiStatus::kindOf(status))
    {
        case MidiStatus::programChange:
        case MidiStatus::channelPressure:
            return 2;
        case MidiStatus::system:
            break;
        default:
            return 3;
    }
    // System statuses share one kind, so here the whole byte decides.
    switch (status)
    {
        case MidiStatus::timeCodeQuarterFrame:
        case MidiStatus::songSelect:
            return 2;
        case MidiStatus::songPosition:
            return 3;
        default:
            return 1;
    }
}

bool MidiMessage::isMalformedChannelMessage() const
{
    if (!isChannelMessage())
        return false;
    // The size is compared first: 90 3C is malformed by its size alone, while 90 3C 80 has the
    // right size and fails on its last byte.
    if (size != getMessageLengthFromFirstByte(data[0]))
        return true;
    return std::any_of(data + 1, data + size, MidiStatus::isStatus);
}

MidiMessage::MidiMessage(const uint8_t* input, int32_t available, int32_t& bytesUsed, uint8_t lastStatus)
    : data(inlineStorage), size(0), inlineStorage{0, 0, 0, 0}
{
    if (input == nullptr || available <= 0)
    {
        bytesUsed = 0;
        return;
    }
    // bytesUsed starts at 0 when the status is in the input and at -1 when it is borrowed from
    // lastStatus, so adding the message size later gives the input bytes consumed. With lastStatus
    // 90, the input 3C 64 makes a message of 3 bytes and uses -1 + 3 = 2.
    uint8_t status = input[0];
    int32_t position = 0;
    if (MidiStatus::isStatus(status))
    {
        position = 1;
        bytesUsed = 0;
    }
    else
    {
        status = lastStatus;
        bytesUsed = -1;
        if (!MidiStatus::isStatus(status))
            return;
    }
    // What follows the status in the input.
    const uint8_t* rest = input + position;
    const int32_t restCount = available - position;

    // Status bytes directly after the F0 are kept as part of the message; once a data byte was
    // seen, the next status byte other than F7 stays in the input for the following message. F0 01
    // 02 90 3C 40 gives F0 01 02 and uses 3 bytes. No F7 is added when the body ends without one.
    if (status == MidiStatus::sysExStart)
    {
        int32_t taken = 0;
        bool seenData = false;
        while (taken < restCount)
        {
            const uint8_t byte = rest[taken];
            if (byte == MidiStatus::sysExEnd)
            {
                ++taken;
                break;
            }
            if (MidiStatus::isStatus(byte) && seenData)
                break;
            seenData = seenData || !MidiStatus::isStatus(byte);
            ++taken;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(taken) + 1);
        bytes[0] = MidiStatus::sysExStart;
        std::copy(rest, rest + taken, bytes.begin() + 1);
        copyFrom(bytes.data(), static_cast<int32_t>(bytes.size()), true);
        bytesUsed += size;
        return;
    }

    if (status == MidiStatus::metaEvent)
    {
        // The type and at least a complete length must be there.
        int64_t length = 0;
        int32_t lengthBytes = 0;
        bool complete = false;
        // rest[0] is the type, so the length bytes begin at rest[1]. Each adds 7 bits: 81 00 gives
        // (1 << 7) | 0 = 128. Six bytes make up to 42 bits, more than 32 bits could hold.
        while (1 + lengthBytes < restCount && lengthBytes < 6)
        {
            const uint8_t byte = rest[1 + lengthBytes];
            length = (length << 7) | (byte & 0x7F);
            ++lengthBytes;
            // A sixth byte ends the length even when its top bit announces another.
            if ((byte & 0x80) == 0 || lengthBytes == 6)
            {
                complete = true;
                break;
            }
        }
        if (!complete)
        {
            bytesUsed = available;
            return;
        }
        // Status, type, length bytes and data, cut to what is present. FF 51 03 07 A1 20 wants 1 +
        // 2 + 3 = 6 bytes; with the last one missing, restCount + 1 = 5 wins and the shortened
        // message is kept.
        const int64_t wanted = lengthBytes + 2 + length;
        const int32_t total = static_cast<int32_t>(std::min<int64_t>(wanted, int64_t{restCount} + 1));
        std::vector<uint8_t> bytes(static_cast<size_t>(total));
        bytes[0] = MidiStatus::metaEvent;
        std::copy(rest, rest + (total - 1), bytes.begin() + 1);
        copyFrom(bytes.data(), total, true);
        bytesUsed += size;
        return;
    }

    const int32_t length = getMessageLengthFromFirstByte(status);
    // 90 3C has one byte after the status where two are needed, so the message is empty and
    // bytesUsed is 2.
    if (restCount < length - 1)
    {
        bytesUsed = available;
        return;
    }
    uint8_t bytes[3] = {status, 0, 0};
    // Data bytes are taken unchecked, even if one of them is a status byte;
    // isMalformedChannelMessage can tell afterwards.
    std::copy(rest, rest + (length - 1), bytes + 1);
    copyFrom(bytes, length);
    bytesUsed += size;
}

// --- Channel messages ---------------------------------------------------------

namespace
{

// The limit keeps a large channel from spilling into the kind bits: channel 16 becomes 15, so a
// note-on starts with 9F.
uint8_t channelStatus(uint8_t kind, int32_t channel)
{
    return static_cast<uint8_t>(kind | std::clamp(channel, 0, int32_t(MidiStatus::channelMask)));
}

// Limits where MidiData::bitsOf masks: a velocity of 200 becomes 127, while a note of 130 becomes
// 2 in the factories below.
uint8_t dataValue(int32_t value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, MidiData::maxValue));
}

} // namespace

// The size test also guards the read of data[0], so an empty message matches no kind. A message
// longer than length still matches.
bool MidiMessage::hasKind(uint8_t kind, int32_t length) const noexcept
{
    return size >= length && MidiStatus::kindOf(data[0]) == kind;
}

// Does no range check; the callers establish the size through hasKind first.
uint8_t MidiMessage::dataAt(int32_t index) const noexcept
{
    return MidiData::bitsOf(data[index]);
}

bool MidiMessage::isNoteOn() const noexcept
{
    return hasKind(MidiStatus::noteOn, 3) && dataAt(2) > 0;
}

bool MidiMessage::isNoteOff() const noexcept
{
    // The velocity is read as 7 bits, so 90 3C 80 has velocity 0 and counts as a note-off.
    return hasKind(MidiStatus::noteOff, 3) || (hasKind(MidiStatus::noteOn, 3) && dataAt(2) == 0);
}

bool MidiMessage::isController() const noexcept
{
    return hasKind(MidiStatus::controller, 3);
}

bool MidiMessage::isController(int32_t number) const noexcept
{
    return isController() && dataAt(1) == number;
}

bool MidiMessage::isPolyPressure() const noexcept
{
    return hasKind(MidiStatus::polyPressure, 3);
}

bool MidiMessage::isProgramChange() const noexcept
{
    return hasKind(MidiStatus::programChange, 2);
}

bool MidiMessage::isChannelPressure() const noexcept
{
    return hasKind(MidiStatus::channelPressure, 2);
}

bool MidiMessage::isPitchBend() const noexcept
{
    return hasKind(MidiStatus::pitchBend, 3);
}

bool MidiMessage::isChannelMessage() const noexcept
{
    return size >= 1 && MidiStatus::isChannelStatus(data[0]);
}

bool MidiMessage::isSysEx() const noexcept
{
    return size >= 1 && data[0] == MidiStatus::sysExStart;
}

int32_t MidiMessage::channel() const noexcept
{
    return isChannelMessage() ? MidiStatus::channelOf(data[0]) : -1;
}

int32_t MidiMessage::noteNumber() const noexcept
{
    return isNoteOn() || isNoteOff() || isPolyPressure() ? dataAt(1) : -1;
}

int32_t MidiMessage::velocity() const noexcept
{
    // Messages of status 8n are answered here, so isNoteOff below can only be true for 9n with
    // velocity 0.
    if (isNoteOn() || hasKind(MidiStatus::noteOff, 3))
        return dataAt(2);
    // A note-on of velocity 0 is a note-off of the default release velocity.
    return isNoteOff() ? MidiNote::defaultReleaseVelocity : 0;
}

int32_t MidiMessage::controllerNumber() const noexcept
{
    return isController() ? dataAt(1) : -1;
}

int32_t MidiMessage::controllerValue() const noexcept
{
    return isController() ? dataAt(2) : 0;
}

// A velocity of 0 or less gives 9n with velocity 0, which isNoteOn rejects and isNoteOff accepts.
MidiMessage MidiMessage::noteOn(int32_t channel, int32_t note, int32_t velocity)
{
    const uint8_t bytes[3] = {channelStatus(MidiStatus::noteOn, channel), MidiData::bitsOf(note), dataValue(velocity)};
    return MidiMessage(bytes, 3);
}

MidiMessage MidiMessage::noteOff(int32_t channel, int32_t note, int32_t velocity)
{
    const uint8_t bytes[3] = {channelStatus(MidiStatus::noteOff, channel), MidiData::bitsOf(note), dataValue(velocity)};
    return MidiMessage(bytes, 3);
}

MidiMessage MidiMessage::controller(int32_t channel, int32_t number, int32_t value)
{
    const uint8_t bytes[3] = {channelStatus(MidiStatus::controller, channel), MidiData::bitsOf(number),
                              dataValue(value)};
    return MidiMessage(bytes, 3);
}

// --- Meta events --------------------------------------------------------------

bool MidiMessage::readMetaLength(int32_t& length, int32_t& lengthBytes) const
{
    // The length starts at data[2], after FF and the type. One length byte is enough for a true
    // result; if the message ends inside the quantity, the value is what was gathered so far.
    int64_t value = 0;
    lengthBytes = 0;
    while (2 + lengthBytes < size && lengthBytes < 6)
    {
        const uint8_t byte = data[2 + lengthBytes];
        value = (value << 7) | (byte & 0x7F);
        ++lengthBytes;
        if ((byte & 0x80) == 0)
            break;
    }
    // FF 01 05 41 42 announces 5 data bytes but holds 2, so the length becomes min(5, 5 - 2 - 1) =
    // 2.
    length = static_cast<int32_t>(std::min<int64_t>(value, std::max(0, size - 2 - lengthBytes)));
    return lengthBytes > 0;
}

int32_t MidiMessage::getMetaEventType() const
{
    return size >= 2 && data[0] == MidiStatus::metaEvent ? data[1] : -1;
}

int32_t MidiMessage::getMetaEventLength() const
{
    if (getMetaEventType() < 0)
        return 0;
    int32_t length = 0;
    int32_t lengthBytes = 0;
    return readMetaLength(length, lengthBytes) ? length : 0;
}

const uint8_t* MidiMessage::getMetaEventData() const
{
    // This end pointer goes with the length 0 that getMetaEventLength gives in the same case, so
    // the two together describe an empty range.
    if (getMetaEventType() < 0)
        return data + size;
    int32_t length = 0;
    int32_t lengthBytes = 0;
    // The result can be ignored: without a length byte lengthBytes is 0, and data + 2 is the end
    // of a two-byte message.
    readMetaLength(length, lengthBytes);
    return data + std::min(size, 2 + lengthBytes);
}

bool MidiMessage::isTextMetaEvent() const
{
    const int32_t type = getMetaEventType();
    return type >= 1 && type <= 15;
}

bool MidiMessage::isMidiChannelMetaEvent() const
{
    // The third byte is the data length. The channel byte after it is not required here, which is
    // why getMidiChannelMetaEventChannel tests the size again.
    return size >= 3 && data[0] == MidiStatus::metaEvent && data[1] == 0x20 && data[2] == 0x01;
}

std::string MidiMessage::getTextFromTextMetaEvent() const
{
    const uint8_t* text = getMetaEventData();
    // The length is passed explicitly because the data carries no terminator; zero bytes within
    // the text are kept.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(getMetaEventLength()));
}

MidiMessage MidiMessage::endOfTrack()
{
    const uint8_t bytes[3] = {MidiStatus::metaEvent, 0x2F, 0x00};
    return MidiMessage(bytes, 3);
}

double MidiMessage::getTempoSecondsPerQuarterNote() const
{
    if (!isTempoMetaEvent() || getMetaEventLength() < 3)
        return 0.0;
    const uint8_t* d = getMetaEventData();
    // 07 A1 20 is 500000 microseconds, so the result is 0.5 seconds, or 120 quarter notes per
    // minute.
    const int32_t microseconds = (d[0] << 16) | (d[1] << 8) | d[2];
    return microseconds * 0.000001;
}

MidiMessage MidiMessage::tempoMetaEvent(int32_t microsecondsPerQuarterNote)
{
    // Each cast below keeps 8 bits, so bits above the lowest 24 are lost. 600000 is 0927C0 and is
    // sent as 09 27 C0.
    const uint32_t value = static_cast<uint32_t>(microsecondsPerQuarterNote);
    const uint8_t high = static_cast<uint8_t>(value >> 16);
    const uint8_t middle = static_cast<uint8_t>(value >> 8);
    const uint8_t bytes[6] = {MidiStatus::metaEvent, 0x51, 0x03, high, middle, static_cast<uint8_t>(value)};
    return MidiMessage(bytes, 6);
}

double MidiMessage::getTempoMetaEventTickLength(int16_t timeFormat) const
{
    if (timeFormat > 0)
    {
        // With 96 ticks per quarter note and no tempo event, a tick lasts 0.5 / 96, about 0.0052
        // seconds. A tempo event with fewer than 3 data bytes gives 0.
        const double secondsPerQuarter = isTempoMetaEvent() ? getTempoSecondsPerQuarterNote() : 0.5;
        return secondsPerQuarter / timeFormat;
    }
    const int32_t frameCode = (-static_cast<int32_t>(timeFormat)) >> 8;
    double framesPerSecond = 30.0;
    if (frameCode == 24)
        framesPerSecond = 24.0;
    else if (frameCode == 25)
        framesPerSecond = 25.0;
    else if (frameCode == 29)
        framesPerSecond = 30000.0 / 1001.0;
    // A format of 0 also arrives here and has 0 ticks per frame; the test below keeps it from
    // dividing by zero.
    const int32_t ticksPerFrame = timeFormat & 0xFF;
    return ticksPerFrame > 0 ? (1.0 / framesPerSecond) / ticksPerFrame : 0.0;
}

void MidiMessage::getTimeSignatureInfo(int32_t& numerator, int32_t& denominator) const
{
    if (isTimeSignatureMetaEvent() && getMetaEventLength() >= 2)
    {
        const uint8_t* d = getMetaEventData();
        numerator = d[0];
        // The denominator is stored as a power of two: data bytes 06 03 mean 6/8. Limiting the
        // exponent to 30 keeps the shift within a positive int32_t.
        denominator = 1 << std::min<int32_t>(d[1], 30);
        return;
    }
    numerator = 4;
    denominator = 4;
}

MidiMessage MidiMessage::timeSignatureMetaEvent(int32_t numerator, int32_t denominator)
{
    int32_t exponent = 0;
    // Rounds up to a power of two: 8 gives exponent 3, and so does 6, which therefore reads back
    // as 8. A denominator of 1 or less gives 0.
    while (exponent < 30 && (1 << exponent) < denominator)
        ++exponent;
    const uint8_t power = static_cast<uint8_t>(exponent);
    const uint8_t bytes[7] = {MidiStatus::metaEvent, 0x58, 0x04, static_cast<uint8_t>(numerator), power, 0x01, 0x60};
    return MidiMessage(bytes, 7);
}

int32_t MidiMessage::getKeySignatureNumberOfSharpsOrFlats() const
{
    if (getMetaEventLength() < 1)
        return 0;
    // The byte is signed, so FD means -3, three flats. The event type is not tested here; callers
    // check isKeySignatureMetaEvent first.
    return static_cast<int8_t>(getMetaEventData()[0]);
}

int32_t MidiMessage::getMidiChannelMetaEventChannel() const
{
    // Looks only at the size, so the answer has meaning once isMidiChannelMetaEvent is true. FF 20
    // 01 02 gives channel 3.
    return size >= 4 ? data[3] + 1 : 0;
}

MidiMessage MidiMessage::midiChannelMetaEvent(int32_t channel)
{
    // Channels count from 1 here, unlike the 0..15 of channel messages; 0 and 1 both store 00.
    const uint8_t bytes[4] = {MidiStatus::metaEvent, 0x20, 0x01, static_cast<uint8_t>(std::clamp(channel - 1, 0, 255))};
    return MidiMessage(bytes, 4);
}

// --- MIDI Time Code and Machine Control -------------------------------------------

bool MidiMessage::isFullFrame() const
{
    // data[2] is not compared, so a full frame for any device matches.
    return size >= 10 && isSysEx() && data[1] == 0x7F && data[3] == 0x01 && data[4] == 0x01;
}

void MidiMessage::getFullFrameParameters(int32_t& hours, int32_t& minutes, int32_t& seconds, int32_t& frames,
                                         int32_t& timeCodeType) const
{
    if (!isFullFrame())
    {
        hours = minutes = seconds = frames = timeCodeType = 0;
        return;
    }
    // One byte holds both values, the type above the low 5 bits: 61 gives type 3 and hour 1.
    timeCodeType = data[5] >> 5;
    hours = data[5] & 0x1F;
    minutes = data[6];
    seconds = data[7];
    frames = data[8];
}

MidiMessage MidiMessage::fullFrame(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames,
                                   int32_t timeCodeType)
{
    // Packs hours and type the way getFullFrameParameters unpacks them: hour 1 and type 3 give 01
    // | 60 = 61. Minutes, seconds and frames are stored without a limit.
    const uint8_t bytes[10] = {MidiStatus::sysExStart,
                               0x7F,
                               0x7F,
                               0x01,
                               0x01,
                               static_cast<uint8_t>((hours & 0x1F) | (timeCodeType << 5)),
                               static_cast<uint8_t>(minutes),
                               static_cast<uint8_t>(seconds),
                               static_cast<uint8_t>(frames),
                               MidiStatus::sysExEnd};
    return MidiMessage(bytes, 10);
}

bool MidiMessage::isMidiMachineControlMessage() const
{
    // At least 6 bytes are needed, so a message that passes has its command byte at data[4].
    return size > 5 && isSysEx() && data[1] == 0x7F && data[3] == 0x06;
}

int32_t MidiMessage::getMidiMachineControlCommand() const
{
    // Checks the size alone; call it after isMidiMachineControlMessage has returned true.
    return size >= 5 ? data[4] : 0;
}

MidiMessage MidiMessage::midiMachineControlCommand(int32_t command)
{
    const uint8_t bytes[6] = {MidiStatus::sysExStart, 0x7F, 0x00, 0x06, static_cast<uint8_t>(command),
                              MidiStatus::sysExEnd};
    return MidiMessage(bytes, 6);
}

bool MidiMessage::isMidiMachineControlGoto(int32_t& hours, int32_t& minutes, int32_t& seconds,
                                           int32_t& frames) const
{
    // On false the four outputs keep what the caller had in them.
    if (size < 12 || !isSysEx() || data[1] != 0x7F || data[3] != 0x06 || data[4] != 0x44 || data[5] != 0x06
        || data[6] != 0x01)
        return false;
    // An hour byte of 25 is reported as 1.
    hours = data[7] % 24;
    minutes = data[8];
    seconds = data[9];
    frames = data[10];
    return true;
}

MidiMessage MidiMessage::midiMachineControlGoto(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames)
{
    // The position is not limited to clock ranges; isMidiMachineControlGoto recognises the result
    // and reduces only the hours.
    const uint8_t bytes[12] = {MidiStatus::sysExStart,
                               0x7F,
                               0x00,
                               0x06,
                               0x44,
                               0x06,
                               0x01,
                               static_cast<uint8_t>(hours),
                               static_cast<uint8_t>(minutes),
                               static_cast<uint8_t>(seconds),
                               static_cast<uint8_t>(frames),
                               MidiStatus::sysExEnd};
    return MidiMessage(bytes, 12);
}

// --- Note names ---------------------------------------------------------------

std::string MidiMessage::getMidiNoteName(int32_t note, bool useSharps, bool includeOctave,
                                         int32_t octaveForMiddleC)
{
    static const char* const sharps[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    static const char* const flats[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    // Must come before the table lookup, where a negative note would give a negative index.
    if (note < 0 || note > 127)
        return std::string();
    const char* const* names = useSharps ? sharps : flats;
    std::string name = names[note % 12];
    // Note 61 with flats and middle C in octave 4 is names[1] and 61 / 12 + 4 - 5 = 4, so "Db4".
    // With middle C in octave 3, note 0 is "C-2".
    if (includeOctave)
        name += std::to_string(note / 12 + octaveForMiddleC - 5);
    return name;
}

// Goes by the status and raw bytes rather than the class's queries, so a note-off or pitch bend
// counts even when its data bytes are absent.
bool isReleaseMessage(const MidiMessage& message)
{
    if (message.getSize() < 1)
        return false;
    const uint8_t* bytes = message.getData();
    // -1 stands for an absent byte and equals no value tested below, so a note-on without its
    // velocity is not a release.
    const int32_t first = message.getSize() > 1 ? bytes[1] : -1;
    const int32_t second = message.getSize() > 2 ? bytes[2] : -1;
    switch (MidiStatus::kindOf(bytes[0]))
    {
        case MidiStatus::noteOff:
        case MidiStatus::pitchBend:
            return true;
        case MidiStatus::noteOn:
            return second == 0;
        case MidiStatus::controller:
            // The controller's value plays no part: pressing the sustain pedal counts as well as
            // lifting it.
            return first == MidiController::sustain || first == MidiController::sostenuto
                   || first == MidiController::allSoundOff || first == MidiController::allNotesOff;
        default:
            return false;
    }
}

} // namespace Calypter
