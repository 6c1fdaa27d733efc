#include "Parameter/Modulation/ModulationSourceSelector.h"

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/ModulationSourceParameterDescriptor.h"

#include "SubRate/Modulation/ModulationSource.pb.h"

namespace Calypter
{

ModulationSourceSelector::ModulationSourceSelector(const std::string& name) : ParameterBaseWithValue<int>(name, 0)
{
    initialise(name, &getDefaultDescriptor(), ParameterValue(int32_t(0)), 1);
}

ParameterDescriptor& ModulationSourceSelector::getDefaultDescriptor()
{
    static BasicParameterDescriptor* const descriptor =
        new BasicParameterDescriptor("Modulation Source", 0, ModulationContext::defaultMaxSourceId, nullptr,
                                     ParameterDescriptor::TypeNumericInt,
                                     &ModulationSourceParameterDescriptor::StorageConverter::getSharedInstance(),
                                     false, false);
    return *descriptor;
}

int32_t ModulationSourceSelector::outputIndexOf(int32_t sourceId)
{
    return sourceId >= firstMultiOutputId ? (sourceId - firstMultiOutputId) % outputsPerSource : 0;
}

ModulationSource* ModulationSourceSelector::findSource() const
{
    const int32_t sourceId = getSourceId();
    if (sourceId == 0)
        return nullptr;
    ModulationContext* scope = const_cast<ModulationSourceSelector*>(this)->getModulationScope();
    return scope != nullptr ? scope->findModulationSource(sourceId) : nullptr;
}

void ModulationSourceSelector::setValueFromVariant(const ParameterValue& value)
{
    storeValue(value.isInt() ? value.toInt() : 0);
}

void ModulationSourceSelector::writeToMessage(ZarvProtocolMessage::ModulationSource& message) const
{
    const int32_t sourceId = getSourceId();
    const int32_t output = outputIndexOf(sourceId);
    const ParameterValue stored =
        getParameterDescriptor()->convertValueToStorage(ParameterValue(static_cast<int32_t>(sourceId - output)));
    message.set_type(ParameterDescriptor::intOf(stored));
    message.set_output_index(output);
}

void ModulationSourceSelector::readFromMessage(const ZarvProtocolMessage::ModulationSource& message,
                                               int32_t legacyOutputIndex)
{
    const int32_t base = ParameterDescriptor::intOf(
        getParameterDescriptor()->convertValueFromStorage(ParameterValue(static_cast<int32_t>(message.type()))));
    // A type without a source is "Off", whatever output it names.
    const int32_t output = base == 0 ? 0 : message.output_index() != 0 ? message.output_index() : legacyOutputIndex;
    const int64_t sourceId = static_cast<int64_t>(base) + output;
    if (sourceId < INT32_MIN || sourceId > INT32_MAX)
        return;
    setValue(ParameterValue(static_cast<int32_t>(sourceId)), ChangedInternallyDirect);
}

} // namespace Calypter
