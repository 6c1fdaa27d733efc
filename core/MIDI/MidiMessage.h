#pragma once

#include "SubRate/Midi/MidiStatus.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The bytes of one MIDI message (a channel message, a system-exclusive
    message from F0 to F7, or any other byte string for the MIDI side), held
    as one owned block.

    Messages of up to 4 bytes live inside the object and never touch the heap;
    longer ones live in a heap block of exactly their length, and then the
    inline storage is all 0. The running-status parser puts every system-
    exclusive and meta message on the heap whatever its length, and a copy
    keeps its source's choice. The size is fixed when the message is built.
    Copies never share a heap block.

    Queries read only the bytes the message has: asked of a message of
    another kind, or of one too short for the answer, they give their
    neutral result (-1, 0, false, 4/4 or empty text).

    Not thread-safe: one thread uses a message at a time.
*/
class MidiMessage
{
public:
    static constexpr int32_t inlineCapacity = 4;

    /** An empty system-exclusive message: F0 F7, inline. */
    MidiMessage() noexcept;
    /** Copies size bytes from source (which may be freed at once afterwards).
        @throws std::invalid_argument for a negative size, or a null source
                with a size above 0
        @throws std::bad_alloc when the heap block cannot be allocated */
    MidiMessage(const uint8_t* source, int32_t size);
    MidiMessage(const MidiMessage& other);
    /** Takes over the other's heap block; the other becomes empty. */
    MidiMessage(MidiMessage&& other) noexcept;
    MidiMessage& operator=(const MidiMessage& other);
    MidiMessage& operator=(MidiMessage&& other) noexcept;
    ~MidiMessage();

    /** Parses one message from available bytes at data, with running
        status: when the first byte is no status byte, lastStatus stands for
        it. bytesUsed is set to the input bytes the message took (one less
        than its size under running status).
        - A system-exclusive body ends after an F7, or before a status byte
          once a data byte was seen; a meta event (FF) takes its type and
          variable-length length (at most 6 bytes of it) and as many data
          bytes as the input has, up to that length. Both live on the heap.
        - Any other status takes its data bytes from the length table.
        - A lastStatus that is no status byte gives an empty message and
          bytesUsed -1; a status short of its data bytes (or of a meta
          event's type and length) an empty message that used every
          available byte. */
    MidiMessage(const uint8_t* data, int32_t available, int32_t& bytesUsed, uint8_t lastStatus);

    /** A system-exclusive message: F0, the size data bytes, F7 (inline when
        that is 4 bytes or less). */
    static MidiMessage createSysExMessage(const uint8_t* data, int32_t size);

    /** Channel messages: channel 0..15 (limited to that range), note or
        controller masked to 7 bits, velocity or value of 128 or more sent as
        127 (below 0 as 0). */
    static MidiMessage noteOn(int32_t channel, int32_t note, int32_t velocity);
    static MidiMessage noteOff(int32_t channel, int32_t note, int32_t velocity);
    static MidiMessage controller(int32_t channel, int32_t number, int32_t value);
    /** A channel message built in place, inline: the status of kind on
        channel's low nibble, then first and, unless kind takes one data
        byte (program change, channel pressure), second; nothing checked. */
    static MidiMessage channelMessage(uint8_t kind, int32_t channel, uint8_t first, uint8_t second = 0) noexcept;

    // Channel messages: each kind needs its full length (3 bytes, 2 for
    // program change and channel pressure); data bytes read as 7 bits.
    /** 9n with a velocity above 0. */
    bool isNoteOn() const noexcept;
    /** 8n, or 9n with velocity 0. */
    bool isNoteOff() const noexcept;
    /** Bn, of any controller. */
    bool isController() const noexcept;
    /** Bn of controller number. */
    bool isController(int32_t number) const noexcept;
    bool isPolyPressure() const noexcept;
    bool isProgramChange() const noexcept;
    bool isChannelPressure() const noexcept;
    bool isPitchBend() const noexcept;
    /** A status byte of 80 to EF, whatever the size. */
    bool isChannelMessage() const noexcept;
    /** F0 first. */
    bool isSysEx() const noexcept;
    /** The channel (0..15) of a channel message (its status byte is enough); -1 otherwise. */
    int32_t channel() const noexcept;
    /** The note of a note-on, note-off or poly pressure; -1 otherwise. */
    int32_t noteNumber() const noexcept;
    /** A note-on's velocity, a note-off's release velocity (64 for 9n with velocity 0); 0 otherwise. */
    int32_t velocity() const noexcept;
    /** The number of a controller message; -1 otherwise. */
    int32_t controllerNumber() const noexcept;
    /** The value of a controller message; 0 otherwise. */
    int32_t controllerValue() const noexcept;

    /** The length of a message that starts with status (MIDI 1.0; system
        exclusive and meta events count 1, their parsers size them). */
    static int32_t getMessageLengthFromFirstByte(uint8_t status);

    /** A channel message (status 80 to EF) whose size is not the length its
        status announces, or with a data byte of 80 or more: it cannot be
        read as MIDI. False for every other message. */
    bool isMalformedChannelMessage() const;

