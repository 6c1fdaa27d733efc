#pragma once

#include "Bank/ProgramChordProcessor.h"
#include "Bank/VoiceAssignmentSettings.pb.h"
#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/DiscreteRange.h"
#include "Parameter/IntParameter.h"

#include <cstdint>

namespace Calypter
{

/** "Voice Assign" of a program: poly or mono assignment, note limit, mono
    priority and legato, unison, the program's "Chord Processor", and hold
    with its key range. Stored through the program.

    "Max # of Notes" is enabled only outside mono, "Mono Legato" and "Mono
    Priority" only in mono; mono is in force when the mode is Mono and the
    enclosing performance's chord mode is off (see isMono). The getters
    read single values and may be used on the note path; the tree changes
    on the edit side. */
class VoiceAssignmentSettings : public ServerObject
{
public:
    using Message = ZarvProtocolMessage::VoiceAssignmentSettings;
    enum Mode : int32_t
    {
        ModePoly = 0,
        ModeMono = 1
    };
    enum MonoPriority : int32_t
    {
        MonoPriorityLow = 0,
        MonoPriorityHigh = 1,
        MonoPriorityLast = 2,
        MonoPriorityDuo = 3
    };

    explicit VoiceAssignmentSettings(const std::string& name = "Voice Assign");
    ~VoiceAssignmentSettings() override;

    /** Every field, each parameter with its modulations. */
    void writeToMessage(Message& message) const;
    /** Absent fields read as their default messages, except that a missing
        "Mono Priority" reads as Last without modulations; an older chord
        takes its "Enable" from the older chord-mode switch. */
    void readFromMessage(const Message& message);

    /** Offers "Duo" among the mono priorities, or not. */
    void setDuoAvailable(bool available);
    /** Mono assignment in force: mode Mono and the enclosing performance's
        "Chord Mode" off (off without a performance). Edit side: it looks
        the switch up in the tree; the note path reads the program's copy
        (Program::takeVoiceAssignment). */
    bool isMono() const;

    void onParameterChanged(ServerObject* child) override;

    int32_t getMode() const { return mode.getStoredValue(); }
    bool getStealingPriority() const { return stealingPriority.isOn(); }
    bool getSingleTrigger() const { return singleTrigger.isOn(); }
    int32_t getMaxNumNotes() const { return maxNumNotes.getStoredValue(); }
    bool getMonoLegato() const { return monoLegato.isOn(); }
    int32_t getMonoPriority() const { return monoPriority.getStoredValue(); }
    bool getHold() const { return hold.isOn(); }
    /** Whether hold is on and the note lies in "Hold Range". */
    bool holdsNote(int32_t note) const;

    BoolParameter& getStealingPriorityParameter() { return stealingPriority; }
    IntParameter& getModeParameter() { return mode; }
    BoolParameter& getSingleTriggerParameter() { return singleTrigger; }
    IntParameter& getMaxNumNotesParameter() { return maxNumNotes; }
    BoolParameter& getMonoLegatoParameter() { return monoLegato; }
    IntParameter& getMonoPriorityParameter() { return monoPriority; }
    IntParameter& getNumUnisonVoices() { return numUnisonVoices; }
    IntParameter& getUnisonDetune() { return unisonDetune; }
    IntParameter& getUnisonThickness() { return unisonThickness; }
    IntParameter& getUnisonStereoSpread() { return unisonStereoSpread; }
    ProgramChordProcessor& getChordProcessor() { return chordProcessor; }
    const ProgramChordProcessor& getChordProcessor() const { return chordProcessor; }
    BoolParameter& getHoldParameter() { return hold; }
    DiscreteRange& getHoldRange() { return holdRange; }

private:
    /** The enclosing performance's "Chord Mode" switch is on. */
    bool isPerformanceChordModeOn() const;
    void updateEnablement();

    BoolParameter stealingPriority;
    IntParameter mode;
    BoolParameter singleTrigger;
    IntParameter maxNumNotes;
    BoolParameter monoLegato;
    IntParameter monoPriority;
    IntParameter numUnisonVoices;
    IntParameter unisonDetune;
    IntParameter unisonThickness;
    IntParameter unisonStereoSpread;
    ProgramChordProcessor chordProcessor;
    BoolParameter hold;
    DiscreteRange holdRange;
};

} // namespace Calypter
