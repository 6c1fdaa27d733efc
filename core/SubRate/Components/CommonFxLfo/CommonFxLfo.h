#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "SubRate/Components/CommonFxLfo/CommonFxLfo.pb.h"
#include "SubRate/Components/CommonFxLfo/CommonFxLfoRateState.h"

#include <cstdint>

namespace Calypter
{

class ModulationContext;
class ModulationSourceData;

/** One of a performance's two common effect LFOs, which its effects share.
    Built unnamed and empty (it lives in a fixed group); initialise gives it
    its index and its children "Frequency", "Tempo Sync", "BPM", "Base Note",
    "Times", "Reset Trigger Source" and "Reset Trigger Threshold". Stored as
    one ZarvProtocolMessage::CommonFxLfo. Edit side. */
class CommonFxLfo : public TypedStorableObjectBase<ZarvProtocolMessage::CommonFxLfo, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::CommonFxLfo;

    CommonFxLfo();
    ~CommonFxLfo() override;

    /** Once, after the group named it: index 0 or 1; owner: the
        performance's modulation context (not owned, may be null). */
    void initialise(int32_t lfoIndex, ModulationContext* owner);
    /** Every child back to its default, without modulations ("Base Note"
        "1/16"), as for an LFO that a stored performance lacks. */
    void resetToDefaults();

    /** Once per sub-rate block (sub-rate thread): the per-sample increment
        and the reset flag from the values of lane 0 of data after
        modulation. Free running, or synchronised to the system tempo
        (systemClockAdvance: the performance's tempo clock for this block,
        32.32 MIDI clocks) or to the LFO's own "BPM"; the accumulator
        carries what the increment's rounding leaves. No allocation, no lock;
        a reset source that is not resolved yet is asked for. */
    void computeRate(const ModulationSourceData* data, CommonFxLfoRateState& state,
                     int64_t systemClockAdvance);
    /** The clocks per sub-rate block of a tempo in hundredths of a BPM. */
    static int64_t clockAdvanceOfBpm(float bpm);

    /** "Tempo Sync" enables the settings it uses. */
    void onParameterChanged(ServerObject* child) override;

    void writeToMessage(Message& message) const override;
    /** An absent field reads as its empty message. */
    void readFromMessage(const Message& message) override;

    int32_t getIndex() const { return index; }
    IntParameter& getFrequency() { return frequency; }
    IntParameter& getTempoSync() { return tempoSync; }
    IntParameter& getBpm() { return bpm; }
    IntParameter& getBaseNote() { return baseNote; }
    IntParameter& getTimes() { return times; }
    ModulationSourceSelector& getResetTriggerSource() { return resetTriggerSource; }
    const ModulationSourceSelector& getResetTriggerSource() const { return resetTriggerSource; }
    IntParameter& getResetTriggerThreshold() { return resetTriggerThreshold; }

private:
    void updateEnablement();

    int32_t index = 0;
    IntParameter frequency;
    IntParameter tempoSync;
    IntParameter bpm;
    IntParameter baseNote;
    IntParameter times;
    ModulationSourceSelector resetTriggerSource;
    IntParameter resetTriggerThreshold;
};

} // namespace Calypter