    // Meta events (FF, type, variable-length length, data).
    /** The type (second byte) of a meta event, -1 for any other message. */
    int32_t getMetaEventType() const;
    /** The data length of a meta event, limited to the bytes present; 0 otherwise. */
    int32_t getMetaEventLength() const;
    /** The first data byte of a meta event (the end of the message when it has none). */
    const uint8_t* getMetaEventData() const;
    bool isMetaEvent() const { return size > 0 && data[0] == MidiStatus::metaEvent; }
    bool isTrackMetaEvent() const { return getMetaEventType() == 0x00; }
    bool isEndOfTrackMetaEvent() const { return getMetaEventType() == 0x2F; }
    bool isTrackNameEvent() const { return getMetaEventType() == 0x03; }
    bool isTextMetaEvent() const;
    bool isTempoMetaEvent() const { return getMetaEventType() == 0x51; }
    bool isTimeSignatureMetaEvent() const { return getMetaEventType() == 0x58; }
    bool isKeySignatureMetaEvent() const { return getMetaEventType() == 0x59; }
    /** FF 20 01. */
    bool isMidiChannelMetaEvent() const;
    /** The data bytes of a meta event as text. */
    std::string getTextFromTextMetaEvent() const;
    /** FF 2F 00. */
    static MidiMessage endOfTrack();
    /** A tempo event's microseconds per quarter note in seconds; 0 for other messages. */
    double getTempoSecondsPerQuarterNote() const;
    /** FF 51 03 and the low 24 bits of microsecondsPerQuarterNote, most significant first. */
    static MidiMessage tempoMetaEvent(int32_t microsecondsPerQuarterNote);
    /** Seconds per tick for a Standard MIDI File time format: ticks per
        quarter note when positive (120 BPM when this is no tempo event),
        else SMPTE frames (high byte, negated) and ticks per frame. 0 when
        the format gives no ticks. */
    double getTempoMetaEventTickLength(int16_t timeFormat) const;
    /** A time signature's numerator and denominator; 4/4 for other messages. */
    void getTimeSignatureInfo(int32_t& numerator, int32_t& denominator) const;
    /** FF 58 04, the numerator, the exponent of the smallest power of two
        reaching the denominator, 01, 60. */
    static MidiMessage timeSignatureMetaEvent(int32_t numerator, int32_t denominator);
    /** A key signature's first data byte, signed: sharps above 0, flats below. */
    int32_t getKeySignatureNumberOfSharpsOrFlats() const;
    /** The channel (1..) of a MIDI channel meta event: fourth byte + 1; 0 when absent. */
    int32_t getMidiChannelMetaEventChannel() const;
    /** FF 20 01 and channel - 1 limited to 0..255. */
    static MidiMessage midiChannelMetaEvent(int32_t channel);

    // Universal realtime system exclusive: MIDI Time Code and Machine Control.
    bool isFullFrame() const;
    /** Of a full frame; all 0 for other messages. */
    void getFullFrameParameters(int32_t& hours, int32_t& minutes, int32_t& seconds, int32_t& frames,
                                int32_t& timeCodeType) const;
    static MidiMessage fullFrame(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames,
                                 int32_t timeCodeType);
    bool isMidiMachineControlMessage() const;
    /** The command byte of a machine control message; 0 for other messages. */
    int32_t getMidiMachineControlCommand() const;
    static MidiMessage midiMachineControlCommand(int32_t command);
    /** True for an MMC Goto, with its position (hours modulo 24). */
    bool isMidiMachineControlGoto(int32_t& hours, int32_t& minutes, int32_t& seconds, int32_t& frames) const;
    static MidiMessage midiMachineControlGoto(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames);

    /** "C", "C#"/"Db" ... "B" of a note 0..127, with its octave when asked
        (note / 12 + octaveForMiddleC - 5: "C3" for 60 with middle C in
        octave 3); empty text for any other note. */
    static std::string getMidiNoteName(int32_t note, bool useSharps, bool includeOctave, int32_t octaveForMiddleC);

    const uint8_t* getData() const noexcept { return data; }
    int32_t getSize() const noexcept { return size; }
    /** True while the bytes live in the object itself. */
    bool isStoredInline() const noexcept { return data == inlineStorage; }
    /** The 4 inline bytes (all 0 while the bytes are on the heap). */
    const uint8_t* getInlineStorage() const noexcept { return inlineStorage; }

private:
    /** At least length bytes, with a status byte of kind. */
    bool hasKind(uint8_t kind, int32_t length) const noexcept;
    /** The low 7 bits of the byte at index (within the message). */
    uint8_t dataAt(int32_t index) const noexcept;
    /** Stores a copy of size bytes (on the heap when onHeap or above 4
        bytes); this object holds no heap block on entry. */
    void copyFrom(const uint8_t* source, int32_t size, bool onHeap = false);
    /** Reads the variable-length quantity at offset (at most 6 bytes, within
        the message); false when it runs past the end. */
    bool readMetaLength(int32_t& length, int32_t& lengthBytes) const;
    void release() noexcept;

    uint8_t* data;
    int32_t size;
    uint8_t inlineStorage[inlineCapacity];
};

inline MidiMessage MidiMessage::channelMessage(uint8_t kind, int32_t channel, uint8_t first, uint8_t second) noexcept
{
    MidiMessage message;
    const bool oneDataByte = kind == MidiStatus::programChange || kind == MidiStatus::channelPressure;
    message.inlineStorage[0] = MidiStatus::make(kind, channel);
    message.inlineStorage[1] = first;
    message.inlineStorage[2] = oneDataByte ? 0 : second;
    message.size = oneDataByte ? 2 : 3;
    return message;
}

/** Whether a message must still reach a performance that is fading out:
    note off, note on with velocity 0, pitch bend, and control changes 64,
    66, 120 and 123. */
bool isReleaseMessage(const MidiMessage& message);

} // namespace Calypter
