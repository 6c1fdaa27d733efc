/*
 * Resolves modulation source ids to sources and owns the descriptors that belong to one context. A
 * built-in id is answered by the process-wide set alone; other ids are tried in the starting
 * context and then in its parents, so an inner source hides an outer one with the same id. The
 * descriptors are tied to this context in the constructor, are moved along when the parent
 * changes, and are destroyed before the context's other members.
 */
#include "Parameter/Modulation/ModulationContext.h"

#include "Object/ServerObject.h"
#include "Parameter/FilteredModulationSourceParameterDescriptor.h"
#include "Parameter/Modulation/BuiltInModulationSources.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/ModulationSourceParameterDescriptor.h"
#include "Parameter/ModulationTargetParameterDescriptor.h"

#include <stdexcept>

namespace Calypter
{

ModulationContext::ModulationContext(Context* engineContext, ModulationContext* parentContext,
                                     const char* sourceDescriptorName, const char* targetDescriptorName)
    : context(engineContext), parent(parentContext), matrix(std::make_unique<ModulationMatrix>()),
      sourceDescriptor(std::make_unique<ModulationSourceParameterDescriptor>(sourceDescriptorName)),
      targetDescriptor(std::make_unique<ModulationTargetParameterDescriptor>(targetDescriptorName, this))
{
    for (auto& filtered : filteredDescriptors)
        filtered = std::make_unique<FilteredModulationSourceParameterDescriptor>();
    sourceDescriptor->setModulationContext(this);
    // The array index doubles as the category number, which getFilteredSourceDescriptor relies on.
    for (int32_t category = 0; category < numFilteredDescriptors; ++category)
        filteredDescriptors[static_cast<size_t>(category)]->setModulationContext(sourceDescriptorName, this,
                                                                                 category);
}

ModulationContext::~ModulationContext()
{
    // The descriptors were given a pointer to this context, so they go while its members are still
    // alive.
    for (auto& filtered : filteredDescriptors)
        filtered.reset();
    targetDescriptor.reset();
    sourceDescriptor.reset();
}

Context* ModulationContext::getContext() const
{
    return context;
}

bool ModulationContext::isVoiceContext() const
{
    return false;
}

int32_t ModulationContext::getMaxSourceId() const
{
    return defaultMaxSourceId;
}

// The base context has no sources of its own; a derived context overrides this to take part in the
// look-ups.
ModulationSource* ModulationContext::findLocalSource(int32_t) const
{
    return nullptr;
}

FilteredModulationSourceParameterDescriptor& ModulationContext::getFilteredSourceDescriptor(int32_t category) const
{
    // Checked before the cast, as a negative category would become a huge index.
    if (category < 0 || category >= numFilteredDescriptors)
        throw std::out_of_range("modulation source category");
    return *filteredDescriptors[static_cast<size_t>(category)];
}

void ModulationContext::setParentContext(ModulationContext* newParent)
{
    ModulationContext* const oldParent = parent.load();
    if (oldParent == newParent)
        return;
    // The lambda holds copies of both pointers, so it stays valid if the owner runs it after this
    // function has returned.
    auto store = [this, newParent] { parent.store(newParent); };
    if (ServerObject* owner = getOwnerObject())
        owner->runOrQueueEdit(store);
    else
        store();
    // Both parents are passed explicitly, since a queued store may not have changed the parent
    // member yet.
    sourceDescriptor->moveListener(oldParent, newParent);
    for (auto& filtered : filteredDescriptors)
        filtered->moveListener(oldParent, newParent);
}

void ModulationContext::refreshSourceDescriptors()
{
    sourceDescriptor->notifyChanged();
    for (auto& filtered : filteredDescriptors)
        filtered->notifyChanged();
}

void ModulationContext::clearModulationMatrix()
{
    matrix->removeAllRows();
}

ServerObject* ModulationContext::findSourceObject(const ModulationContext* context, int32_t sourceId)
{
    const ModulationSource* source = findSourceById(context, sourceId);
    return source != nullptr ? source->getSourceObject() : nullptr;
}

ModulationSource* ModulationContext::findSourceById(const ModulationContext* context, int32_t sourceId)
{
    // A built-in id without a source, such as 5, returns null here and is not searched for in the
    // contexts.
    if (BuiltInModulationSources::isBuiltInId(sourceId))
    {
        const BuiltInModulationSources* builtIn = BuiltInModulationSources::getInstance();
        return builtIn != nullptr ? builtIn->find(sourceId) : nullptr;
    }
    for (const ModulationContext* scope = context; scope != nullptr; scope = scope->getParentContext())
        if (ModulationSource* source = scope->findLocalSource(sourceId))
            return source;
    return nullptr;
}

// Follows the same order as findSourceById but never creates the built-in sources, so it suits the
// engine's threads; until they exist, every built-in id gives null.
ModulationSource* ModulationContext::findExistingSourceById(const ModulationContext* context, int32_t sourceId)
{
    if (BuiltInModulationSources::isBuiltInId(sourceId))
    {
        const BuiltInModulationSources* builtIn = BuiltInModulationSources::getIfExists();
        return builtIn != nullptr ? builtIn->find(sourceId) : nullptr;
    }
    for (const ModulationContext* scope = context; scope != nullptr; scope = scope->getParentContext())
        if (ModulationSource* source = scope->findLocalSource(sourceId))
            return source;
    return nullptr;
}

// Id 0 gives null here, whereas findSourceById passes it on to the built-in set, where it stands
// for "Off".
ModulationSource* ModulationContext::findModulationSource(int32_t sourceId) const
{
    return sourceId != 0 ? findSourceById(this, sourceId) : nullptr;
}

// Returns the innermost context that provides the id. Built-in ids get no special treatment, so
// they give null unless a context claims the id itself.
const ModulationContext* ModulationContext::findSourceContext(int32_t sourceId) const
{
    for (const ModulationContext* scope = this; scope != nullptr; scope = scope->getParentContext())
        if (scope->findLocalSource(sourceId) != nullptr)
            return scope;
    return nullptr;
}

} // namespace Calypter
