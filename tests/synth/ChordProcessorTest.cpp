// The performance's chord processor: trigger chords, chord mode, advance
// groups and the note-offs of produced notes.
#include "Bank/ChordProcessor.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "MIDI/MidiMessage.h"
#include "MIDI/MidiMessageContext.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <vector>

using namespace Calypter;

namespace
{

// Plays notes into a chord processor and records what it sends in their place. A test adds chords,
// then calls the play helper, whose result tells whether the processor took the message or left it
// to go on unchanged. The output keeps the raw bytes and the source of each note, so tests can
// check channel, velocity and which key press a note-off belongs to. Recorded notes pile up until
// a test clears them.
struct RecordingOutput : ChordProcessor::Output
{
    void sendChordNote(const MidiMessageContext& midiContext, const MidiMessage& message) override
    {
        // A fatal assertion only leaves this method, so a message of another size is reported but
        // not recorded.
        ASSERT_EQ(3, message.getSize());
        sent.push_back({message.getData()[0], message.getData()[1], message.getData()[2]});
        sources.push_back(midiContext.source);
    }
    std::vector<std::array<uint8_t, 3>> sent;
    std::vector<int64_t> sources;
};

class ChordProcessorTest : public ::testing::Test
{
protected:
    static void set(ServerObject& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }
    /** Appends a chord of notes (velocity 100 unless given) with a trigger and group. */
    void addChord(int32_t trigger, int32_t group, std::initializer_list<int32_t> notes, int32_t velocity = 100)
    {
        ChordProcessor::ChordList& chords = processor.getChords();
        ASSERT_EQ(1, chords.createChildren(-1, 1, Object::ChangedInternallyDirect));
        auto* chord = dynamic_cast<ChordWithTrigger*>(chords.getChild(chords.getNumChildren() - 1));
        set(chord->getTriggerNote(), trigger);
        set(chord->getTriggerAdvanceGroup(), group);
        ASSERT_EQ(static_cast<int>(notes.size()),
                  chord->getNotes().createChildren(-1, static_cast<int>(notes.size()), Object::ChangedInternallyDirect));
        int i = 0;
        for (int32_t note : notes)
        {
            auto* entry = dynamic_cast<NoteAndVelocity*>(chord->getNotes().getChild(i++));
            set(entry->getNoteParameter(), note);
            set(entry->getVelocityParameter(), velocity);
        }
    }
    bool play(const MidiMessage& message, int64_t source = 0)
    {
        MidiMessageContext midiContext;
        midiContext.source = source;
        return processor.processNote(midiContext, message, output);
    }
    std::vector<int> onNotes() const
    {
        std::vector<int> notes;
        // The upper four bits of the status byte hold the message type, so note-ons on any channel
        // are kept and note-offs dropped.
        for (const auto& m : output.sent)
            if ((m[0] & 0xF0) == 0x90)
                notes.push_back(m[1]);
        return notes;
    }

    EngineContext context;
    ChordProcessor processor;
    RecordingOutput output;
};

} // namespace

TEST_F(ChordProcessorTest, TriggerPlaysTheChordAndItsNoteOffEndsIt)
{
    addChord(60, 0, {64, 67});
    EXPECT_TRUE(play(MidiMessage::noteOn(2, 60, 127)));
    using Bytes = std::array<uint8_t, 3>;
    ASSERT_EQ(2u, output.sent.size());
    EXPECT_EQ((Bytes{0x92, 64, 100}), output.sent[0]) << "the incoming channel";
    EXPECT_EQ((Bytes{0x92, 67, 100}), output.sent[1]);

    output.sent.clear();
    EXPECT_TRUE(play(MidiMessage::noteOff(2, 60, 0)));
    ASSERT_EQ(2u, output.sent.size());
    EXPECT_EQ((Bytes{0x82, 64, 0}), output.sent[0]) << "on the channel the chord started on";
    EXPECT_EQ((Bytes{0x82, 67, 0}), output.sent[1]);

    output.sent.clear();
    EXPECT_TRUE(play(MidiMessage::noteOn(0, 60, 64)));
    EXPECT_EQ(50, output.sent[0][2]) << "100 x 64 / 127";
    set(processor.getFixedVelocity(), 1);
    output.sent.clear();
    EXPECT_TRUE(play(MidiMessage::noteOn(0, 60, 64)));
    // Two note-offs for the chord still held from the last press come first, then two note-ons.
    // With fixed velocity on, these carry the stored 100 instead of 50.
    ASSERT_EQ(4u, output.sent.size()) << "the sounding chord ends first";
    EXPECT_EQ(0x80, output.sent[0][0]);
    EXPECT_EQ(100, output.sent[2][2]);

    output.sent.clear();
    EXPECT_FALSE(play(MidiMessage::noteOn(0, 61, 64))) << "no chord, no chord mode: unchanged";
    EXPECT_FALSE(play(MidiMessage::noteOff(0, 61, 64)));
    EXPECT_TRUE(output.sent.empty());
}

