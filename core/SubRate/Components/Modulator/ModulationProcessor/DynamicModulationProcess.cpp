/*
 * Keeps the process of one modulation step in line with the step's type and moves both to and from
 * a message. A change of the type reaches onParameterChanged, which swaps the process inside
 * runEdit, with createObjectForType choosing the class. Writing lets the process fill its own
 * one-of case; reading turns that case back into the type before the process reads its settings.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/DynamicModulationProcess.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOff.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"

namespace Calypter
{

DynamicModulationProcess::DynamicModulationProcess(int32_t divider, const std::string& name)
    : TypedStorableObjectBase(name), rateDivider(divider)
{
    addParameter(&bypass, "Bypass", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    initialise(&NamedDescriptors::modulationProcessType(), ModulationProcessTypeOff);
}

DynamicModulationProcess::~DynamicModulationProcess()
{
    // "Bypass" is a member: it leaves before the typed part goes.
    const int index = indexOfChild(&bypass);
    // A negative index means that bypass is not among the children, so there is nothing to detach.
    if (index >= 0)
        removeChildren(index, 1, false);
}

ModulationProcessBase* DynamicModulationProcess::createObjectForType(ModulationProcessType type)
{
    switch (type)
    {
        case ModulationProcessTypeGate: return new ModulationProcessGate(this);
        case ModulationProcessTypeOffset: return new ModulationProcessOffset();
        case ModulationProcessTypeScale: return new ModulationProcessScale(this);
        case ModulationProcessTypeShape: return new ModulationProcessShape();
        // Takes the divider because the length of its ticks depends on it: the same time in
        // seconds is fewer ticks at a higher divider.
        case ModulationProcessTypeSmooth: return new ModulationProcessSmooth(rateDivider);
        case ModulationProcessTypeSum: return new ModulationProcessSum(this);
        case ModulationProcessTypeQuantize: return new ModulationProcessQuantize();
        // Off and any value without a case end here, so the result is never null.
        default: return new ModulationProcessOff();
    }
}

void DynamicModulationProcess::onParameterChanged(ServerObject* child)
{
    if (child != &typeParameter)
    {
        TypedStorableObjectBase::onParameterChanged(child);
        return;
    }
    runEdit([this] {
        const ModulationProcessBase* current = getProcess();
        // Setting the type to the one already in place keeps the process and its settings; Gate
        // over Gate does nothing, Gate over Off replaces. The null test covers the time before the
        // first process exists.
        if (current == nullptr || current->getProcessType() != getObjectType())
            setObjectType(getObjectType());
    });
}

void DynamicModulationProcess::writeToMessage(Message& message) const
{
    ParameterBase::getBoolValueInto(bypass, *message.mutable_bypass());
    if (const ModulationProcessBase* process = getProcess())
        process->writeToMessage(message);
    else
        message.mutable_off();
}

void DynamicModulationProcess::readFromMessage(const Message& message)
{
    // The number of the one-of case is used directly as the stored type, so the two numberings
    // must stay equal.
    typeParameter.setValueFromStorage(ParameterValue(static_cast<int32_t>(message.modulation_process_type_case())));
    ParameterBase::setValueFromBool(bypass, message.bypass());
    // Fetched only now, since the type set above may have replaced the process and an earlier
    // pointer could be stale.
    if (ModulationProcessBase* process = getProcess())
        process->readFromMessage(message);
}

} // namespace Calypter
