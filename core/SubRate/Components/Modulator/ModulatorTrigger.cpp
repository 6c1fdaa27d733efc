/*
 * Decides from a modulation source and a signed threshold when something is triggered. The edit
 * side holds the settings as parameters and caches the threshold as a fraction; the sub-rate side
 * looks up the source, reads four lanes and compares them with that cache. The detect methods
 * report changes between two calls, so they keep the last values, and for note values the last
 * toggle state, in the caller's block. Priming sets the last value to the current one before
 * detection starts. isTriggered, by contrast, tests only the present level.
 */
#include "SubRate/Components/Modulator/ModulatorTrigger.h"

#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceData.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"

namespace Calypter
{

namespace
{

// The threshold's sign picks the direction: 0.7 passes 0.5, and -0.7 passes -0.5. A threshold of 0
// counts as positive, so 0 itself passes.
bool passes(float value, float threshold)
{
    return threshold >= 0.0f ? value >= threshold : value <= threshold;
}

void clearModulations(ServerObject& parameter)
{
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), Object::ChangedInternallyDirect);
}

} // namespace

ModulatorTrigger::ModulatorTrigger(ServerObject* scopeObject, const std::string& name, bool withNoteOnParameter)
    : TypedStorableObjectBase(name), noteOnIsChild(withNoteOnParameter)
{
    addParameter(&enable, "Enable", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(1)), 1);
    addParameter(&source, "Trigger Source", &ModulationSourceSelector::getDefaultDescriptor(),
                 ParameterValue(int32_t(0)), 1);
    // Without a scope the selector keeps the default descriptor given above.
    if (ModulationContext* scope = scopeObject != nullptr ? scopeObject->getModulationScope() : nullptr)
        source.initDescriptor("Trigger Source", scope, -1);
    addParameter(&thresholdParameter, "Trigger Threshold", &NamedDescriptors::percentSigned(),
                 ParameterValue(int32_t(50)), 1);
    // When it is no child, the parameter is still initialised so that it can be read, but
    // resetting, writing and reading messages leave it out.
    if (noteOnIsChild)
        addParameter(&triggerAtNoteOn, "Trigger At Note-On", &NamedDescriptors::boolNonModulatable(),
                     ParameterValue(int32_t(1)), 1);
    else
        triggerAtNoteOn.initialise("Trigger at Note-On (unused)", &NamedDescriptors::boolNonModulatable(),
                                   ParameterValue(int32_t(0)), 1);
    // Fills the cached threshold from the default of 50, so it is valid before the first parameter
    // change.
    updateThreshold();
}

ModulatorTrigger::~ModulatorTrigger()
{
    // The children are members of this object, so they must leave the child list before the
    // members are destroyed and the base destructor runs.
    removeChildren(0, getNumChildren(), false);
}

void ModulatorTrigger::updateThreshold()
{
    const ParameterDescriptor* descriptor = thresholdParameter.getParameterDescriptor();
    const int32_t maximum = descriptor != nullptr ? descriptor->getMaxIntValue() : 100;
    // With a descriptor maximum of 100, a stored 50 becomes 0.5 and -50 becomes -0.5. The fallback
    // to 100 avoids a division by zero. Relaxed order is enough for a single value that publishes
    // no other data.
    threshold.store(static_cast<float>(thresholdParameter.getStoredValue()) / static_cast<float>(maximum > 0 ? maximum : 100),
                    std::memory_order_relaxed);
}

void ModulatorTrigger::onParameterChanged(ServerObject* child)
{
    TypedStorableObjectBase::onParameterChanged(child);
    if (child == &thresholdParameter)
        updateThreshold();
}

// --- Sub-rate ---------------------------------------------------------------------------

ModulatorTrigger::Lookup ModulatorTrigger::findSource() const
{
    // The selector resolves its source through non-const calls, hence the cast in a const method.
    // Id 0 means no source and skips the resolve, which otherwise has to be requested before the
    // source is fetched.
    auto& selector = const_cast<ModulationSourceSelector&>(source);
    Lookup lookup;
    if (selector.getSourceId() == 0)
        return lookup;
    selector.requestResolve();
    lookup.source = selector.findSource();
    lookup.output = selector.getOutputIndex();
    return lookup;
}

