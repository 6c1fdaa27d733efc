#pragma once

#include "Parameter/DynamicSizeObjectGroupBase.h"

#include <string>

namespace Calypter
{

/** A dynamic group whose children are made with T's default constructor,
    named by their index, owned by the group; at most maxChildren of them (0:
    only the base's limit of index names). Owner's thread. */
template <typename T, int maxChildren>
class DynamicSizeObjectGroup : public DynamicSizeObjectGroupBase
{
public:
    explicit DynamicSizeObjectGroup(const std::string& name) : DynamicSizeObjectGroupBase(name) {}

    int getMaxNumChildren() const override { return maxChildren; }
    ServerObject* createChild(int index) override
    {
        T* child = new T();
        child->setName(getIndexName(index));
        return child;
    }
};

} // namespace Calypter
