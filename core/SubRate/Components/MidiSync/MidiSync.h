#pragma once

#include "Object/ServerObject.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "SubRate/Components/MidiSync/MidiSync.pb.h"

#include <string>

namespace Calypter
{

/** The tempo synchronisation of a modulator ("MIDI Sync" of the LFO):
    "Tempo Sync", "Note Length" (12, "1/4") and "Note Length Multiplier" (1).
    Edit side; the sub-rate side reads the values. */
class MidiSync : public TypedStorableObjectBase<ZarvProtocolMessage::MidiSync, ServerObject>
{
public:
    /** "1/4", the default "Note Length". */
    static constexpr int32_t defaultNoteLength = 12;

    explicit MidiSync(const std::string& name = "MIDI Sync");
    ~MidiSync() override;

    void writeToMessage(ZarvProtocolMessage::MidiSync& message) const override;
    /** A missing duration (or the empty default message) reads as "1/4",
        its modulations removed. */
    void readFromMessage(const ZarvProtocolMessage::MidiSync& message) override;

    BoolParameter& getTempoSync() { return tempoSync; }
    IntParameter& getNoteLength() { return noteLength; }
    IntParameter& getNoteLengthMultiplier() { return multiplier; }
    const BoolParameter& getTempoSync() const { return tempoSync; }
    const IntParameter& getNoteLength() const { return noteLength; }
    const IntParameter& getNoteLengthMultiplier() const { return multiplier; }

private:
    BoolParameter tempoSync;
    IntParameter noteLength;
    IntParameter multiplier;
};

} // namespace Calypter
