/*
 * Checks how a MidiMessage stores, copies, parses, classifies and builds MIDI bytes. The tables
 * feed raw bytes to a constructor and compare the outcome through bytesOf, kindsOf and the named
 * reads, which look at the message from outside whichever storage it uses. One boundary runs
 * through the storage cases: a message constructed from four bytes or fewer sits inside the
 * object, and a longer one takes a heap block. Where allocations are counted, the count is read
 * before the expectations build vectors of their own. The tests share no state, so their order
 * does not matter.
 */
#include "../support/AllocationCounter.h"

#include "MIDI/MidiMessage.h"
#include "SubRate/Midi/MidiNotes.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Calypter::MidiMessage;
using TestSupport::AllocationCounter;

namespace
{

// Used on heap messages, where the inline array has no role: it must read as zeros rather than
// hold stale or partly copied bytes.
bool inlineBytesAreZero(const MidiMessage& message)
{
    for (int i = 0; i < MidiMessage::inlineCapacity; ++i)
        if (message.getInlineStorage()[i] != 0)
            return false;
    return true;
}

// Copies the bytes out through getData and getSize, so the caller need not know where they are
// stored. The vector is independent of the message, which lets tests pass temporaries such as the
// result of a maker.
std::vector<uint8_t> bytesOf(const MidiMessage& message)
{
    return std::vector<uint8_t>(message.getData(), message.getData() + message.getSize());
}

using Kinds = std::vector<std::string>;

/** The names of the kind reads that answer true. */
Kinds kindsOf(const MidiMessage& message)
{
    // The order of this table fixes the order of the result, so expected lists must follow it: a
    // note-on gives "noteOn" before "channelMessage", and the reverse order would fail the
    // comparison.
    const std::pair<const char*, bool> reads[] = {
        {"noteOn", message.isNoteOn()},
        {"noteOff", message.isNoteOff()},
        {"controller", message.isController()},
        {"polyPressure", message.isPolyPressure()},
        {"programChange", message.isProgramChange()},
        {"channelPressure", message.isChannelPressure()},
        {"pitchBend", message.isPitchBend()},
        {"channelMessage", message.isChannelMessage()},
        {"sysEx", message.isSysEx()},
    };
    Kinds kinds;
    for (const auto& read : reads)
        if (read.second)
            kinds.emplace_back(read.first);
    return kinds;
}

} // namespace

