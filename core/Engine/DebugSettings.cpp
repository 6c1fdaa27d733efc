#include "Engine/DebugSettings.h"

#include "Object/ProgressItem.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"

namespace Calypter
{

DebugSettings::DebugSettings() : ServerObject("Debug Settings"), enableProgress(std::make_unique<BoolParameter>())
{
    addParameter(enableProgress.get(), "Enable Progress", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(1)), 1);
}

DebugSettings::~DebugSettings()
{
    removeChildren(0, getNumChildren(), false);
}

void DebugSettings::onChildValueChanged(Object* child, int changeType)
{
    if (child == enableProgress.get())
        GlobalProgressItem::setProgressEnabled(enableProgress->isOn());
    ServerObject::onChildValueChanged(child, changeType);
}

} // namespace Calypter