FourFloats ModulatorTrigger::valuesOf(const Lookup& lookup, const ModulationSourceData* data) const
{
    // A disabled trigger or an unresolved source reads as 0 in all four lanes.
    if (!enable.isOn() || lookup.source == nullptr)
        return FourFloats{};
    return lookup.source->getValue(data, lookup.output);
}

FourFloats ModulatorTrigger::getSourceValue(const ModulationSourceData* data) const
{
    if (!enable.isOn())
        return FourFloats{};
    return valuesOf(findSource(), data);
}

// On this path a change of the note toggle takes the place of a threshold crossing. Two successive
// values of 0.8 never cross 0.5, yet both can fire if the toggle changed in between.
bool ModulatorTrigger::usesNoteValuePath(const ModulationSourceData* data) const
{
    const int32_t id = source.getSourceId();
    return (data == nullptr || data->getVoiceVector() == nullptr) && enable.isOn() && id >= firstNoteValueSourceId
           && id <= lastNoteValueSourceId;
}

bool ModulatorTrigger::isTriggered(const ModulationSourceData* data, int lane) const
{
    // A trigger without the note-on child, or with it switched on, counts as triggered whatever
    // its source says.
    if (!noteOnIsChild || triggerAtNoteOn.isOn())
        return true;
    if (!enable.isOn() || source.getSourceId() == 0)
        return false;
    // This is a level test without memory: it holds for as long as the value is past the
    // threshold.
    const float value = getSourceValue(data)[static_cast<size_t>(lane & 3)];
    return passes(value, getThreshold());
}

void ModulatorTrigger::primeLane(const ModulationSourceData* data, ModulatorWithTriggerBaseSubRateParams& block,
                                 int lane) const
{
    block.clearTriggerLane(lane);
    // Records the present value so that a source already at 0.8 does not count as crossing 0.5 at
    // the next detection.
    block.lastValue[static_cast<size_t>(lane & 3)] = getSourceValue(data)[static_cast<size_t>(lane & 3)];
}

void ModulatorTrigger::primeChannel(const ModulationSourceData* data, ChannelRecord& record) const
{
    // The whole record goes back to its defaults first; a channel then uses lane 0 only.
    record = ChannelRecord();
    record.lastValue = getSourceValue(data)[0];
}

bool ModulatorTrigger::detectLaneCrossing(const ModulationSourceData* data,
                                          ModulatorWithTriggerBaseSubRateParams& block, int lane) const
{
    const auto index = static_cast<size_t>(lane & 3);
    const float value = getSourceValue(data)[index];
    const float t = getThreshold();
    bool fires = false;
    if (usesNoteValuePath(data))
    {
        const bool toggle = data != nullptr && data->getNoteToggle();
        fires = toggle != (block.lastNoteState[index] != 0) && passes(value, t);
        // Stored as the mask -1 or 0, the same form detectCrossings compares against.
        block.lastNoteState[index] = toggle ? -1 : 0;
    }
    else
    {
        const float last = block.lastValue[index];
        // Reaching the threshold is enough: with 0.5, a step from 0.4 to 0.5 fires and the next
        // one to 0.6 does not. A negative threshold mirrors this downwards.
        fires = t >= 0.0f ? (last < t && t <= value) : (value <= t && t < last);
    }
    block.lastValue[index] = value;
    // The mark is only set here; a call that does not fire leaves an earlier one standing until
    // the lane is cleared.
    if (fires)
        block.triggered[index] = -1;
    return fires;
}

