#include "SubRate/Fx/EffectBase.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"

namespace Calypter
{

EffectBase::EffectBase(const std::string& name, uint32_t options) : ServerObject(name)
{
    ParameterDescriptor* descriptor = &NamedDescriptors::boolNonModulatable();
    if ((options & enableOption) != 0)
        addParameter(&enableSwitch, "Enable", descriptor, ParameterValue(int32_t(1)), 1);
    else
        enableSwitch.initialise("Effect Enable (unused)", descriptor, ParameterValue(int32_t(0)), 1);
}

EffectBase::~EffectBase()
{
    removeChildren(0, getNumChildren(), false);
}

void EffectBase::switchOff()
{
    if (enableSwitch.getParent() == this)
        enableSwitch.setValueAsync(ParameterValue(int32_t(0)), 2);
}

void EffectBase::onParameterChanged(ServerObject* child)
{
    ServerObject::onParameterChanged(child);
    if (listener == nullptr)
        return;
    if (child == &enableSwitch)
        listener->effectSwitchChanged(*this);
    else
        listener->effectEdited(*this);
}

void EffectBase::configureProcessorSlot(EffectSlotManager&, int32_t)
{
}

void EffectBase::updateSubRate(EffectSlotManager&, int32_t, bool)
{
}

void EffectBase::writeSettings(std::string& bytes) const
{
    bytes.clear();
}

bool EffectBase::readSettings(const std::string&)
{
    return true;
}

} // namespace Calypter
