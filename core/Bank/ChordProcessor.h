#pragma once

#include "Bank/ChordWithTrigger.h"
#include "MIDI/ChordProcessor.pb.h"
#include "MIDI/MidiMessageContext.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/DynamicSizeObjectGroup.h"

#include <array>
#include <cstdint>
#include <string>

namespace Calypter
{

class MidiMessage;
class ModulationSourceData;

/** The performance's chord processor ("Chord Processor"): "Chords" (at
    most 8, each with its notes, trigger note and advance group), "Chord
    Mode" and "Fixed Velocity". A note-on of a chord's trigger note plays
    that chord (repeated presses step through the chord's advance group);
    with "Chord Mode" any other note plays the current chord moved onto it.
    The chord notes go out through the caller's output and the incoming note
    is consumed, and so is one note-off per consumed press; the last ends the
    notes produced, on the channel and with the context they started with.
    A trigger struck again while its chord sounds ends that chord first.

    processNote runs on the thread of the performance's note input and
    allocates nothing; the settings are edited on the edit side and read
    without locks. The run-time state is neither stored nor cleared by edits. */
class ChordProcessor : public TypedStorableObjectBase<ZarvProtocolMessage::ChordProcessor, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::ChordProcessor;
    static constexpr int maxChords = 8;
    using ChordList = DynamicSizeObjectGroup<ChordWithTrigger, maxChords>;

    /** Where the produced notes go: along the performance's note path, with
        the incoming event's context. */
    class Output
    {
    public:
        virtual ~Output() = default;
        virtual void sendChordNote(const MidiMessageContext& midiContext, const MidiMessage& message) = 0;
        /** The performance's voice data that modulated settings are read for; null: none. */
        virtual const ModulationSourceData* getModulationData() const { return nullptr; }
    };

    explicit ChordProcessor(const std::string& name = "Chord Processor");
    ~ChordProcessor() override;

    /** A note-on or note-off of the common input; true when it is consumed. */
    bool processNote(const MidiMessageContext& midiContext, const MidiMessage& message, Output& output);

    void writeToMessage(Message& message) const override;
    /** At most 8 chords are kept; absent switches read as off. */
    void readFromMessage(const Message& message) override;

    ChordList& getChords() { return chords; }
    BoolParameter& getChordMode() { return chordMode; }
    BoolParameter& getFixedVelocity() { return fixedVelocity; }
    /** The chord that plays; the chord whose trigger matched last (-1: none). */
    int32_t getCurrentChord() const { return currentChord; }
    int32_t getLastTriggerChord() const { return lastTriggerChord; }

private:
    struct Produced
    {
        std::array<int8_t, ChordWithTrigger::maxNotes> notes;
        bool active = false;
        /** Presses of the key consumed whose note-off has not come. */
        uint8_t presses = 0;
        int32_t channel = 0;
        MidiMessageContext origin;
    };

    ChordWithTrigger* chordAt(int index) const;
    /** Note-offs for the record's sounding notes. */
    static void endChord(Produced& record, Output& output);
    /** Plays the current chord for note n at velocity v (moved onto n when
        transposed); true when a note was sent. */
    bool playCurrentChord(const MidiMessageContext& midiContext, int32_t n, int32_t v, int32_t channel,
                          bool transposed, Output& output);

    ChordList chords;
    BoolParameter chordMode;
    BoolParameter fixedVelocity;
    int32_t lastTriggerChord = -1;
    int32_t currentChord = 0;
    std::array<Produced, 128> produced;
};

} // namespace Calypter
