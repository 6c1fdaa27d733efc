/*
 * Keeps the voice variation percentages of a patch as child parameters and carries them to and
 * from a protobuf message. Reading goes by the presence of fields: a missing master is taken from
 * an older field and doubled, while missing pitch, amp and LFO amounts become 100 without
 * modulations. Writing fills only the current fields, so data that was upgraded once is not
 * doubled again after it has been saved and reloaded.
 */
#include "Bank/VoiceVariationSettings.h"

#include "Bank/ProgramDescriptorInstances.h"
#include "Parameter/Modulation/ModulationBase.h"
#include "Parameter/NamedDescriptors.h"

namespace Calypter
{

VoiceVariationSettings::VoiceVariationSettings(const std::string& name) : ServerObject(name)
{
    // The helper only wraps the integer and does not scale it: 100 stays 100, not 1.0.
    auto percent = [](int32_t value) { return ParameterValue(value); };
    addParameter(&master, "Master", &NamedDescriptors::voiceVariationMaster(), percent(100), 1);
    addParameter(&pitch, "Pitch", &NamedDescriptors::percentUnsigned(), percent(100), 1);
    addParameter(&oscillator, "Oscillator", &NamedDescriptors::percentUnsigned(), percent(100), 1);
    addParameter(&filter, "Filter", &NamedDescriptors::percentUnsigned(), percent(100), 1);
    addParameter(&amp, "Amp", &NamedDescriptors::percentUnsigned(), percent(100), 1);
    addParameter(&envelope, "Envelope", &NamedDescriptors::percentUnsigned(), percent(100), 1);
    // A new object starts at 10, but data without an LFO field reads as 100 through resetToFull.
    // Changing one of the two does not change the other.
    addParameter(&lfo, "LFO", &NamedDescriptors::percentUnsigned(), percent(10), 1);
    addParameter(&portamento, "Portamento", &NamedDescriptors::percentUnsigned(), percent(100), 1);
}

VoiceVariationSettings::~VoiceVariationSettings()
{
    // The children are data members, so they must be out of the child list before they are
    // destroyed and the base class destructor runs.
    removeChildren(0, getNumChildren(), false);
}

void VoiceVariationSettings::writeToMessage(Message& message) const
{
    // The mutable accessors mark their fields as present, which is what readFromMessage tests to
    // tell current data from older data.
    ParameterBase::getFloatValueInto(master, *message.mutable_master_percent());
    ParameterBase::getFloatValueInto(pitch, *message.mutable_pitch_percent());
    ParameterBase::getFloatValueInto(oscillator, *message.mutable_oscillator_percent());
    ParameterBase::getFloatValueInto(filter, *message.mutable_filter_percent());
    ParameterBase::getFloatValueInto(amp, *message.mutable_amp_percent());
    ParameterBase::getFloatValueInto(envelope, *message.mutable_envelope_percent());
    ParameterBase::getFloatValueInto(lfo, *message.mutable_lfo_percent());
    ParameterBase::getFloatValueInto(portamento, *message.mutable_portamento_percent());
}

void VoiceVariationSettings::resetToFull(IntParameter& parameter)
{
    parameter.setValue(ParameterValue(int32_t(100)), ChangedInternallyDirect);
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), ChangedInternallyDirect);
}

void VoiceVariationSettings::readOlderMaster(const Message& message)
{
    // This loads the older value and its modulations first, because the steps below double what is
    // then in the parameter.
    ParameterBase::setValueFromFloat(master, message.original_master_percent());
    const ParameterValue value = master.getValue();
    // An older 50 becomes 100, and 100 becomes 200, the top of the present range. A value that is
    // not an integer counts as 0.
    master.setValue(ParameterValue(int32_t((value.isInt() ? value.toInt() : 0) * 2)), ChangedInternallyDirect);
    const int count = master.getNumChildren();
    for (int i = 0; i < count; ++i)
    {
        // Children that are not modulations are passed over.
        auto* modulation = dynamic_cast<ModulationBase*>(master.getChild(i));
        if (modulation == nullptr)
            continue;
        IntParameter& intensity = modulation->getIntensityParameter();
        const ParameterValue old = intensity.getValue();
        // The intensity keeps its type, so 15 becomes 30 and 12.5f becomes 25.0f. Scaling it along
        // with the master keeps their proportion: 50 with intensity 20 turns into 100 with 40.
        if (old.isInt())
            intensity.setValue(ParameterValue(int32_t(old.toInt() * 2)), ChangedInternallyDirect);
        else if (old.isFloat())
            intensity.setValue(ParameterValue(old.toFloat() * 2.0f), ChangedInternallyDirect);
    }
}

void VoiceVariationSettings::readFromMessage(const Message& message)
{
    const bool old = &message == &Message::default_instance();
    if (old || !message.has_master_percent())
        readOlderMaster(message);
    else
        ParameterBase::setValueFromFloat(master, message.master_percent());
    // Presence decides, not the value: a stored pitch of 0 stays 0, and only an absent one becomes
    // 100.
    if (old || !message.has_pitch_percent())
        resetToFull(pitch);
    else
        ParameterBase::setValueFromFloat(pitch, message.pitch_percent());
    // These amounts have no presence test; if absent, they are read from the default message that
    // the accessor returns.
    ParameterBase::setValueFromFloat(oscillator, message.oscillator_percent());
    ParameterBase::setValueFromFloat(filter, message.filter_percent());
    if (old || !message.has_amp_percent())
        resetToFull(amp);
    else
        ParameterBase::setValueFromFloat(amp, message.amp_percent());
    ParameterBase::setValueFromFloat(envelope, message.envelope_percent());
    if (old || !message.has_lfo_percent())
        resetToFull(lfo);
    else
        ParameterBase::setValueFromFloat(lfo, message.lfo_percent());
    ParameterBase::setValueFromFloat(portamento, message.portamento_percent());
}

} // namespace Calypter
