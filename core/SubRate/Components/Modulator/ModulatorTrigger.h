#pragma once

#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/FourLanes.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "SubRate/Components/Modulator/Trigger.pb.h"
#include "Object/TypedStorableObjectBase.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class ModulationSourceData;
class ModulatorWithTriggerBaseSubRateParams;

/** Watches one modulation source against a threshold: at a voice's start it
    says whether the modulator starts at once (isTriggered); inside the
    sub-rate blocks it says whether the source crossed the threshold since
    the last look, for one lane or four at a time.

    Children: "Enable", "Trigger Source", "Trigger Threshold" and, with the
    note-on flag, "Trigger At Note-On" (without it that parameter exists as
    "Trigger at Note-On (unused)", 0, no child, and the note-on test treats
    it as on). Settings change on the edit side; the tests run on the
    sub-rate threads, read the parameters and write only the trigger vectors
    they are given; they allocate nothing and take no lock. */
class ModulatorTrigger : public TypedStorableObjectBase<ZarvProtocolMessage::Trigger, ServerObject>
{
public:
    /** The trigger state of a channel-level user (lane 0 only). */
    struct ChannelRecord
    {
        int32_t triggered = 0;
        float lastValue = 0.0f;
        int32_t lastNoteState = 0;
    };

    /** The first note-value source id ("Note Number"); the last is 258. */
    static constexpr int32_t firstNoteValueSourceId = 255;
    static constexpr int32_t lastNoteValueSourceId = 258;

    /** scopeObject: the object whose modulation scope the source selector
        uses (the modulator's slot; may be null, then the trigger's own
        tree gives the scope). */
    ModulatorTrigger(ServerObject* scopeObject, const std::string& name, bool withNoteOnParameter);
    ~ModulatorTrigger() override;

    // --- Sub-rate tests ---------------------------------------------------------
    /** The note-on test for a starting lane. */
    bool isTriggered(const ModulationSourceData* data, int lane) const;
    /** The source's value for the four lanes while "Enable" is on; zeros otherwise. */
    FourFloats getSourceValue(const ModulationSourceData* data) const;
    /** A lane starts: its trigger vectors cleared, its last value primed. */
    void primeLane(const ModulationSourceData* data, ModulatorWithTriggerBaseSubRateParams& block, int lane) const;
    void primeChannel(const ModulationSourceData* data, ChannelRecord& record) const;
    /** The one-lane crossing test; a firing sets the lane's triggered flag. */
    bool detectLaneCrossing(const ModulationSourceData* data, ModulatorWithTriggerBaseSubRateParams& block,
                            int lane) const;
    /** Whether a crossing test can fire at all ("Enable" on and a source set). */
    bool mayFire() const { return enable.isOn() && source.getSourceId() != 0; }
    /** The four-lane crossing test: -1 in the fired lanes of laneMask. */
    FourInts detectCrossings(const ModulationSourceData* data, ModulatorWithTriggerBaseSubRateParams& block,
                             const FourInts& laneMask) const;
    /** detectCrossings over all lanes, lane 0's answer. */
    bool hasChannelCrossing(const ModulationSourceData* data, ModulatorWithTriggerBaseSubRateParams& block) const;
    /** Crossings in both directions: onMask the ones that switch on, offMask
        the ones that switch off (swapped for a negative threshold). */
    void detectOnOffCrossings(const ModulationSourceData* data, ModulatorWithTriggerBaseSubRateParams& block,
                              const FourInts& laneMask, FourInts& onMask, FourInts& offMask) const;

    // --- Edit side ----------------------------------------------------------------
    /** "Enable" 1, "Trigger Source" 0, "Trigger Threshold" 50, "Trigger At
        Note-On" 1 (when a child), internal changes; the modulations of all
        but the source removed. */
    void resetToDefaults();
    void writeToMessage(ZarvProtocolMessage::Trigger& message) const override;
    void readFromMessage(const ZarvProtocolMessage::Trigger& message) override;
    void onParameterChanged(ServerObject* child) override;

    /** "Trigger Threshold" / its descriptor's maximum. */
    float getThreshold() const { return threshold.load(std::memory_order_relaxed); }
    bool hasNoteOnParameter() const { return noteOnIsChild; }
    BoolParameter& getEnableParameter() { return enable; }
    ModulationSourceSelector& getSourceSelector() { return source; }
    IntParameter& getThresholdParameter() { return thresholdParameter; }
    BoolParameter& getNoteOnParameter() { return triggerAtNoteOn; }

private:
    struct Lookup
    {
        const ModulationSource* source = nullptr;
        int32_t output = 0;
    };
    Lookup findSource() const;
    FourFloats valuesOf(const Lookup& lookup, const ModulationSourceData* data) const;
    bool usesNoteValuePath(const ModulationSourceData* data) const;
    void updateThreshold();

    BoolParameter enable;
    ModulationSourceSelector source;
    IntParameter thresholdParameter;
    BoolParameter triggerAtNoteOn;
    const bool noteOnIsChild;
    std::atomic<float> threshold{0.5f};
};

} // namespace Calypter
