/*
 * Resolves source ids by walking from one scope outwards through its parents; the virtual defaults
 * describe a scope that is no voice and provides no sources itself.
 */
#include "Modulation/ModulationContext.h"

#include "Modulation/ModulationMatrix.h"

namespace Calypter
{

ModulationContext::ModulationContext(Context* engineContext, ModulationContext* parentContext)
    : context(engineContext), parent(parentContext), matrix(std::make_unique<ModulationMatrix>())
{
}

// Defined here because the unique_ptr needs the complete ModulationMatrix type to delete it.
ModulationContext::~ModulationContext() = default;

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

ModulationSource* ModulationContext::findLocalSource(int32_t) const
{
    return nullptr;
}

ModulationSource* ModulationContext::findModulationSource(int32_t sourceId) const
{
    if (sourceId == 0)
        return nullptr;
    // The nearest scope wins: if this context and its parent both provide id 5, the parent is not
    // asked.
    for (const ModulationContext* scope = this; scope != nullptr; scope = scope->parent)
        if (ModulationSource* source = scope->findLocalSource(sourceId))
            return source;
    return nullptr;
}

} // namespace Calypter
