/*
 * Switches each voice lane between two values by comparing a control value with a threshold.
 * resetLanes latches the control when lanes start, and process uses either that latch or the
 * current control, then picks per lane from the two sides that sideValue computes. The settings
 * are read afresh on each call, so the latched control is the only state carried between calls.
 * The message functions store the two sides through one shared pair of helpers.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGateSubRateParams.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessStateMemory.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

namespace Calypter
{

namespace
{

using GateMessage = ZarvProtocolMessage::ModulationProcessGate;

void writeSide(const IntParameter& mode, const ModulationSourceSelector& source, const IntParameter& fixed,
               GateMessage::Threshold& side)
{
    side.set_mode(static_cast<GateMessage::Threshold::Mode>(ParameterDescriptor::intOf(mode.getValueForStorage())));
    source.writeToMessage(*side.mutable_source());
    side.set_value_signed_percent(fixed.getValueForStorage().toFloat());
}

// Reads the fields that writeSide writes; a field added to one must be added to the other, or it
// is lost on a round trip.
void readSide(IntParameter& mode, ModulationSourceSelector& source, IntParameter& fixed,
              const GateMessage::Threshold& side)
{
    mode.setValueFromStorage(ParameterValue(static_cast<int32_t>(side.mode())));
    source.readFromMessage(side.source(), 0);
    SaturatedStorageReads::setValueFromStoredFloat(fixed, side.value_signed_percent());
}

} // namespace

ModulationProcessGate::ModulationProcessGate(ServerObject* scopeObject)
{
    const ParameterValue zero(int32_t(0));
    auto& percent = NamedDescriptors::percentHundredthsSigned();
    auto& outputMode = NamedDescriptors::modulationProcessGateOutputMode();
    addSourceSelector(control, "Control Source", scopeObject);
    addParameter(&controlAtNoteOnOnly, "Control at Note-On Only", &NamedDescriptors::boolNonModulatable(), zero, 1);
    addParameter(&controlSourceMode, "Control Source Mode", &NamedDescriptors::modulationProcessGateControlSourceMode(),
                 zero, 1);
    addParameter(&threshold, "Threshold", &percent, zero, 1);
    addParameter(&belowMode, "Below Threshold Mode", &outputMode, zero, 1);
    addSourceSelector(belowSource, "Below Threshold Source", scopeObject);
    addParameter(&belowFixedValue, "Below Threshold Fixed Value", &percent, zero, 1);
    addParameter(&aboveMode, "Above Threshold Mode", &outputMode, zero, 1);
    addSourceSelector(aboveSource, "Above Threshold Source", scopeObject);
    addParameter(&aboveFixedValue, "Above Threshold Fixed Value", &percent, zero, 1);
}

// The children are members of this object, so they are detached while still alive, before they are
// destroyed and the base destructor runs.
ModulationProcessGate::~ModulationProcessGate()
{
    removeChildren(0, getNumChildren(), false);
}

ModulationProcessBaseSubRateParams* ModulationProcessGate::createSubRateParams(
    ModulationProcessStateMemory& memory) const
{
    // The latch starts at zero, so a lane that is processed before resetLanes has covered it
    // compares 0 with the threshold.
    return memory.construct<ModulationProcessGateSubRateParams>();
}

void ModulationProcessGate::resetLanes(const FourFloats& input, const ModulationSourceData* data,
                                       ModulationProcessBaseSubRateParams& params, const FourInts& laneMask)
{
    auto& state = static_cast<ModulationProcessGateSubRateParams&>(params);
    // Latched whether or not the note-on setting is on, so switching it on during a note finds the
    // value from that note's start.
    const FourFloats value =
        controlSourceMode.getStoredValue() == processInput ? input : readSource(control, data);
    // Lanes with a zero mask belong to voices that are not starting and keep their latch; a mask
    // of (-1, 0, 0, 0) changes lane 0 alone.
    for (size_t lane = 0; lane < 4; ++lane)
        if (laneMask[lane] != 0)
            state.latchedControl[lane] = value[lane];
}

FourFloats ModulationProcessGate::sideValue(const IntParameter& sideMode, const ModulationSourceSelector& sideSource,
                                            const IntParameter& fixed, const FourFloats& input,
                                            const ModulationSourceData* data) const
{
    switch (sideMode.getStoredValue())
    {
        // Stored in hundredths of a percent, so 2500 is 25 % and becomes 0.25 in all four lanes.
        case fixedValue: return fourFloats(static_cast<float>(fixed.getStoredValue()) * 0.0001f);
        case processInputValue: return input;
        // Takes sourceValue and any mode not listed above.
        default: return readSource(sideSource, data);
    }
}

FourFloats ModulationProcessGate::process(const FourFloats& input, const ModulationSourceData* data,
                                          ModulationProcessBaseSubRateParams& params, const FourInts&)
{
    // Both sides are computed for the whole vector up front, because the lanes may decide
    // differently.
    const FourFloats below = sideValue(belowMode, belowSource, belowFixedValue, input, data);
    const FourFloats above = sideValue(aboveMode, aboveSource, aboveFixedValue, input, data);
    FourFloats controlValue;
    if (controlAtNoteOnOnly.isOn())
        controlValue = static_cast<const ModulationProcessGateSubRateParams&>(params).latchedControl;
    else if (controlSourceMode.getStoredValue() != controlSource)
        controlValue = input;
    else
        controlValue = readSource(control, data);
    // Same scale as the fixed values: 5000 gives 0.5.
    const float t = static_cast<float>(threshold.getStoredValue()) * 0.0001f;
    FourFloats output;
    // With t = 0.5 and controls (0.2, 0.5, 0.9, NaN) the lanes take below, above, above, below.
    // Writing the test as controlValue < t with the sides swapped would send NaN to above.
    for (size_t lane = 0; lane < 4; ++lane)
        output[lane] = t <= controlValue[lane] ? above[lane] : below[lane]; // NaN: below
    return output;
}

bool ModulationProcessGate::usesVoiceSources() const
{
    // Goes by the source ids alone and not by the modes, so a voice source selected on a side
    // counts even while that side is set to its fixed value.
    return isVoiceSourceId(control.getSourceId()) || isVoiceSourceId(belowSource.getSourceId())
        || isVoiceSourceId(aboveSource.getSourceId());
}

void ModulationProcessGate::writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const
{
    GateMessage& own = *message.mutable_gate();
    control.writeToMessage(*own.mutable_control_source());
    own.set_control_at_note_on_only(controlAtNoteOnOnly.isOn());
    own.set_control_source_mode(static_cast<GateMessage::ControlSourceMode>(
        ParameterDescriptor::intOf(controlSourceMode.getValueForStorage())));
    own.set_control_threshold_signed_percent(threshold.getValueForStorage().toFloat());
    writeSide(belowMode, belowSource, belowFixedValue, *own.mutable_below_threshold());
    writeSide(aboveMode, aboveSource, aboveFixedValue, *own.mutable_above_threshold());
}

void ModulationProcessGate::readFromMessage(const ZarvProtocolMessage::ModulationProcess& message)
{
    // When the message holds another case, this is the default Gate message, so the reads below
    // put every setting back to its default instead of leaving old values.
    const GateMessage& own = message.gate();
    control.readFromMessage(own.control_source(), 0);
    controlAtNoteOnOnly.setValue(ParameterValue(int32_t(own.control_at_note_on_only() ? 1 : 0)),
                                 ChangedInternallyDirect);
    controlSourceMode.setValueFromStorage(ParameterValue(static_cast<int32_t>(own.control_source_mode())));
    // Goes through the saturating read, as do the fixed values in readSide, because the stored
    // number is a float and the parameter an integer.
    SaturatedStorageReads::setValueFromStoredFloat(threshold, own.control_threshold_signed_percent());
    readSide(belowMode, belowSource, belowFixedValue, own.below_threshold());
    readSide(aboveMode, aboveSource, aboveFixedValue, own.above_threshold());
}

} // namespace Calypter
