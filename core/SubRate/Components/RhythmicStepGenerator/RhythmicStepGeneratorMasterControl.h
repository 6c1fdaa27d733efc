#pragma once

#include "Object/DatabaseBoundObject.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"
#include "Parameter/StringParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"

#include <string>

namespace Calypter
{

class VoiceVectorView;

/** The "Master Control" of a step generator: the master sequence control
    (record 6, step indices 0..63) and the master duration after which a
    generator that uses its master starts all lanes again: a time in Time
    mode, a note length times a multiplier in Tempo mode. "Master Mode" is
    kept and stored but steers nothing. Stored as
    ZarvProtocolMessage::RhythmicStepGeneratorMasterControl, and in the
    sound library as a record of its own (data type 13).

    Threads: edits on the editing thread; the duration reads on the sub-rate
    threads. */
class RhythmicStepGeneratorMasterControl
    : public TypedStorableObjectBase<ZarvProtocolMessage::RhythmicStepGeneratorMasterControl,
                                     DatabaseBoundObject<ServerObject>>
{
public:
    using Message = ZarvProtocolMessage::RhythmicStepGeneratorMasterControl;

    static constexpr int32_t defaultDurationTicks = 5000;
    /** A stored duration of 0 s reads as this many ticks (2 s). */
    static constexpr int32_t zeroDurationTicks = 1500;

    RhythmicStepGeneratorMasterControl(const std::string& name, bool loopRangeOnly);
    ~RhythmicStepGeneratorMasterControl() override;

    const int32_t* getDatabaseTypes() const override;
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;

    /** Time mode: "Master Duration Time" enabled; Tempo mode: the note and its multiplier. */
    void applySequenceMode(int32_t mode);
    /** The master duration of a voice: ticks in Time mode (0), clocks in Tempo mode (1). */
    double durationForVoice(const VoiceVectorView* voices, int voice, int32_t mode) const;

    SequenceControl& getSequenceControl() { return sequenceControl; }
    StringParameter& getNameParameter() { return nameParameter; }
    IntParameter& getMasterMode() { return masterMode; }
    IntParameter& getDurationTime() { return durationTime; }
    IntParameter& getDurationNote() { return durationNote; }
    IntParameter& getDurationNoteMultiplier() { return durationMultiplier; }

private:
    SequenceControl sequenceControl;
    StringParameter nameParameter;
    IntParameter masterMode;
    IntParameter durationTime;
    IntParameter durationNote;
    IntParameter durationMultiplier;
};

} // namespace Calypter
