/*
 * Checks and displays modulation target ids. Validation and text conversion both reduce the value
 * with objectIdOf and look the object up under the object map lock; validation then climbs from
 * the object's scope towards the outermost context, while the text depends on the object's own
 * scope.
 */
#include "Parameter/ModulationTargetParameterDescriptor.h"

#include "Context/CurrentObjectMap.h"
#include "Object/ServerObject.h"
#include "Parameter/Modulation/ModulationContext.h"

namespace Calypter
{
namespace
{
int64_t objectIdOf(const ParameterValue& value)
{
    return value.isInt64() ? value.toInt64() : 0;
}
} // namespace

ModulationTargetParameterDescriptor::ModulationTargetParameterDescriptor(const char* descriptorName,
                                                                         ModulationContext* owner)
    : ServerParameterDescriptor(descriptorName), context(owner)
{
}

bool ModulationTargetParameterDescriptor::isValidValue(const ParameterValue& value) const
{
    // The registry's mutex keeps the object alive while it is asked.
    const auto lock = acquireObjectMapLock();
    ServerObject* object = ServerObject::findObjectById(objectIdOf(value));
    if (object == nullptr || !object->getParameterDescriptor()->canModulate())
        return false;
    // The climb starts at the object and goes up, so a target in a child context of this one
    // matches at the second step, while a target in a parent context never meets it. With a null
    // context the loop ends without a match.
    for (const ModulationContext* scope = object->getModulationScope(); scope != nullptr;
         scope = scope->getParentContext())
        if (scope == context)
            return true;
    return false;
}

std::string ModulationTargetParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    // Held until the path is built, because the object is still used after the lookup.
    const auto lock = acquireObjectMapLock();
    ServerObject* object = ServerObject::findObjectById(objectIdOf(value));
    if (object == nullptr)
        return std::string();
    const ModulationContext* scope = object->getModulationScope();
    return object->getDisplayPath(scope != nullptr ? scope->getRootObject() : nullptr);
}

ParameterValue ModulationTargetParameterDescriptor::convertTextToValue(const std::string&) const
{
    return ParameterValue(int64_t(0));
}

Object* ModulationTargetParameterDescriptor::getAssociatedRootObject() const
{
    return context != nullptr ? context->getRootObject() : nullptr;
}

bool ModulationTargetParameterDescriptor::isAssociatedLeafObject(Object* object) const
{
    // Scope is not checked here, only by isValidValue; no lock is taken, so the caller must keep
    // the object alive.
    return object != nullptr && object->getParameterDescriptor()->canModulate();
}

} // namespace Calypter
