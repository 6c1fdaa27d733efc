/*
 * Holds three on/off switches that share one default and copies them to and from the protocol
 * message. The constructor decides whether the CC#10 switch becomes a child, and writing, reading
 * and resetting later ask for that parentage instead of a separate flag.
 */
#include "Bank/MixerMidiControl.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"

namespace Calypter
{

MixerMidiControl::MixerMidiControl(const std::string& name, bool hasCc10, bool defaultOn)
    : ServerObject(name), defaultValue(defaultOn)
{
    ParameterDescriptor* descriptor = &NamedDescriptors::boolNonModulatable();
    const ParameterValue initial(int32_t(defaultOn ? 1 : 0));
    addParameter(&cc7, "Enable CC#7", descriptor, initial, 1);
    // Without the flag cc10 is initialised but not added, so hasCc10Switch() is false while the
    // switch still has a descriptor and the value 0.
    if (hasCc10)
        addParameter(&cc10, "Enable CC#10", descriptor, initial, 1);
    else
        cc10.initialise("Enable CC10 (unused)", descriptor, ParameterValue(int32_t(0)), 1);
    addParameter(&cc11, "Enable CC#11", descriptor, initial, 1);
}

MixerMidiControl::~MixerMidiControl()
{
    // The switches are data members, so they leave the child list before their own destructors
    // run.
    removeChildren(0, getNumChildren(), false);
}

void MixerMidiControl::writeToMessage(ZarvProtocolMessage::MixerMidiControl& message) const
{
    ParameterBase::getBoolValueInto(cc7, *message.mutable_enable_cc7());
    if (hasCc10Switch())
        ParameterBase::getBoolValueInto(cc10, *message.mutable_enable_cc10());
    ParameterBase::getBoolValueInto(cc11, *message.mutable_enable_cc11());
}

void MixerMidiControl::readFromMessage(const ZarvProtocolMessage::MixerMidiControl& message)
{
    // Compares addresses, not contents: protobuf returns the shared default instance for an unset
    // submessage, so an owner's absent field is recognised here.
    const bool empty = &message == &ZarvProtocolMessage::MixerMidiControl::default_instance();
    const auto read = [&](BoolParameter& parameter, bool present, const ZarvProtocolMessage::BoolParameter& stored) {
        if (!empty && present)
            ParameterBase::setValueFromBool(parameter, stored);
        else
            setToDefault(parameter);
    };
    read(cc7, message.has_enable_cc7(), message.enable_cc7());
    if (hasCc10Switch())
        read(cc10, message.has_enable_cc10(), message.enable_cc10());
    read(cc11, message.has_enable_cc11(), message.enable_cc11());
}

void MixerMidiControl::resetToDefaults()
{
    setToDefault(cc7);
    if (hasCc10Switch())
        setToDefault(cc10);
    setToDefault(cc11);
}

void MixerMidiControl::setToDefault(BoolParameter& parameter)
{
    parameter.setValue(ParameterValue(int32_t(defaultValue ? 1 : 0)), ChangedInternallyDirect);
    // Setting the value alone would leave the modulations, which are the parameter's children.
    parameter.deleteChildren(0, parameter.getNumChildren(), ChangedInternallyDirect);
}

} // namespace Calypter