TEST_F(ChordProcessorTest, ATriggerStruckAgainSoundsUntilItsLastNoteOff)
{
    addChord(60, 0, {64, 67});
    EXPECT_TRUE(play(MidiMessage::noteOn(3, 60, 100), 1));
    EXPECT_TRUE(play(MidiMessage::noteOn(3, 60, 100), 2));
    // Two note-ons, two note-offs and two more note-ons, so the note-offs start at index 2.
    ASSERT_EQ(6u, output.sent.size()) << "the first chord ends, the second starts";
    EXPECT_EQ(0x83, output.sent[2][0]);
    EXPECT_EQ(1, output.sources[2]) << "its notes end with the context they started with";

    output.sent.clear();
    output.sources.clear();
    // Presses of one trigger are counted: two note-ons need two note-offs, and the first of these
    // sends nothing.
    EXPECT_TRUE(play(MidiMessage::noteOff(3, 60, 0), 1)) << "the first press's note-off is the chord's";
    EXPECT_TRUE(output.sent.empty()) << "the second press still holds its chord";
    // A note-on with velocity 0 counts as a note-off. The notes end with source 2, the press that
    // started them, although this message carries source 1.
    EXPECT_TRUE(play(MidiMessage::noteOn(3, 60, 0), 1));
    EXPECT_EQ((std::vector<std::array<uint8_t, 3>>{{0x83, 64, 0}, {0x83, 67, 0}}), output.sent);
    EXPECT_EQ((std::vector<int64_t>{2, 2}), output.sources);
    EXPECT_FALSE(play(MidiMessage::noteOff(3, 60, 0), 1)) << "no press left: the note-off goes on";
}

TEST_F(ChordProcessorTest, ChordModeMovesTheCurrentChordOntoTheKey)
{
    // Trigger -1 gives the chord no key of its own, so it takes chord mode to start it.
    addChord(-1, 0, {60, 64, 67});
    set(processor.getChordMode(), 1);
    EXPECT_TRUE(play(MidiMessage::noteOn(0, 70, 100)));
    // The chord moves so that its first note lands on the key: 70 - 60 = 10, added to 60, 64 and
    // 67.
    EXPECT_EQ((std::vector<int>{70, 74, 77}), onNotes());
    output.sent.clear();
    EXPECT_TRUE(play(MidiMessage::noteOn(0, 126, 100)));
    // The shift is 66, which gives 126, 130 and 133; the notes above 127 drop an octave, to 118
    // and 121.
    EXPECT_EQ((std::vector<int>{126, 118, 121}), onNotes());
    output.sent.clear();
    EXPECT_TRUE(play(MidiMessage::noteOn(0, 1, 1)));
    EXPECT_EQ((std::vector<int>{1, 5, 8}), onNotes());
    // 100 x 1 / 127 is cut to 0, and a note-on with velocity 0 would be taken as a note-off, so 1
    // is sent.
    EXPECT_EQ(1, output.sent[0][2]) << "a rounded velocity of 0 still sounds";
}

TEST_F(ChordProcessorTest, AdvanceGroupStepsThroughItsChords)
{
    addChord(48, 1, {60});
    addChord(48, 1, {61});
    // This chord has another trigger but shares group 1, so key 48 still reaches it as the third
    // step; the fourth press wraps to the first chord.
    addChord(50, 1, {62});
    std::vector<int32_t> chords;
    for (int i = 0; i < 4; ++i)
    {
        play(MidiMessage::noteOn(0, 48, 100));
        chords.push_back(processor.getCurrentChord());
        play(MidiMessage::noteOff(0, 48, 0));
    }
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 0}), chords);
    EXPECT_EQ((std::vector<int>{60, 61, 62, 60}), onNotes());
}

TEST_F(ChordProcessorTest, StoredFormKeepsEightChords)
{
    addChord(60, 2, {64, 67}, 90);
    set(processor.getChordMode(), 1);
    std::string bytes;
    ASSERT_TRUE(processor.writeToBuffer(bytes));
    ChordProcessor copy;
    ASSERT_TRUE(copy.readFromBuffer(bytes));
    std::string again;
    ASSERT_TRUE(copy.writeToBuffer(again));
    EXPECT_EQ(bytes, again);
    EXPECT_TRUE(copy.getChordMode().isOn());

    ZarvProtocolMessage::ChordProcessor many;
    for (int i = 0; i < 12; ++i)
        many.add_chord();
    // The read replaces the old chord and drops what lies beyond the limit: 12 stored chords leave
    // maxChords.
    ASSERT_TRUE(copy.readFromBuffer(many.SerializeAsString()));
    EXPECT_EQ(ChordProcessor::maxChords, copy.getChords().getNumChildren());
    EXPECT_FALSE(copy.getChordMode().isOn()) << "absent switches read as off";
}