FourInts ModulatorTrigger::detectCrossings(const ModulationSourceData* data,
                                           ModulatorWithTriggerBaseSubRateParams& block,
                                           const FourInts& laneMask) const
{
    FourInts fired{};
    // Leaving here keeps the block's last values as they were.
    if (!mayFire())
        return fired;
    // The source is looked up once for all four lanes.
    const FourFloats values = valuesOf(findSource(), data);
    const float t = getThreshold();
    if (usesNoteValuePath(data))
    {
        const int32_t state = data != nullptr && data->getNoteToggle() ? -1 : 0;
        for (size_t lane = 0; lane < 4; ++lane)
        {
            fired[lane] = state != block.lastNoteState[lane] && passes(values[lane], t) ? -1 : 0;
            block.lastNoteState[lane] = state;
        }
    }
    else
    {
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const float last = block.lastValue[lane];
            // The value has to go beyond the threshold: with 0.5, a step from 0.4 to 0.5 does not
            // fire, but the next one to 0.6 does.
            const bool crossed = t >= 0.0f ? (last <= t && t < values[lane]) : (values[lane] < t && t <= last);
            fired[lane] = crossed ? -1 : 0;
        }
    }
    // The memory advances in every lane and the mask is applied only to the result, so a crossing
    // in a masked-out lane is used up and not reported later.
    block.lastValue = values;
    for (size_t lane = 0; lane < 4; ++lane)
        fired[lane] &= laneMask[lane];
    return fired;
}

bool ModulatorTrigger::hasChannelCrossing(const ModulationSourceData* data,
                                          ModulatorWithTriggerBaseSubRateParams& block) const
{
    // Only lane 0 counts for a channel. The call also advances the block, so asking again with an
    // unchanged source gives false.
    return detectCrossings(data, block, FourInts{-1, -1, -1, -1})[0] != 0;
}

void ModulatorTrigger::detectOnOffCrossings(const ModulationSourceData* data,
                                            ModulatorWithTriggerBaseSubRateParams& block, const FourInts& laneMask,
                                            FourInts& onMask, FourInts& offMask) const
{
    onMask = FourInts{};
    offMask = FourInts{};
    // Both masks are already zero here, and the last values stay untouched.
    if (!enable.isOn() || source.getSourceId() == 0)
        return;
    const FourFloats values = valuesOf(findSource(), data);
    const float t = getThreshold();
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const float last = block.lastValue[lane];
        const int32_t up = last <= t && t < values[lane] ? -1 : 0;
        const int32_t down = values[lane] < t && t <= last ? -1 : 0;
        // The sign swaps the roles: with -0.5, going from -0.3 to -0.7 switches on and coming back
        // switches off.
        onMask[lane] = (t >= 0.0f ? up : down) & laneMask[lane];
        offMask[lane] = (t >= 0.0f ? down : up) & laneMask[lane];
    }
    block.lastValue = values;
}

// --- Edit side ------------------------------------------------------------------------------

void ModulatorTrigger::resetToDefaults()
{
    // These values repeat the constructor's defaults and have to be changed together with them.
    enable.setValue(ParameterValue(int32_t(1)), ChangedInternallyDirect);
    source.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    thresholdParameter.setValue(ParameterValue(int32_t(50)), ChangedInternallyDirect);
    clearModulations(enable);
    clearModulations(thresholdParameter);
    if (noteOnIsChild)
    {
        triggerAtNoteOn.setValue(ParameterValue(int32_t(1)), ChangedInternallyDirect);
        clearModulations(triggerAtNoteOn);
    }
}

void ModulatorTrigger::writeToMessage(ZarvProtocolMessage::Trigger& message) const
{
    ParameterBase::getBoolValueInto(enable, *message.mutable_enable());
    source.writeToMessage(*message.mutable_source());
    ParameterBase::getFloatValueInto(thresholdParameter, *message.mutable_threshold_signed_percent());
    if (noteOnIsChild)
        ParameterBase::getBoolValueInto(triggerAtNoteOn, *message.mutable_trigger_at_note_on());
}

void ModulatorTrigger::readFromMessage(const ZarvProtocolMessage::Trigger& message)
{
    const bool isDefault = &message == &ZarvProtocolMessage::Trigger::default_instance();
    // An absent enable means on, as in the constructor, and any children of the parameter are
    // removed as well.
    if (!isDefault && message.has_enable())
        ParameterBase::setValueFromBool(enable, message.enable());
    else
    {
        enable.setValue(ParameterValue(int32_t(1)), ChangedInternallyDirect);
        clearModulations(enable);
    }
    source.readFromMessage(message.source(), 0);
    ParameterBase::setValueFromFloat(thresholdParameter, message.threshold_signed_percent());
    if (noteOnIsChild)
        ParameterBase::setValueFromBool(triggerAtNoteOn, message.trigger_at_note_on());
}

} // namespace Calypter
