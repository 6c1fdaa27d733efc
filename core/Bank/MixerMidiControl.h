#pragma once

#include "Bank/MixerMidiControl.pb.h"
#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"

namespace Calypter
{

/** "Mixer MIDI Control": whether its owner's mixer follows controllers 7
    (volume), 10 (pan) and 11 (expression). "Enable CC#7", "Enable CC#10"
    and "Enable CC#11" start at the owner's default; without the CC#10 flag
    the CC#10 switch is no child ("Enable CC10 (unused)", 0) and is neither
    stored, read nor reset. The owner stores it inside its own message.
    Threads: as ServerObject. */
class MixerMidiControl : public ServerObject
{
public:
    MixerMidiControl(const std::string& name, bool hasCc10, bool defaultValue);
    ~MixerMidiControl() override;

    bool hasCc10Switch() const { return cc10.getParent() == this; }
    bool isCc7Enabled() const { return cc7.isOn(); }
    bool isCc10Enabled() const { return cc10.isOn(); }
    bool isCc11Enabled() const { return cc11.isOn(); }
    BoolParameter& getCc7Switch() { return cc7; }
    BoolParameter& getCc10Switch() { return cc10; }
    BoolParameter& getCc11Switch() { return cc11; }

    /** enable_cc7, enable_cc10 (only as a child) and enable_cc11. */
    void writeToMessage(ZarvProtocolMessage::MixerMidiControl& message) const;
    /** Each child switch from its field; from the default (without
        modulations) when the message is the empty default or lacks it. */
    void readFromMessage(const ZarvProtocolMessage::MixerMidiControl& message);
    /** Each child switch to the default, without modulations. */
    void resetToDefaults();

private:
    void setToDefault(BoolParameter& parameter);

    const bool defaultValue;
    BoolParameter cc7;
    BoolParameter cc10;
    BoolParameter cc11;
};

} // namespace Calypter
