#include "SubRate/Fx/EffectBase.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"

namespace Calypter
{

EffectBase::EffectBase(const std::string& name, uint32_t options) : ServerObject(name)
{
    ParameterDescriptor* descriptor = &NamedDescriptors::boolNonModulatable();
    if ((options & enableOption) != 0)
        addParameter(&enable, "Enable", descriptor, ParameterValue(int32_t(1)), 1);
    else
        enable.initialise("Effect Enable (unused)", descriptor, ParameterValue(int32_t(0)), 1);
}

EffectBase::~EffectBase()
{
    removeChildren(0, getNumChildren(), false);
}

void EffectBase::switchOff()
{
    if (enable.getParent() == this)
        enable.setValueAsync(ParameterValue(int32_t(0)), 2);
}

} // namespace Calypter
