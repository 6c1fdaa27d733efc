/*
 * Forwards object queries to whichever object the stored id names at that moment. Each query goes
 * through getAliasedObject, which looks the id up afresh and caches nothing, so a changed id or a
 * deleted object takes effect at the next call.
 */
#include "Parameter/ObjectAlias.h"

#include <stdexcept>

namespace Calypter
{

ObjectAlias::ObjectAlias(const std::string& name, long long initial) : ObjectIdParameter(name, initial)
{
}

ServerObject* ObjectAlias::getAliasedObject() const
{
    const int64_t id = getObjectId();
    // Id 0 means no object and skips the lookup.
    ServerObject* object = id != 0 ? findObjectById(id) : nullptr;
    // An alias of itself would recurse in every query.
    return object != this ? object : nullptr;
}

int ObjectAlias::getNumChildren() const
{
    const ServerObject* object = getAliasedObject();
    return object != nullptr ? object->getNumChildren() : 0;
}

Object* ObjectAlias::getChild(int index) const
{
    const ServerObject* object = getAliasedObject();
    return object != nullptr ? object->getChild(index) : nullptr;
}

Object* ObjectAlias::getChildAt(int index) const
{
    const ServerObject* object = getAliasedObject();
    if (object == nullptr)
        throw std::out_of_range("ObjectAlias::getChildAt: no aliased object");
    return object->getChildAt(index);
}

Object* ObjectAlias::resolveReference()
{
    ServerObject* object = getAliasedObject();
    if (object == nullptr)
        return nullptr;
    // The extra reference belongs to the caller, who must release it; getAliasedObject itself adds
    // none.
    object->retain();
    return object;
}

Poco::UUID ObjectAlias::getUuid() const
{
    const ServerObject* object = getAliasedObject();
    return object != nullptr ? object->getUuid() : Poco::UUID::null();
}

const int32_t* ObjectAlias::getDatabaseTypes() const
{
    const ServerObject* object = getAliasedObject();
    // Without an object the alias falls back to the types of a plain id parameter instead of null.
    return object != nullptr ? object->getDatabaseTypes() : ObjectIdParameter::getDatabaseTypes();
}

} // namespace Calypter
