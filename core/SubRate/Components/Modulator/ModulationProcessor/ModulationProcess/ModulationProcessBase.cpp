/*
 * Supplies what the process kinds share: a serial number, pass-through defaults for processing,
 * and helpers for source selectors and parameters. A derived constructor registers its selectors
 * with addSourceSelector, and its processing later reads them with readSource.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBaseSubRateParams.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessStateMemory.h"

#include <atomic>

namespace Calypter
{

namespace
{
// Atomic so that processes made on different threads still get different numbers; relaxed order is
// enough because only uniqueness matters, not the order of other memory.
std::atomic<uint32_t> nextSerial{1};
} // namespace

ModulationProcessBase::ModulationProcessBase()
    : ServerObject(std::string()), serial(nextSerial.fetch_add(1, std::memory_order_relaxed))
{
}

ModulationProcessBase::~ModulationProcessBase() = default;

ModulationProcessBaseSubRateParams* ModulationProcessBase::createSubRateParams(
    ModulationProcessStateMemory& memory) const
{
    return memory.construct<ModulationProcessBaseSubRateParams>();
}

void ModulationProcessBase::resetLanes(const FourFloats&, const ModulationSourceData*,
                                       ModulationProcessBaseSubRateParams&, const FourInts&)
{
}

FourFloats ModulationProcessBase::process(const FourFloats& input, const ModulationSourceData*,
                                          ModulationProcessBaseSubRateParams&, const FourInts&)
{
    return input;
}

bool ModulationProcessBase::usesVoiceSources() const
{
    return false;
}

bool ModulationProcessBase::isVoiceSourceId(int32_t sourceId)
{
    return (sourceId >= 312 && sourceId <= 316) || (sourceId >= 714 && sourceId <= 969);
}

FourFloats ModulationProcessBase::readSource(const ModulationSourceSelector& selector, const ModulationSourceData* data)
{
    // Processing holds the selector as const, while asking for a resolve changes it, hence the
    // cast.
    auto& resolving = const_cast<ModulationSourceSelector&>(selector);
    if (selector.getCachedSource() == nullptr)
        resolving.requestResolve();
    const ModulationSource* source = selector.findSource();
    // Without a source all four lanes read 0, so callers need no null check of their own.
    return source != nullptr ? source->getValue(data, selector.getOutputIndex()) : FourFloats{};
}

void ModulationProcessBase::addSourceSelector(ModulationSourceSelector& selector, const std::string& name,
                                              ServerObject* scopeObject)
{
    // The selector becomes a child before the scope is looked up, so it exists as a setting, and
    // can be stored, even with no modulation context; only the context's descriptor and the matrix
    // row are then left out.
    addParameter(&selector, name, &ModulationSourceSelector::getDefaultDescriptor(), ParameterValue(int32_t(0)), 1);
    ModulationContext* scope = scopeObject != nullptr ? scopeObject->getModulationScope() : nullptr;
    if (scope == nullptr)
        return;
    selector.initDescriptor(name, scope, -1);
    scope->getModulationMatrix().addSourceRow(selector, scope);
}

void ModulationProcessBase::resetParameter(ServerObject& parameter, int32_t value)
{
    // Modulations hang below the parameter as children; they go first so that the plain value is
    // all that remains.
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), ChangedInternallyDirect);
    parameter.setValue(ParameterValue(value), ChangedInternallyDirect);
}

} // namespace Calypter
