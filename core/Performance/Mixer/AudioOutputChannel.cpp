/*
 * Runs an output's channel strip: effects and EQ, then volume, then more effects. Activation puts
 * the strip's record in a neutral state, and each computeBlock then refreshes its effect slots, EQ
 * and level. While both racks are idle, the slots come from a saved copy and the rack steps are
 * skipped; a changed slot count or a different EQ state brings the full step back. The level is
 * worked out in every block, whichever path the racks take.
 */
#include "Performance/Mixer/AudioOutputChannel.h"

#include "Parameter/Descriptors/ModulatedLinearGain.h"
#include "Parameter/ParameterBase.h"
#include "Performance/Effects/DynamicInsertEffect.h"
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Performance/Shared/PerformanceServices.h"

namespace Calypter
{

namespace
{

/** The factor of a volume controller's value: 0.5 at 64, 1 at 127, 0 at 0. */
float controllerFactor(int value)
{
    // Two straight lines meet at 64. Below, each step adds 1/128, so 32 gives 0.25; above, each
    // step adds 1/126, so 65 gives about 0.508. A single slope of 1/128 would stop at about 0.992
    // for 127 instead of reaching 1.
    return value > 64 ? static_cast<float>(value - 127) * 0.007936508f + 1.0f : static_cast<float>(value) * 0.0078125f;
}

} // namespace

// --- Racks ----------------------------------------------------------------------------------

AudioOutputChannel::AudioOutputEffectRack::AudioOutputEffectRack(Context* engineContext, const std::string& name)
    : TypedStorableObjectBase(name), context(engineContext), insertEffects(engineContext, InsertEffectContainerInfo::outputRack)
{
}

AudioOutputChannel::AudioOutputEffectRack::~AudioOutputEffectRack()
{
    // The insert effect group is a member, so it has to leave the child list before it is
    // destroyed.
    removeChildren(0, getNumChildren(), false);
}

Context* AudioOutputChannel::AudioOutputEffectRack::getContext() const
{
    return context != nullptr ? context : ServerObject::getContext();
}

void AudioOutputChannel::AudioOutputEffectRack::attach(PerformanceServices* performance)
{
    insertEffects.setOwner(performance);
    // The parent test lets attach run again with another performance without adding the group
    // twice.
    if (insertEffects.getParent() != this)
        appendChild(&insertEffects);
}

void AudioOutputChannel::AudioOutputEffectRack::writeToMessage(ZarvProtocolMessage::TrackEffectRack& message) const
{
    for (int i = 0; i < insertEffects.getNumChildren(); ++i)
        if (const DynamicInsertEffect* effect = insertEffects.getEffect(i))
            effect->writeToMessage(*message.add_effect());
}

void AudioOutputChannel::AudioOutputEffectRack::readFromMessage(const ZarvProtocolMessage::TrackEffectRack& message)
{
    // Resizing comes first so that there are effects to read into. The loop checks both counts,
    // because the group may not have taken the full size asked for; stored effects beyond it are
    // dropped.
    insertEffects.resize(message.effect_size());
    for (int i = 0; i < insertEffects.getNumChildren() && i < message.effect_size(); ++i)
        if (DynamicInsertEffect* effect = insertEffects.getEffect(i))
            effect->readFromMessage(message.effect(i));
}

void AudioOutputChannel::AudioOutputEffectRack::resetParameters()
{
    insertEffects.deleteChildren(0, insertEffects.getNumChildren(), ChangedInternallyDirect);
}

AudioOutputChannel::PreFaderEffectRack::PreFaderEffectRack(Context* engineContext)
    : AudioOutputEffectRack(engineContext, "Pre-Fader Effects"), eq(engineContext, nullptr)
{
    // With a shared counter, an EQ change shows up in the pre-fader count that computeBlock
    // compares. Otherwise the saved idle state would go on being used after the EQ was switched
    // on.
    eq.setChangeCounter(insertEffects.getSlotChangeCounter());
}

AudioOutputChannel::PreFaderEffectRack::~PreFaderEffectRack()
{
    // The base destructor clears the list too, but it runs after the EQ member is gone, so the EQ
    // has to be taken out here.
    removeChildren(0, getNumChildren(), false);
}

void AudioOutputChannel::PreFaderEffectRack::attach(PerformanceServices* performance)
{
    AudioOutputEffectRack::attach(performance);
    // Added after the base call, so the EQ comes behind the insert effects in the child list.
    if (eq.getParent() != this)
        appendChild(&eq);
}

void AudioOutputChannel::PreFaderEffectRack::writeToMessage(ZarvProtocolMessage::TrackEffectRack& message) const
{
    AudioOutputEffectRack::writeToMessage(message);
    eq.writeToMessage(*message.mutable_eq());
}

void AudioOutputChannel::PreFaderEffectRack::readFromMessage(const ZarvProtocolMessage::TrackEffectRack& message)
{
    AudioOutputEffectRack::readFromMessage(message);
    eq.readFromMessage(message.eq());
}

void AudioOutputChannel::PreFaderEffectRack::resetParameters()
{
    AudioOutputEffectRack::resetParameters();
    eq.resetParameters();
}

// --- Channel --------------------------------------------------------------------------------

AudioOutputChannel::AudioOutputChannel(PerformanceServices& performance, const AudioBus* bus)
    : TypedStorableObjectBase(performance, bus), preFader(performance.getContext()),
      postFader(performance.getContext()), mixerMidiControl("Mixer MIDI Control", false, false)
{
    appendChild(&mixerMidiControl);
    preFader.attach(&performance);
    appendChild(&preFader);
    addParameter(&volume, "Volume", &NamedDescriptors::volume(), ParameterValue(int32_t(0)), 1);
    postFader.attach(&performance);
    appendChild(&postFader);
}

AudioOutputChannel::~AudioOutputChannel()
{
    // This also takes out the parameters added by the base class. The racks, volume and MIDI
    // control are destroyed before the base destructor runs, so its own call would come too late
    // for them.
    removeChildren(0, getNumChildren(), false);
}

void AudioOutputChannel::resetParameters()
{
    AudioBusChannel::resetParameters();
    setDirect(volume, 0);
    preFader.resetParameters();
    postFader.resetParameters();
    mixerMidiControl.resetToDefaults();
}

void AudioOutputChannel::writeToMessage(Message& message) const
{
    message.set_target_port_name(getName());
    ParameterBase::getBoolValueInto(useGlobalMidiChannel, *message.mutable_use_global_midi_channel());
    message.set_midi_channel(midiChannel.getStoredValue());
    ParameterBase::getFloatValueInto(volume, *message.mutable_volume_db());
    preFader.writeToMessage(*message.mutable_pre_fader_effect_rack());
    postFader.writeToMessage(*message.mutable_post_fader_effect_rack());
    mixerMidiControl.writeToMessage(*message.mutable_mixer_midi_control());
}

void AudioOutputChannel::readFromMessage(const Message& message)
{
    // A message without the flag means the switch is on, so presence is tested rather than reading
    // a plain default.
    if (message.has_use_global_midi_channel())
        ParameterBase::setValueFromBool(useGlobalMidiChannel, message.use_global_midi_channel());
    else
        setDirect(useGlobalMidiChannel, 1);
    midiChannel.setValue(ParameterValue(message.midi_channel()), ChangedInternallyDirect);
    ParameterBase::setValueFromFloat(volume, message.volume_db());
    preFader.readFromMessage(message.pre_fader_effect_rack());
    postFader.readFromMessage(message.post_fader_effect_rack());
    mixerMidiControl.readFromMessage(message.mixer_midi_control());
}

void AudioOutputChannel::activate(ChannelStripAudioRateParams& record, int32_t slot)
{
    record.preFader = EffectRackParams{};
    // The strip is silent until the first computeBlock writes a level.
    record.level = 0.0f;
    record.postFaderSlots.fill(DynamicInsertEffect::noSlot);
    loadDefaultChannelValues();
    preFader.getInsertEffects().activate(slot);
    preFader.getEQ().restart();
    postFader.getInsertEffects().activate(slot);
}

void AudioOutputChannel::deactivate(ChannelStripAudioRateParams& record)
{
    preFader.getInsertEffects().deactivate();
    // The groups no longer fill the record once stopped, so their slots are cleared by hand;
    // otherwise the old slot numbers would stay in it.
    record.preFader.slotIndices.fill(DynamicInsertEffect::noSlot);
    preFader.getEQ().deactivate();
    postFader.getInsertEffects().deactivate();
    record.postFaderSlots.fill(DynamicInsertEffect::noSlot);
}

void AudioOutputChannel::computeBlock(ChannelStripAudioRateParams& record, const ThreeBandEQDsp* eqDsp)
{
    // Read before the slots and the EQ: a change made after this read counts again.
    const uint32_t preChanges = preFader.getInsertEffects().getSlotChanges();
    const uint32_t postChanges = postFader.getInsertEffects().getSlotChanges();
    // A negative limit means nothing has been saved. Otherwise both counts and the EQ state
    // pointer must match those of the step that saved the slots.
    if (settled.limit >= 0 && preChanges == settled.preChanges && postChanges == settled.postChanges
        && eqDsp == settled.eqDsp)
    {
        const int limit = settled.limit;
        // With all slots in use the arrays are copied whole. With a smaller limit only the first
        // entries are written, and the rest of the record keeps its contents.
        if (limit == InsertEffectGroup::maxSlots)
        {
            record.preFader.slotIndices = settled.pre;
            record.postFaderSlots = settled.post;
        }
        else
            for (int i = 0; i < limit; ++i)
            {
                record.preFader.slotIndices[static_cast<size_t>(i)] = settled.pre[static_cast<size_t>(i)];
                record.postFaderSlots[static_cast<size_t>(i)] = settled.post[static_cast<size_t>(i)];
            }
        record.preFader.eqParams.enabled = 0;
        // The meters are still served although the EQ is off.
        if (eqDsp != nullptr)
            preFader.getEQ().takePeaks(*eqDsp);
    }
    else
        computeRacksUnsettled(record, eqDsp, preChanges, postChanges);
    // The second record is the per-block copy, so a controller that arrives after the refresh
    // counts from the next block.
    const ChannelValues& values = getChannelValues(1);
    // Unmodulated, the gain follows "Volume" only when it changed.
    float gain;
    if (volume.getModulationSum(&values)[0] == 0.0f)
    {
        const int32_t tenths = volume.getStoredValue();
        // The cached value starts at the lowest int32, so the first unmodulated block computes the
        // gain. Modulated blocks leave the cache alone, and it still fits its volume when
        // modulation ends.
        if (tenths != volumeTenths)
        {
            volumeGain = linearGainOfTenths(tenths);
            volumeTenths = tenths;
        }
        gain = volumeGain;
    }
    else
        gain = getModulatedLinearGainSingle(volume, &values);
    if (mixerMidiControl.isCc7Enabled())
    {
        // The factor is squared for a steeper curve: 127 leaves the gain as it is, 64 gives 0.5 *
        // 0.5 = 0.25, and 0 silences the output.
        const float m = controllerFactor(values.getController(7).value);
        gain *= m * m;
    }
    if (mixerMidiControl.isCc11Enabled())
    {
        // Both controllers multiply into the same gain, so with both at 64 a quarter of a quarter
        // remains, 0.0625.
        const float m = controllerFactor(values.getController(11).value);
        gain *= m * m;
    }
    record.level = gain;
}

void AudioOutputChannel::computeRacksUnsettled(ChannelStripAudioRateParams& record, const ThreeBandEQDsp* eqDsp,
                                               uint32_t preChanges, uint32_t postChanges)
{
    // Cleared first, so the early return below leaves the racks unsettled and the next block runs
    // the full step again.
    settled.limit = -1;
    const int limit = InsertEffectGroup::getSlotLimit();
    preFader.computeBlock(record.preFader.slotIndices);
    preFader.getEQ().computeSubRateParams(record.preFader.eqParams, eqDsp);
    postFader.computeBlock(record.postFaderSlots);
    // One busy slot or an EQ that has not settled off is enough to keep the full step running. The
    // idle tests use the counts read before the step.
    if (!preFader.getInsertEffects().isIdleAt(preChanges, limit)
        || !postFader.getInsertEffects().isIdleAt(postChanges, limit) || !preFader.getEQ().isSettledOff())
        return;
    for (int i = 0; i < limit; ++i)
    {
        settled.pre[static_cast<size_t>(i)] = record.preFader.slotIndices[static_cast<size_t>(i)];
        settled.post[static_cast<size_t>(i)] = record.postFaderSlots[static_cast<size_t>(i)];
    }
    settled.eqDsp = eqDsp;
    // Saving the counts from before the step means that a change made during it differs from them
    // in the next block and is picked up there.
    settled.preChanges = preChanges;
    settled.postChanges = postChanges;
    settled.limit = limit;
}

} // namespace Calypter
