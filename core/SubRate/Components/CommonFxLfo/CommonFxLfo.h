#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "SubRate/Components/CommonFxLfo/CommonFxLfo.pb.h"

#include <cstdint>

namespace Calypter
{

class ModulationContext;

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
    /** Every child back to its initial value, without modulations. */
    void resetToDefaults();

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
    IntParameter& getResetTriggerThreshold() { return resetTriggerThreshold; }

private:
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
