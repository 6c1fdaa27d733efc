#pragma once

#include "Object/Object.h"
#include "Parameter/IntParameter.h"
#include "Undo/ChangeBroadcaster.h"

#include <string>

namespace Calypter
{

class MidiDeviceType;
class ParameterDescriptor;

/** An int parameter whose value picks a device of a device type's list
    (its index, -1 "None"). It stands for a device by name: when the type's
    list changes it follows the remembered name to its new index, shows -1
    while the device is absent and picks it again when it comes back under
    that name. Storage holds the name (through the device descriptor).

    Selection runs on the thread that owns the object and serialises list
    changes; derived classes open the device in selectDevice. */
class MidiDeviceSelectorBase : public IntParameter, public ChangeListener, public ObjectListener
{
public:
    /** descriptor is one of type's two device descriptors. */
    MidiDeviceSelectorBase(const std::string& name, MidiDeviceType& type, ParameterDescriptor& descriptor);
    /** Stops following the type; derived classes let go of their device first. */
    ~MidiDeviceSelectorBase() override;

    MidiDeviceType& getDeviceType() const { return type; }
    /** The name of the device the selector stands for ("None" for -1;
        empty at first). */
    const std::string& getRememberedName() const { return rememberedName; }

    /** The type's lists changed: follows the remembered name. */
    void changeCallback(ChangeBroadcaster* source) override;
    /** The selector's own value changed: remembers its text and selects
        that device (none below 0). */
    void objectValueChanged(Object* object, int changeType) override;

protected:
    /** Opens and uses the device of that name (null: none). */
    virtual void selectDevice(const std::string* name) = 0;

private:
    MidiDeviceType& type;
    std::string rememberedName;
};

} // namespace Calypter
