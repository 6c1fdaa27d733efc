#pragma once

#include "Parameter/ObjectIdParameter.h"

namespace Calypter
{

/** An object-id parameter that stands for the object with its id: its
    children, reference and UUID are that object's. With no live object of
    that id it answers no children, a null reference and a null UUID. Its own
    value stays the id. Edit side, under the engine context's lock. */
class ObjectAlias : public ObjectIdParameter
{
public:
    explicit ObjectAlias(const std::string& name = std::string(), long long initial = 0);

    /** The live object with the alias's id, or null. */
    ServerObject* getAliasedObject() const;

    int getNumChildren() const override;
    Object* getChild(int index) const override;
    /** @throws std::out_of_range for an index outside the object's children
        (and always without an object). */
    Object* getChildAt(int index) const override;
    /** The aliased object, retained; null without one. */
    Object* resolveReference() override;
    Poco::UUID getUuid() const override;
    const int32_t* getDatabaseTypes() const override;
};

} // namespace Calypter
