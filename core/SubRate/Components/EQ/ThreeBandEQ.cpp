/*
 * Ties the equaliser's parameters to its claim on the mixer cost and to the record that the DSP
 * reads each block. Switching on leads to tryEnable, from restart or from the per-frame step,
 * which gets the cost at once or after a delay. Switching off clears the record's flag at the next
 * step, but an active EQ keeps its cost for some frames more. The per-frame step moves the
 * activation on before it writes the record, and it recomputes coefficients only when a modulated
 * value has changed.
 */
#include "SubRate/Components/EQ/ThreeBandEQ.h"

#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "SubRate/Components/EQ/ThreeBandEQDsp.h"

#include <cmath>

namespace Calypter
{

namespace
{

/** 10^(tenths / 200). */
float gainOfTenths(int32_t tenths)
{
    // The factor is ln(10) / 200, so 60 tenths (6 dB) give about 1.995. The result is above zero
    // for the whole gain range, as the cut formulas of the filter design need.
    return std::exp(static_cast<float>(tenths) * 0.011512927f);
}

} // namespace

// The shelf corners are fixed for the life of the object, so their warps are computed once here;
// the mid frequency is a parameter and is designed in writeBands.
ThreeBandEQ::ThreeBandEQ(const std::string& name, Context* engineContext, OwnerTrack* track, bool modulatable,
                         bool midFrequencyAsChild, float lowFrequency, float midFrequencyHz, float highFrequency,
                         float gainRange)
    : StorableServerObject(name), context(engineContext), ownerTrack(track), midFrequencyIsChild(midFrequencyAsChild),
      midFrequencyDefault(static_cast<int32_t>(std::lround(midFrequencyHz))), lowWarp(lowShelfWarp(lowFrequency)),
      highWarp(highShelfWarp(highFrequency)), gainDescriptor("3 Band EQ Gain", -gainRange, gainRange, modulatable)
{
    const ParameterValue zero(int32_t(0));
    appendChild(&meter);
    addParameter(&enable, "Enable", &NamedDescriptors::boolNonModulatable(), zero, 1);
    addParameter(&trim, "Trim",
                 modulatable ? &NamedDescriptors::eqTrimMajorRange() : &NamedDescriptors::eqTrimMajorRangeNonMod(), zero,
                 1);
    addParameter(&lowGain, "Low Gain", &gainDescriptor, zero, 1);
    ParameterDescriptor* frequency = modulatable ? &NamedDescriptors::threeBandEQMidFreq()
                                                 : &NamedDescriptors::threeBandEQMidFreqNonModulatable();
    // As a non-child, "Mid Freq" still gets its descriptor and default, because writeBands reads
    // it in both cases.
    if (midFrequencyAsChild)
        addParameter(&midFrequency, "Mid Freq", frequency, ParameterValue(midFrequencyDefault), 1);
    else
        midFrequency.initialise("Mid Freq", frequency, ParameterValue(midFrequencyDefault), 1);
    addParameter(&midGain, "Mid Gain", &gainDescriptor, zero, 1);
    addParameter(&highGain, "High Gain", &gainDescriptor, zero, 1);
    updateParameterEnablement();
}

void ThreeBandEQ::updateParameterEnablement()
{
    const bool on = enable.isOn();
    for (IntParameter* parameter : {&trim, &lowGain, &midFrequency, &midGain, &highGain})
        parameter->setEnabled(on);
}

ThreeBandEQ::~ThreeBandEQ()
{
    // The children are data members, which are destroyed before the base class destructor runs, so
    // they are detached while they still exist.
    removeChildren(0, getNumChildren(), false);
}

Context* ThreeBandEQ::getContext() const
{
    return context != nullptr ? context : ServerObject::getContext();
}

void ThreeBandEQ::writeToMessage(ZarvProtocolMessage::ThreeBandEQ& message) const
{
    ParameterBase::getBoolValueInto(enable, *message.mutable_enable());
    ParameterBase::getFloatValueInto(trim, *message.mutable_trim_db());
    ParameterBase::getFloatValueInto(lowGain, *message.mutable_low_gain_db());
    // Written even when "Mid Freq" is not a child; readFromMessage then ignores the field, so a
    // stored value cannot move a fixed mid frequency.
    ParameterBase::getFloatValueInto(midFrequency, *message.mutable_mid_frequency_hz());
    ParameterBase::getFloatValueInto(midGain, *message.mutable_mid_gain_db());
    ParameterBase::getFloatValueInto(highGain, *message.mutable_high_gain_db());
}

void ThreeBandEQ::readFromMessage(const ZarvProtocolMessage::ThreeBandEQ& message)
{
    ParameterBase::setValueFromBool(enable, message.enable());
    ParameterBase::setValueFromFloat(trim, message.trim_db());
    ParameterBase::setValueFromFloat(lowGain, message.low_gain_db());
    if (midFrequencyIsChild)
        ParameterBase::setValueFromFloat(midFrequency, message.mid_frequency_hz());
    ParameterBase::setValueFromFloat(midGain, message.mid_gain_db());
    ParameterBase::setValueFromFloat(highGain, message.high_gain_db());
}

void ThreeBandEQ::setNeutral(IntParameter& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), ChangedInternallyDirect);
    // Modulations hang below the parameter as children, so setting the value alone would leave
    // them acting on it.
    parameter.deleteChildren(0, parameter.getNumChildren(), ChangedInternallyDirect);
}

