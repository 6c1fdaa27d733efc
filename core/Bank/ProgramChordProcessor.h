#pragma once

#include "Bank/NoteAndVelocity.h"
#include "MIDI/ProgramChordProcessor.pb.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/DynamicSizeObjectGroup.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The program's chord: "Enable", "Fixed Velocity" and the "Notes" it plays
    for every key, one voice group per active note. Its owner names it.

    The queries run on the note path and only read; the tree is changed on
    the edit side. */
class ProgramChordProcessor
    : public TypedStorableObjectBase<ZarvProtocolMessage::ProgramChordProcessor, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::ProgramChordProcessor;
    using NoteList = DynamicSizeObjectGroup<NoteAndVelocity, 0>;

    /** The note that the notes of an older chord were relative to. */
    static constexpr int32_t oldFormBaseNote = 60;
    /** getLowestActiveNote without an active note. */
    static constexpr int32_t noActiveNote = 128;

    explicit ProgramChordProcessor(const std::string& name = std::string());
    ~ProgramChordProcessor() override;

    void writeToMessage(Message& message) const override;
    /** Reads the current form, or upgrades the older one of relative notes
        (then "Enable" and "Fixed Velocity" are off); "Notes" keeps at most
        as many entries as its index names allow. */
    void readFromMessage(const Message& message) override;
    /** Whether the message still holds the older relative notes. */
    static bool isOldForm(const Message& message);

    int getActiveNoteCount() const;
    /** The n-th active note in list order; null when there is none. */
    const NoteAndVelocity* getActiveNote(int n) const;
    /** The lowest active note; 128 when none is active. */
    int32_t getLowestActiveNote() const;

    BoolParameter& getEnable() { return enable; }
    const BoolParameter& getEnable() const { return enable; }
    BoolParameter& getFixedVelocity() { return fixedVelocity; }
    const BoolParameter& getFixedVelocity() const { return fixedVelocity; }
    NoteList& getNotes() { return notes; }
    const NoteList& getNotes() const { return notes; }

private:
    void readOldForm(const Message& message);
    const NoteAndVelocity* noteAt(int index) const;

    BoolParameter enable;
    BoolParameter fixedVelocity;
    NoteList notes;
};

} // namespace Calypter
