#pragma once

#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

namespace Calypter
{

/** The process "Gate": compares a control value (the "Control Source" or
    the step's input, optionally latched at the voice's start) with
    "Threshold" and outputs the "Above" value where the control is at or
    above it, else the "Below" value; each of those is a fixed value, a
    source's value or the step's input. A control that is not a number gives
    the "Below" value. Per-voice state: the latched control. */
class ModulationProcessGate : public ModulationProcessBase
{
public:
    /** Values of "Below/Above Threshold Mode". */
    static constexpr int32_t fixedValue = 0;
    static constexpr int32_t sourceValue = 1;
    static constexpr int32_t processInputValue = 2;
    /** Values of "Control Source Mode". */
    static constexpr int32_t controlSource = 0;
    static constexpr int32_t processInput = 1;

    /** scopeObject: the object whose modulation context the selectors use
        (the step; may be null). */
    explicit ModulationProcessGate(ServerObject* scopeObject);
    ~ModulationProcessGate() override;

    ModulationProcessType getProcessType() const override { return ModulationProcessTypeGate; }
    ModulationProcessBaseSubRateParams* createSubRateParams(ModulationProcessStateMemory& memory) const override;
    void resetLanes(const FourFloats& input, const ModulationSourceData* data,
                    ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    FourFloats process(const FourFloats& input, const ModulationSourceData* data,
                       ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    bool usesVoiceSources() const override;
    void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const override;
    /** An absent threshold side reads as mode 0, source Off and value 0. */
    void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) override;

    ModulationSourceSelector& getControlSource() { return control; }
    BoolParameter& getControlAtNoteOnOnly() { return controlAtNoteOnOnly; }
    IntParameter& getControlSourceMode() { return controlSourceMode; }
    IntParameter& getThreshold() { return threshold; }
    IntParameter& getBelowMode() { return belowMode; }
    ModulationSourceSelector& getBelowSource() { return belowSource; }
    IntParameter& getBelowFixedValue() { return belowFixedValue; }
    IntParameter& getAboveMode() { return aboveMode; }
    ModulationSourceSelector& getAboveSource() { return aboveSource; }
    IntParameter& getAboveFixedValue() { return aboveFixedValue; }

private:
    /** A side's value for the lanes: fixed, the step's input, or the source's. */
    FourFloats sideValue(const IntParameter& sideMode, const ModulationSourceSelector& sideSource,
                         const IntParameter& fixed, const FourFloats& input, const ModulationSourceData* data) const;

    ModulationSourceSelector control;
    BoolParameter controlAtNoteOnOnly;
    IntParameter controlSourceMode;
    IntParameter threshold;
    IntParameter belowMode;
    ModulationSourceSelector belowSource;
    IntParameter belowFixedValue;
    IntParameter aboveMode;
    ModulationSourceSelector aboveSource;
    IntParameter aboveFixedValue;
};

} // namespace Calypter