void ThreeBandEQ::resetParameters()
{
    setNeutral(enable, 0);
    setNeutral(trim, 0);
    setNeutral(lowGain, 0);
    if (midFrequencyIsChild)
        setNeutral(midFrequency, midFrequencyDefault);
    setNeutral(midGain, 0);
    setNeutral(highGain, 0);
}

void ThreeBandEQ::restart()
{
    // Set before the lock is asked for: if the lock is missed on the audio thread, the next
    // computeSubRateParams finds the EQ inactive, switched on and with an active owner, and calls
    // tryEnable itself.
    ownerActive = true;
    meter.start(true);
    if (enable.isOn())
    {
        auto lock = lockSoundTransitions(context != nullptr && context->isAudioThread());
        if (lock.owns_lock())
            tryEnable();
    }
    noteChange();
}

int32_t ThreeBandEQ::deactivate()
{
    // Cleared first, so that a per-frame step that follows does not reserve the cost again while
    // "Enable" is still on.
    ownerActive = false;
    meter.stop();
    auto lock = lockSoundTransitions(false);
    // Read before the activation is deactivated, which releases the cost that this method has to
    // report.
    const int32_t held = tracker.getHeldCost();
    activation.deactivate();
    noteChange();
    return held;
}

void ThreeBandEQ::ThreeBandEQDelayedActivation::deactivate()
{
    if (eq.context != nullptr)
        eq.tracker.releaseHeld(*eq.context);
    changeActivationState(getActivationState(), Inactive);
    // A flag left over from an earlier switch-off would make tryEnable give back the next
    // activation as soon as it is made.
    setDeactivateAfterActivation(false);
}

// The caller holds the sound-transition lock, as restart and updateActivation do. Without a
// context no cost can be requested, so the EQ stays inactive.
void ThreeBandEQ::tryEnable()
{
    if (context == nullptr)
        return;
    bool delayed = false;
    if (!tracker.requestAllocation(*context, fixedMixerCost, false, delayed))
    {
        if (ownerTrack != nullptr)
            ownerTrack->switchOffForInsufficientEqCost();
        else
            enable.setValueAsync(ParameterValue(int32_t(0)), ChangedInternallyDirect);
        return;
    }
    activation.setFrameCounter(context->getBlockCounterSource());
    if (delayed)
    {
        // A delayed grant is only a reservation: requested in frame 100 it falls due in frame 102,
        // and isReadyToActivate commits it.
        activation.setDueFrame(static_cast<int32_t>(activation.getCurrentFrame() + 2));
        activation.changeActivationState(activation.getActivationState(), DelayedActivationBase::ActivationPending);
        return;
    }
    activation.changeActivationState(activation.getActivationState(), DelayedActivationBase::Active);
    activation.activate();
    // The state is already Active here, so a switch-off noted earlier can be carried out at once.
    if (activation.getDeactivateAfterActivation())
        activation.deactivate();
}

void ThreeBandEQ::commit()
{
    // Acts only on a reservation, so the second call, from activate after isReadyToActivate,
    // changes nothing.
    if (context != nullptr && tracker.getState() == FixedMixerCostAllocationTracker::Reserved)
        tracker.activate(*context);
}

bool ThreeBandEQ::ThreeBandEQDelayedActivation::isReadyToActivate()
{
    eq.commit();
    return eq.tracker.getState() == FixedMixerCostAllocationTracker::Committed;
}

void ThreeBandEQ::ThreeBandEQDelayedActivation::activate()
{
    eq.commit();
}