TEST(MidiMessage, ShortMessagesStayInlineAndLongerOnesTakeOneExactBlock)
{
    // The rows sit on both sides of the inline limit: four bytes need no allocation and five need
    // one. The 300-byte row shows that a much longer message still takes a single block.
    const struct Case
    {
        std::vector<uint8_t> bytes;
        bool inlineStorage;
        // Allocations for one construction; the test builds a message and a copy, so it expects
        // twice this number.
        size_t allocations;
    } cases[] = {
        {{}, true, 0},
        {{0x90, 0x3C, 0x64}, true, 0},
        {{0xF0, 0x7E, 0x01, 0xF7}, true, 0},
        {{0xF0, 0x7E, 0x01, 0x02, 0xF7}, false, 1},
        {std::vector<uint8_t>(300, 0x42), false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes.size());
        // The counter lives behind a pointer so that it can be ended early. Everything between
        // here and the reset is measured, so only the two constructions belong there; bytesOf
        // below allocates and would spoil the number.
        auto counter = std::make_unique<AllocationCounter>();
        // For the empty row data() may be null, which the constructor accepts when the size is 0.
        const MidiMessage message(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        const MidiMessage copy(message);
        const size_t allocations = counter->getCount();
        counter.reset();

        // A copy costs exactly what the original did.
        EXPECT_EQ(allocations, 2 * c.allocations);
        EXPECT_EQ(message.getSize(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(message.isStoredInline(), c.inlineStorage);
        EXPECT_EQ(copy.isStoredInline(), c.inlineStorage);
        EXPECT_EQ(bytesOf(message), c.bytes);
        EXPECT_EQ(bytesOf(copy), c.bytes);
        if (!c.inlineStorage)
        {
            EXPECT_TRUE(inlineBytesAreZero(message));
            EXPECT_TRUE(inlineBytesAreZero(copy));
        }
    }
}

TEST(MidiMessage, CopiesOwnTheirBytes)
{
    // The source sits in its own heap block so that it can first be altered and then freed. A
    // message that kept the pointer would show 0x55 in place of 0x10, or read released memory.
    auto source = std::make_unique<uint8_t[]>(5);
    const uint8_t sysEx[5] = {0xF0, 0x7D, 0x10, 0x20, 0xF7};
    std::copy(sysEx, sysEx + 5, source.get());

    auto original = std::make_unique<MidiMessage>(source.get(), 5);
    source[2] = 0x55;
    source.reset();
    EXPECT_EQ(bytesOf(*original), std::vector<uint8_t>(sysEx, sysEx + 5));

    // The copy must have a block of its own, since the original is destroyed before the copy is
    // read again.
    MidiMessage copy(*original);
    EXPECT_NE(copy.getData(), original->getData());
    original.reset();
    EXPECT_EQ(bytesOf(copy), std::vector<uint8_t>(sysEx, sysEx + 5));

    // Three bytes start this message inline, so the assignment below has to switch it from inline
    // to heap storage.
    const uint8_t note[3] = {0x80, 0x3C, 0x00};
    MidiMessage assigned(note, 3);
    assigned = copy;
    EXPECT_FALSE(assigned.isStoredInline());
    EXPECT_NE(assigned.getData(), copy.getData());
    // The opposite switch: a heap message takes over an inline one. The contents of assigned are
    // compared afterwards to show that replacing copy left its block alone.
    copy = MidiMessage(note, 3);
    EXPECT_TRUE(copy.isStoredInline());
    EXPECT_EQ(bytesOf(copy), std::vector<uint8_t>(note, note + 3));
    EXPECT_EQ(bytesOf(assigned), std::vector<uint8_t>(sysEx, sysEx + 5));

    // After the move, assigned is read on purpose: a moved-from message is a valid inline message
    // of size 0, not one that still points at the block it gave away.
    MidiMessage moved(std::move(assigned));
    EXPECT_EQ(bytesOf(moved), std::vector<uint8_t>(sysEx, sysEx + 5));
    EXPECT_EQ(assigned.getSize(), 0);
    EXPECT_TRUE(assigned.isStoredInline());

    // Default construction does not give zero bytes. It gives the two-byte F0 F7, unlike a
    // moved-from message or one constructed with size 0.
    const MidiMessage empty;
    EXPECT_EQ(bytesOf(empty), (std::vector<uint8_t>{0xF0, 0xF7})) << "an empty system-exclusive message";
    EXPECT_TRUE(empty.isStoredInline());
}

TEST(MidiMessage, ANegativeSizeOrMissingBytesAreRefused)
{
    // The pointer is valid here, so the first refusal comes from the size alone. Null is refused
    // with a positive size and accepted with size 0.
    const uint8_t bytes[2] = {0xF0, 0xF7};
    EXPECT_THROW(MidiMessage(bytes, -1), std::invalid_argument);
    EXPECT_THROW(MidiMessage(nullptr, 3), std::invalid_argument);
    EXPECT_NO_THROW(MidiMessage(nullptr, 0));
}

namespace
{

// Carries the outcome of a parse out of the helper after the message itself is gone.
struct Parsed
{
    std::vector<uint8_t> bytes;
    int32_t used = 0;
    bool inlineStorage = true;
};

Parsed parse(const std::vector<uint8_t>& input, uint8_t lastStatus = 0)
{
    // A value that no case expects, so a parse that never wrote its count would show up in the
    // comparison.
    int32_t used = 12345;
    // The parsing constructor reports through used how many input bytes it took, and lastStatus
    // stands in when the input starts with a data byte.
    const MidiMessage message(input.data(), static_cast<int32_t>(input.size()), used, lastStatus);
    return {bytesOf(message), used, message.isStoredInline()};
}

} // namespace

TEST(MidiMessage, ParsesWithRunningStatusAndReadsOnlyTheBytesThatExist)
{
    using Bytes = std::vector<uint8_t>;
    const struct Case
    {
        Bytes input;
        // The running status. It matters only when the input lacks a status byte of its own: F8 is
        // parsed as F8 although 0x90 is passed along.
        uint8_t lastStatus;
        Bytes message;
        // Counts input bytes, not message bytes. 3C 64 under running status 0x90 becomes the
        // three-byte message 90 3C 64 but uses 2. With no status to apply the count is -1, while
        // empty input gives 0, so a caller can tell the two apart.
        int32_t used;
        // Parsed system-exclusive and meta messages take the heap even when they would fit: F0 F7
        // has two bytes and is still not inline.
        bool inlineStorage;
    } cases[] = {
        {{0x90, 0x3C, 0x64}, 0, {0x90, 0x3C, 0x64}, 3, true},
        {{0x3C, 0x64}, 0x90, {0x90, 0x3C, 0x64}, 2, true},
        {{0x90, 0x3C, 0x64, 0x40}, 0, {0x90, 0x3C, 0x64}, 3, true},
        {{0xC5, 0x07, 0x08}, 0, {0xC5, 0x07}, 2, true},
        {{0xF8, 0x90}, 0x90, {0xF8}, 1, true},
        {{0xF2, 0x01, 0x02}, 0, {0xF2, 0x01, 0x02}, 3, true},
        // Short of its data bytes: empty, every byte used.
        {{0x90, 0x3C}, 0, {}, 2, true},
        {{0x3C}, 0x90, {}, 1, true},
        {{0xF2}, 0, {}, 1, true},
        // No status at all.
        {{0x3C, 0x64}, 0x00, {}, -1, true},
        {{}, 0x90, {}, 0, true},
        // System exclusive stops after F7, or before a status once data was seen; always on the heap.
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x90}, 0, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 6, false},
        {{0xF0, 0x7E, 0x01, 0x90, 0x3C}, 0, {0xF0, 0x7E, 0x01}, 3, false},
        {{0xF0, 0xF8, 0x01, 0xF7}, 0, {0xF0, 0xF8, 0x01, 0xF7}, 4, false},
        {{0xF0, 0xF7}, 0, {0xF0, 0xF7}, 2, false},
        {{0xF0, 0x01, 0x02}, 0, {0xF0, 0x01, 0x02}, 3, false},
        // Meta events: length from the variable-length quantity, cut to what the input has.
        {{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, 0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, 6, false},
        {{0xFF, 0x2F, 0x00, 0x90}, 0, {0xFF, 0x2F, 0x00}, 3, false},
        {{0xFF, 0x01, 0x05, 0x41, 0x42}, 0, {0xFF, 0x01, 0x05, 0x41, 0x42}, 5, false},
        {{0xFF, 0x01, 0x81, 0x00, 0x41}, 0, {0xFF, 0x01, 0x81, 0x00, 0x41}, 5, false},
        {{0xFF, 0x01, 0x81}, 0, {}, 3, true},
        {{0xFF}, 0, {}, 1, true},
    };
    // In the meta rows, 81 00 is one two-byte length: 1 x 128 + 0 = 128. Only one of those bytes
    // follows, so the message ends with the input at 5 bytes. When the input stops after 81 the
    // length is incomplete, and the result is empty with all 3 bytes used.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        const Parsed parsed = parse(c.input, c.lastStatus);
        EXPECT_EQ(parsed.bytes, c.message);
        EXPECT_EQ(parsed.used, c.used);
        EXPECT_EQ(parsed.inlineStorage, c.inlineStorage);
    }

    // A parsed heap message keeps the heap in its copies, whatever its length.
    const Bytes shortSysEx = {0xF0, 0xF7};
    // Storage is carried over by the copy constructor and not worked out again from the size; two
    // bytes would otherwise move inline.
    int32_t used = 0;
    const MidiMessage heap(shortSysEx.data(), 2, used, 0);
    const MidiMessage copy(heap);
    EXPECT_FALSE(copy.isStoredInline());
    EXPECT_NE(copy.getData(), heap.getData());
}

TEST(MidiMessage, AChannelMessageIsMalformedUnlessItHasItsLengthInDataBytes)
{
    // Two conditions are tried apart: the size must match the status byte's kind, and the data
    // bytes must be below 0x80. Bytes that do not start with a channel status are not reported as
    // malformed, however odd they are, so false does not mean that the message is a channel
    // message.
    const struct Case
    {
        std::vector<uint8_t> bytes;
        bool malformed;
    } cases[] = {
        {{0x90, 0x3C, 0x64}, false},
        {{0x8F, 0x7F, 0x00}, false},
        {{0xC3, 0x05}, false},
        {{0xEF, 0x7F, 0x7F}, false},
        {{0x90, 0xBC, 0x64}, true}, // data byte of 80 or more
        {{0x90, 0x3C, 0x80}, true},
        {{0xB0, 0x40, 0xFF}, true},
        {{0xD0, 0x90}, true}, // a status byte as data
        {{0x90, 0x3C}, true}, // too short
        {{0xC0}, true},
        {{0x90, 0x3C, 0x64, 0x00}, true}, // too long
        {{0xE0, 0x00}, true},
        // Not channel messages.
        {{}, false},
        {{0x3C, 0x64}, false},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, false},
        {{0xF8}, false},
        {{0xF2, 0x00, 0x00}, false},
    };
    for (const Case& c : cases)
    {
        // Passes null explicitly for the empty row, relying on null being allowed with size 0.
        const MidiMessage message(c.bytes.empty() ? nullptr : c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(c.malformed, message.isMalformedChannelMessage()) << ::testing::PrintToString(c.bytes);
    }
}

TEST(MidiMessage, MetaEventQueriesAndBuilders)
{
    // The three data bytes are a big-endian number: 7 x 65536 + 0xA1 x 256 + 0x20 = 500000
    // microseconds per quarter note, hence the 0.5 seconds below. At 96 ticks per quarter note a
    // tick lasts 0.5 / 96 seconds.
    const std::vector<uint8_t> tempoBytes = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    int32_t used = 0;
    const MidiMessage tempo(tempoBytes.data(), 6, used, 0);
    EXPECT_TRUE(tempo.isTempoMetaEvent());
    EXPECT_DOUBLE_EQ(tempo.getTempoSecondsPerQuarterNote(), 0.5);
    EXPECT_DOUBLE_EQ(tempo.getTempoMetaEventTickLength(96), 0.5 / 96);
    EXPECT_EQ(bytesOf(MidiMessage::tempoMetaEvent(500000)), tempoBytes);

    // The denominator is stored as a power of two, so 8 is written as 3, and reading it back gives
    // 2^3 = 8.
    EXPECT_EQ(bytesOf(MidiMessage::timeSignatureMetaEvent(6, 8)),
              (std::vector<uint8_t>{0xFF, 0x58, 0x04, 0x06, 0x03, 0x01, 0x60}));
    int32_t numerator = 0;
    int32_t denominator = 0;
    MidiMessage::timeSignatureMetaEvent(6, 8).getTimeSignatureInfo(numerator, denominator);
    EXPECT_EQ(numerator, 6);
    EXPECT_EQ(denominator, 8);
    // A message that is no time signature overwrites both outputs with 4/4. They still hold 6 and
    // 8 from the call before, so this also shows that they are not left untouched.
    tempo.getTimeSignatureInfo(numerator, denominator);
    EXPECT_EQ(numerator, 4);
    EXPECT_EQ(denominator, 4);

    EXPECT_TRUE(MidiMessage::endOfTrack().isEndOfTrackMetaEvent());
    const MidiMessage channel = MidiMessage::midiChannelMetaEvent(10);
    EXPECT_TRUE(channel.isMidiChannelMetaEvent());
    EXPECT_EQ(channel.getMidiChannelMetaEventChannel(), 10);

    const std::vector<uint8_t> textBytes = {0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'};
    // Built with the plain constructor, so the meta reads must work from the bytes alone, without
    // a parse before them.
    const MidiMessage name(textBytes.data(), 7);
    EXPECT_TRUE(name.isTrackNameEvent());
    EXPECT_TRUE(name.isTextMetaEvent());
    EXPECT_EQ(name.getTextFromTextMetaEvent(), "Lead");

    // Lengths that claim more than the message holds read only what is there.
    const std::vector<uint8_t> claims = {0xFF, 0x01, 0x7F, 'x'};
    // The length byte claims 127 bytes and one is present, so the length reads as 1 and the text
    // stops after "x".
    const MidiMessage overlong(claims.data(), 4);
    EXPECT_EQ(overlong.getMetaEventLength(), 1);
    EXPECT_EQ(overlong.getTextFromTextMetaEvent(), "x");
    // A tempo event with one of its three data bytes yields 0.0 rather than a tempo made from a
    // partial number. Callers that divide by the result have to expect zero.
    const std::vector<uint8_t> shortTempo = {0xFF, 0x51, 0x03, 0x07};
    EXPECT_EQ(MidiMessage(shortTempo.data(), 4).getTempoSecondsPerQuarterNote(), 0.0);

    // On a message that is no meta event the type is -1, the length 0 and the text empty, so a
    // caller can ask without checking first.
    const uint8_t note[3] = {0x90, 0x3C, 0x64};
    const MidiMessage noteOn(note, 3);
    EXPECT_EQ(noteOn.getMetaEventType(), -1);
    EXPECT_FALSE(noteOn.isTempoMetaEvent());
    EXPECT_EQ(noteOn.getMetaEventLength(), 0);
    EXPECT_EQ(noteOn.getTextFromTextMetaEvent(), "");
    // SMPTE: the negated format's high byte names the frame rate, the format's low byte the ticks per frame.
    EXPECT_DOUBLE_EQ(noteOn.getTempoMetaEventTickLength(static_cast<int16_t>(-(25 * 256 + 216))), 1.0 / 25 / 40);
}

TEST(MidiMessage, TimeCodeMachineControlChannelBuildersAndNoteNames)
{
    int32_t h = 0, m = 0, s = 0, f = 0, type = 0;
    const MidiMessage frame = MidiMessage::fullFrame(13, 20, 30, 12, 3);
    EXPECT_TRUE(frame.isFullFrame());
    frame.getFullFrameParameters(h, m, s, f, type);
    EXPECT_EQ(std::vector<int32_t>({h, m, s, f, type}), std::vector<int32_t>({13, 20, 30, 12, 3}));

    const MidiMessage stop = MidiMessage::midiMachineControlCommand(0x01);
    EXPECT_TRUE(stop.isMidiMachineControlMessage());
    EXPECT_EQ(stop.getMidiMachineControlCommand(), 0x01);
    // A plain command must not pass for a goto, although both are machine control messages.
    EXPECT_FALSE(stop.isMidiMachineControlGoto(h, m, s, f));
    // Hours wrap at 24, so 25 comes back as 1. The assertion stops the test on failure because the
    // next line depends on the outputs.
    ASSERT_TRUE(MidiMessage::midiMachineControlGoto(25, 1, 2, 3).isMidiMachineControlGoto(h, m, s, f));
    EXPECT_EQ(std::vector<int32_t>({h, m, s, f}), std::vector<int32_t>({1, 1, 2, 3}));

    // Out-of-range arguments are treated differently. Channel 20 is limited to 15 and velocity 200
    // to 127, but note 0x83 keeps its low seven bits and becomes 3. Channel -1 is raised to 0 in
    // the next line.
    EXPECT_EQ(bytesOf(MidiMessage::noteOff(20, 0x83, 200)), (std::vector<uint8_t>{0x8F, 0x03, 0x7F}));
    EXPECT_EQ(bytesOf(MidiMessage::noteOn(-1, 60, 100)), (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(bytesOf(MidiMessage::controller(2, 7, 128)), (std::vector<uint8_t>{0xB2, 7, 127}));
    EXPECT_TRUE(MidiMessage::noteOn(0, 60, 100).isStoredInline());

    // The builder adds F0 and F7 around the data: two bytes make four and stay inline, three make
    // five and need the heap. Unlike a parsed message, a built one follows the size limit.
    const uint8_t two[2] = {0x01, 0x02};
    EXPECT_TRUE(MidiMessage::createSysExMessage(two, 2).isStoredInline());
    EXPECT_EQ(MidiMessage::createSysExMessage(two, 2).getSize(), 4);
    const uint8_t three[3] = {0x01, 0x02, 0x03};
    EXPECT_FALSE(MidiMessage::createSysExMessage(three, 3).isStoredInline());

    // The second argument picks sharps over flats, the third appends the octave, and the fourth is
    // the octave number given to note 60. With 3 there, note 0 lies five octaves lower, at -2.
    // Numbers outside 0 to 127 give an empty name.
    EXPECT_EQ(MidiMessage::getMidiNoteName(61, false, true, 3), "Db3");
    EXPECT_EQ(MidiMessage::getMidiNoteName(61, true, false, 3), "C#");
    EXPECT_EQ(MidiMessage::getMidiNoteName(0, true, true, 3), "C-2");
    EXPECT_EQ(MidiMessage::getMidiNoteName(128, true, true, 3), "");
    EXPECT_EQ(MidiMessage::getMidiNoteName(-1, true, true, 3), "");
}

TEST(MidiMessage, NamedReadsGiveTheirNeutralResultForOtherKindsAndShortMessages)
{
    const struct Case
    {
        std::vector<uint8_t> bytes;
        Kinds kinds;
        // A read that does not apply gives -1 for the channel and the two numbers, and 0 for
        // velocity and controller value. Zero is also a real velocity or value, so the kind has to
        // be asked for to tell them apart.
        int32_t channel, note, velocity, controllerNumber, controllerValue;
    } cases[] = {
        {{0x93, 60, 100}, {"noteOn", "channelMessage"}, 3, 60, 100, -1, 0},
        {{0x93, 60, 0}, {"noteOff", "channelMessage"}, 3, 60, 64, -1, 0},
        {{0x82, 61, 30}, {"noteOff", "channelMessage"}, 2, 61, 30, -1, 0},
        {{0xA1, 62, 50}, {"polyPressure", "channelMessage"}, 1, 62, 0, -1, 0},
        {{0xB5, 64, 127}, {"controller", "channelMessage"}, 5, -1, 0, 64, 127},
        {{0xC4, 5}, {"programChange", "channelMessage"}, 4, -1, 0, -1, 0},
        {{0xD4, 9}, {"channelPressure", "channelMessage"}, 4, -1, 0, -1, 0},
        {{0xEF, 0x00, 0x40}, {"pitchBend", "channelMessage"}, 15, -1, 0, -1, 0},
        {{0xF0, 0x01, 0xF7}, {"sysEx"}, -1, -1, 0, -1, 0},
        {{0xF8}, {}, -1, -1, 0, -1, 0},
        {{0x90, 60}, {"channelMessage"}, 0, -1, 0, -1, 0},
        {{0xB0, 64}, {"channelMessage"}, 0, -1, 0, -1, 0},
        {{}, {}, -1, -1, 0, -1, 0},
    };
    // Two rows are easy to misread. 93 3C 00 is a note-on with velocity 0: it counts as a
    // note-off, and its velocity reads as 64, not 0. 90 3C is too short: it is still a channel
    // message with channel 0, but neither a note-on nor a source of a note number.
    for (const Case& c : cases)
    {
        const MidiMessage message(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(c.kinds, kindsOf(message));
        EXPECT_EQ(c.channel, message.channel());
        EXPECT_EQ(c.note, message.noteNumber());
        EXPECT_EQ(c.velocity, message.velocity());
        EXPECT_EQ(c.controllerNumber, message.controllerNumber());
        EXPECT_EQ(c.controllerValue, message.controllerValue());
        // In the row B0 40 the second byte is 64 but the value is missing, so the number reads as
        // -1 and isController(64) must be false.
        EXPECT_EQ(c.controllerNumber == 64, message.isController(64));
    }
}

TEST(MidiMessage, MakersRoundTripThroughTheReads)
{
    // The values start at 1 because a note-on with velocity 0 would read back as a note-off with
    // velocity 64 and could not make the round trip.
    for (const int32_t channel : {0, 9, 15})
        for (const int32_t number : {0, 64, 127})
            for (const int32_t value : {1, 100, 127})
            {
                SCOPED_TRACE(::testing::Message() << channel << " " << number << " " << value);
                const MidiMessage on = MidiMessage::noteOn(channel, number, value);
                const MidiMessage off = MidiMessage::noteOff(channel, number, value);
                const MidiMessage controller = MidiMessage::controller(channel, number, value);
                EXPECT_EQ(Kinds({"noteOn", "channelMessage"}), kindsOf(on));
                EXPECT_EQ(Kinds({"noteOff", "channelMessage"}), kindsOf(off));
                EXPECT_EQ(Kinds({"controller", "channelMessage"}), kindsOf(controller));
                for (const MidiMessage* note : {&on, &off})
                {
                    EXPECT_EQ(channel, note->channel());
                    EXPECT_EQ(number, note->noteNumber());
                    EXPECT_EQ(value, note->velocity());
                }
                EXPECT_EQ(channel, controller.channel());
                EXPECT_TRUE(controller.isController(number));
                EXPECT_EQ(number, controller.controllerNumber());
                EXPECT_EQ(value, controller.controllerValue());
            }
}

TEST(MidiMessage, AChannelMessageBuiltInPlaceTakesItsKindsLengthWithoutTheHeap)
{
    namespace Status = Calypter::MidiStatus;
    const struct Case
    {
        // The status without its channel; channel 5 ends up in the low four bits, as in 0x95 for a
        // note-on.
        uint8_t kind;
        std::vector<uint8_t> bytes;
        Kinds kinds;
    } cases[] = {
        {Status::noteOff, {0x85, 60, 90}, {"noteOff", "channelMessage"}},
        {Status::noteOn, {0x95, 60, 90}, {"noteOn", "channelMessage"}},
        {Status::polyPressure, {0xA5, 60, 90}, {"polyPressure", "channelMessage"}},
        {Status::controller, {0xB5, 60, 90}, {"controller", "channelMessage"}},
        {Status::programChange, {0xC5, 60}, {"programChange", "channelMessage"}},
        {Status::channelPressure, {0xD5, 60}, {"channelPressure", "channelMessage"}},
        {Status::pitchBend, {0xE5, 60, 90}, {"pitchBend", "channelMessage"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Covers just the building of the message; the byte and kind comparisons that follow
        // allocate and come after the reset.
        auto counter = std::make_unique<AllocationCounter>();
        const MidiMessage message = MidiMessage::channelMessage(c.kind, 5, 60, 90);
        EXPECT_EQ(0u, counter->getCount());
        counter.reset();
        EXPECT_EQ(c.bytes, bytesOf(message));
        // Program change and channel pressure carry one data byte, so the last argument, 90, is
        // dropped and the size is 2. The size must agree with the length the status byte implies.
        EXPECT_EQ(MidiMessage::getMessageLengthFromFirstByte(c.bytes[0]), message.getSize());
        EXPECT_TRUE(message.isStoredInline());
        EXPECT_FALSE(message.isMalformedChannelMessage());
        EXPECT_EQ(c.kinds, kindsOf(message));
    }
}

TEST(MidiNote, FoldNoteFoldsByOctavesIntoTheNoteRange)
{
    // Whole octaves are added or removed until the note fits, which keeps its pitch class: -13 +
    // 24 = 11, 128 - 12 = 116, and 140 needs two steps because 128 is still too high. This differs
    // from the makers, which mask the note number.
    const struct Case
    {
        int32_t note, folded;
    } cases[] = {{-13, 11}, {-12, 0}, {-1, 11}, {0, 0}, {60, 60}, {127, 127}, {128, 116}, {139, 127}, {140, 116}};
    for (const Case& c : cases)
        EXPECT_EQ(c.folded, Calypter::MidiNote::foldNote(c.note)) << c.note;
}
