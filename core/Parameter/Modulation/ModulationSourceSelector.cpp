/*
 * Keeps a source id as the parameter value and, beside it, an atomic pointer to the source that
 * the id resolved to. setValueFromVariant stores the id and calls resolveSource, which leaves the
 * old source's list, looks the id up and registers with the new source. Readers use the pointer,
 * and findSource falls back to a lookup while it is null. For sources made later, requestResolve
 * posts one job that fills the pointer on the edit path.
 */
#include "Parameter/Modulation/ModulationSourceSelector.h"

#include "Context/Context.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/FilteredModulationSourceParameterDescriptor.h"
#include "Parameter/Modulation/BuiltInModulationSources.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/ModulationSourceParameterDescriptor.h"

#include "SubRate/Modulation/ModulationSource.pb.h"

namespace Calypter
{

ModulationSourceSelector::ModulationSourceSelector(const std::string& name) : ParameterBaseWithValue<int>(name, 0)
{
    initialise(name, &getDefaultDescriptor(), ParameterValue(int32_t(0)), 1);
}

ModulationSourceSelector::ModulationSourceSelector(const std::string& name, ModulationContext* context,
                                                   int32_t filter)
    : ParameterBaseWithValue<int>(name, 0), boundContext(context), filterIndex(filter)
{
    // The default descriptor goes in first because bindDescriptor returns at once for a null
    // context and would leave the selector without one.
    initialise(name, &getDefaultDescriptor(), ParameterValue(int32_t(0)), 1);
    bindDescriptor(context);
}

ModulationSourceSelector::~ModulationSourceSelector()
{
    leaveCachedSource();
}

void ModulationSourceSelector::leaveCachedSource()
{
    // Only a source that keeps its selectors in a list is told: the list's
    // node proves it alive (a source going away detaches its list first),
    // while a source without one may be gone before the selector.
    ModulationSource* const source = cachedSource.exchange(nullptr, std::memory_order_acq_rel);
    if (listNode.list == nullptr)
        return;
    if (source != nullptr)
        source->removeSelector(this);
    // The base class's removeSelector does nothing, so a node that the source left in place is
    // unlinked here; otherwise the list would keep a node whose selector may be about to be
    // destroyed.
    if (listNode.list != nullptr)
        listNode.list->remove(this);
}

void ModulationSourceSelector::initDescriptor(const std::string& name, ModulationContext* context, int32_t filter)
{
    setName(name);
    boundContext = context;
    filterIndex = filter;
    bindDescriptor(context);
    // The new context may map the same id to a different source, so the old pointer can't be kept.
    resolveSource();
}

void ModulationSourceSelector::bindDescriptor(ModulationContext* context)
{
    if (context == nullptr)
        return;
    ParameterDescriptor* descriptor = nullptr;
    // A filter index outside the range, such as -1, selects the unfiltered descriptor.
    if (filterIndex >= 0 && filterIndex < ModulationContext::numFilteredDescriptors)
        descriptor = &context->getFilteredSourceDescriptor(filterIndex);
    else
        descriptor = &context->getSourceDescriptor();
    notifyValueDescriptorReassigned(descriptor);
}

ModulationContext* ModulationSourceSelector::getResolveContext() const
{
    if (boundContext != nullptr)
        return boundContext;
    return const_cast<ModulationSourceSelector*>(this)->getModulationScope();
}

void ModulationSourceSelector::resolveSource()
{
    // The old source is left while its pointer is still known; storing the new pointer first would
    // lose it.
    leaveCachedSource();
    const int32_t sourceId = getSourceId();
    ModulationSource* resolved = nullptr;
    if (sourceId == 0)
    {
        // Id 0 caches a real "Off" source, so getCachedSource can be non-null where findSource
        // answers null for the same id.
        const BuiltInModulationSources* builtIn = BuiltInModulationSources::getInstance();
        resolved = builtIn != nullptr ? builtIn->find(0) : nullptr;
    }
    else
        resolved = ModulationContext::findSourceById(getResolveContext(), sourceId);
    // The release store pairs with the acquire load in getCachedSource: a thread that sees the
    // pointer also sees what this thread wrote before storing it.
    cachedSource.store(resolved, std::memory_order_release);
    if (resolved != nullptr)
        resolved->addSelector(this);
}

void ModulationSourceSelector::forgetSource()
{
    // The list node is left alone, as detachAll has already unlinked it by the time it calls this.
    cachedSource.store(nullptr, std::memory_order_release);
}

void ModulationSourceSelector::requestResolve()
{
    if (getCachedSource() != nullptr)
        return;
    const int32_t sourceId = getSourceId();
    // An id that still finds nothing posts no job, so repeated calls don't fill the queue with
    // work that can't succeed yet.
    if (sourceId == 0 || ModulationContext::findExistingSourceById(getResolveContext(), sourceId) == nullptr)
        return;
    // The exchange lets one of several racing threads post: the first reads 0 and goes on, the
    // others read 1 and leave.
    if (resolvePending.exchange(1, std::memory_order_acq_rel) != 0)
        return;
    EditTransactionFifoSet* fifos = getEditResources().editTransactionFifoSet;
    // The job is skipped when the selector is gone by the time it runs.
    const bool posted = fifos != nullptr && fifos->post(this, [this] {
        // The selector may have been resolved between posting and running; a filled cache is then
        // kept.
        if (getCachedSource() == nullptr)
            resolveSource();
        // Cleared last, so that a call made during the resolve doesn't queue a second job.
        resolvePending.store(0, std::memory_order_release);
    });
    // No job will run to clear the flag, and with it still set later calls would return without
    // posting.
    if (!posted)
        resolvePending.store(0, std::memory_order_release);
}

ParameterDescriptor& ModulationSourceSelector::getDefaultDescriptor()
{
    // The static pointer is initialised once, and its object isn't deleted here, so it stays
    // usable for selectors destroyed late in program exit.
    static BasicParameterDescriptor* const descriptor =
        new BasicParameterDescriptor("Modulation Source", 0, ModulationContext::defaultMaxSourceId, nullptr,
                                     ParameterDescriptor::TypeNumericInt,
                                     &ModulationSourceParameterDescriptor::StorageConverter::getSharedInstance(),
                                     false, false);
    return *descriptor;
}

ModulationSource* ModulationSourceSelector::findSource() const
{
    const int32_t sourceId = getSourceId();
    if (sourceId == 0)
        return nullptr;
    if (ModulationSource* cached = getCachedSource())
        return cached;
    return ModulationContext::findExistingSourceById(getResolveContext(), sourceId);
}

void ModulationSourceSelector::setValueFromVariant(const ParameterValue& value)
{
    // The id must be stored first, because resolveSource reads it back through getSourceId.
    storeValue(value.isInt() ? value.toInt() : 0);
    resolveSource();
}

void ModulationSourceSelector::writeToMessage(ZarvProtocolMessage::ModulationSource& message) const
{
    const int32_t sourceId = getSourceId();
    // Taking the output off the id lets the four ids of a source share one stored type: id 323 has
    // output (323 - 318) mod 4 = 1 and is converted as 322.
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
    // Only a source of four outputs (ids from 318) takes an output index; one
    // outside 0..3 names no output, so the selection reads as "Off".
    int32_t output = 0;
    if (base >= firstMultiOutputId)
    {
        // An index of 0 counts as unset and yields to the legacy one: with base 322, a message
        // index of 2 gives id 324, while 0 with a legacy index of 3 gives 325.
        output = message.output_index() != 0 ? message.output_index() : legacyOutputIndex;
        if (output < 0 || output >= outputsPerSource)
        {
            setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
            return;
        }
    }
    // Added in 64 bits because a large base plus the output could overflow 32; an id out of range
    // is dropped and the selection stays as it was.
    const int64_t sourceId = static_cast<int64_t>(base) + output;
    if (sourceId < INT32_MIN || sourceId > INT32_MAX)
        return;
    const ParameterValue id(static_cast<int32_t>(sourceId));
    // A source read later than its selectors (a modulator further on in the
    // same stored object) does not resolve yet: the id is kept all the same,
    // and resolves once the source exists.
    if (!getParameterDescriptor()->isValidValue(id) && getSourceId() != sourceId)
        applyValue(id, ChangedInternallyDirect);
    else
        setValue(id, ChangedInternallyDirect);
}

} // namespace Calypter