void ThreeBandEQ::onParameterChanged(ServerObject* child)
{
    ServerObject::onParameterChanged(child);
    if (child == &enable)
    {
        updateParameterEnablement();
        windDownWhenOff();
    }
    // Raised last and with release order, so a thread that reads the new count with acquire order
    // also sees the changes made above.
    noteChange();
}

void ThreeBandEQ::windDownWhenOff()
{
    const int32_t state = activation.getActivationState();
    if (enable.isOn() || state == DelayedActivationBase::Inactive)
        return;
    if (context != nullptr)
        activation.setFrameCounter(context->getBlockCounterSource());
    // A pending activation is not cancelled here but marked, to be undone once it has completed.
    if (state == DelayedActivationBase::ActivationPending)
        activation.setDeactivateAfterActivation(true);
    else if (state == DelayedActivationBase::Active)
    {
        // Switched off in frame 1000, the cost falls due for release in frame 1019. Until then it
        // stays held while the DSP, which sees the cleared record flag, fades back to its input.
        activation.setDueFrame(static_cast<int32_t>(activation.getCurrentFrame() + 19));
        activation.changeActivationState(DelayedActivationBase::Active, DelayedActivationBase::DeactivationPending);
    }
}

void ThreeBandEQ::computeSubRateParams(ThreeBandEQSubRateParams& record, const ThreeBandEQDsp* dsp,
                                       const ModulationSourceData* modulation)
{
    const int32_t state = activation.getActivationState();
    // Only these states need the lock. An EQ that is settled, on or off, skips it, and a step that
    // misses the lock finds the same condition again in the next frame.
    const bool due = state == DelayedActivationBase::ActivationPending
                     || state == DelayedActivationBase::DeactivationPending
                     || (state == DelayedActivationBase::Inactive && enable.isOn() && ownerActive);
    if (due)
        updateActivation();
    if (dsp != nullptr)
        takePeaks(*dsp);
    if (!activation.isActivated() || !enable.isOn())
    {
        // Only the flag is cleared. The DSP still filters with the record's other fields while it
        // fades out, so they must keep the last bands.
        record.enabled = 0;
        return;
    }
    writeBands(record, modulation);
}

void ThreeBandEQ::updateActivation()
{
    auto lock = lockSoundTransitions(true);
    if (lock.owns_lock())
    {
        activation.update();
        // Tested after update, so an EQ switched on again during its wind-down requests its cost
        // anew as soon as the state is back at Inactive.
        if (activation.getActivationState() == DelayedActivationBase::Inactive && enable.isOn() && ownerActive)
            tryEnable();
    }
}

void ThreeBandEQ::writeBands(ThreeBandEQSubRateParams& record, const ModulationSourceData* modulation)
{
    const std::array<int32_t, 5> values = {
        trim.getModulatedIntValue(modulation), lowGain.getModulatedIntValue(modulation),
        midGain.getModulatedIntValue(modulation), highGain.getModulatedIntValue(modulation),
        midFrequency.getModulatedIntValue(modulation)};
    // The gains and biquads follow only values that changed.
    if (!bandsValid || values != bandValues)
    {
        const int32_t trimTenths = values[0];
        // At -85 dB and below the trim is exact silence; -849 tenths would still give about
        // 0.000057.
        bands.trimGain = trimTenths <= -850 ? 0.0f : gainOfTenths(trimTenths);
        bands.lowGain = gainOfTenths(values[1]);
        bands.midGain = gainOfTenths(values[2]);
        bands.highGain = gainOfTenths(values[3]);
        bands.midFrequency = static_cast<float>(values[4]);
        bands.low = lowShelfCoefficients(lowWarp, bands.lowGain);
        // The tangent and cosine depend on the frequency alone, so a moving gain reuses them. Q is
        // fixed at 1.
        if (!midCacheValid || bands.midFrequency != midFrequencyCache)
        {
            midFrequencyCache = bands.midFrequency;
            midDesignCache = peakingDesignParameters(bands.midFrequency, 1.0f);
            midCacheValid = true;
        }
        bands.mid = peakingCoefficients(midDesignCache, bands.midGain);
        bands.high = highShelfCoefficients(highWarp, bands.highGain);
        bands.enabled = 1;
        bandValues = values;
        bandsValid = true;
    }
    // Copied in every frame, even when nothing was recomputed, because this also sets the enabled
    // flag again after an off period cleared it.
    record = bands;
}

} // namespace Calypter
