#pragma once

#include "Bank/NoteAndVelocity.h"
#include "MIDI/ChordWithTrigger.pb.h"
#include "Parameter/DynamicSizeObjectGroup.h"

#include <cstdint>

namespace Calypter
{

/** One chord of the performance's chord processor: up to eight "Notes", the
    "Trigger Note" that plays it (-1 = off) and its "Trigger Advance Group"
    (0 = none). Named by its group. Edit side; queries only read. */
class ChordWithTrigger : public TypedStorableObjectBase<ZarvProtocolMessage::ChordWithTrigger, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::ChordWithTrigger;
    static constexpr int maxNotes = 8;
    using NoteList = DynamicSizeObjectGroup<NoteAndVelocity, maxNotes>;

    ChordWithTrigger();
    ~ChordWithTrigger() override;

    /** One entry per note; the trigger as a note, or off without a value. */
    void writeToMessage(Message& message) const override;
    /** At most eight notes are kept; a trigger of another type than a note
        (a controller) reads as no trigger. */
    void readFromMessage(const Message& message) override;

    bool hasActiveNote() const;

    NoteList& getNotes() { return notes; }
    IntParameter& getTriggerNote() { return triggerNote; }
    IntParameter& getTriggerAdvanceGroup() { return triggerAdvanceGroup; }

private:
    NoteList notes;
    IntParameter triggerNote;
    IntParameter triggerAdvanceGroup;
};

} // namespace Calypter
