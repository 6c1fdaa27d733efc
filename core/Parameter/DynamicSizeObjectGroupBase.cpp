/*
 * Manages a run-time list of children whose names follow their positions. createChildrenAt cuts a
 * request down to the room left, has the subclass build each child through createChild and inserts
 * the batch in one call; the insert, remove and rearrange callbacks rename the children whose
 * index may have moved. The group has no value of its own, so getValue yields a default one and
 * setValueFromVariant ignores its argument.
 */
#include "Parameter/DynamicSizeObjectGroupBase.h"

#include <algorithm>
#include <memory>

namespace Calypter
{

DynamicSizeObjectGroupBase::DynamicSizeObjectGroupBase(const std::string& name) : ServerObject(name)
{
}

DynamicSizeObjectGroupBase::~DynamicSizeObjectGroupBase()
{
    deleteChildren(0, getNumChildren(), ChangedInternallyDirect);
}

std::string DynamicSizeObjectGroupBase::getIndexName(int index)
{
    if (index >= numIndexNames)
        return ">2999";
    return std::to_string(std::max(index, 0));
}

bool DynamicSizeObjectGroupBase::hasDynamicChildren() const
{
    return true;
}

bool DynamicSizeObjectGroupBase::canCreateChild() const
{
    return getNumCreatableChildren(1) > 0;
}

std::string DynamicSizeObjectGroupBase::getChildStorageTypeName() const
{
    return std::string();
}

ParameterValue DynamicSizeObjectGroupBase::getValue() const
{
    return ParameterValue();
}

bool DynamicSizeObjectGroupBase::isValueEditable() const
{
    return true;
}

void DynamicSizeObjectGroupBase::renameChildrenFrom(int index)
{
    const int count = getNumChildren();
    for (int i = std::max(index, 0); i < count; ++i)
        if (Object* child = getChild(i))
            child->rename(getIndexName(i));
}

void DynamicSizeObjectGroupBase::onChildrenInserted(int index, int count)
{
    // Renaming starts behind the new children: inserting 2 at index 3 moves the old child 3 to 5,
    // and its name becomes "5".
    renameChildrenFrom(index + count);
}

void DynamicSizeObjectGroupBase::onChildrenRemoved(int index, int)
{
    renameChildrenFrom(index);
}

void DynamicSizeObjectGroupBase::onChildrenRearranged(const std::vector<int>&)
{
    renameChildrenFrom(0);
}

void DynamicSizeObjectGroupBase::setValueFromVariant(const ParameterValue&)
{
}

void DynamicSizeObjectGroupBase::copyFrom(const Object* other)
{
    if (other == nullptr)
        return;
    // The child counts have to match first, because the copy pairs children by name and the names
    // are indices.
    resize(other->getNumChildren());
    ServerObject::copyFrom(other);
}

int DynamicSizeObjectGroupBase::creatableWithin(int maximum, int count) const
{
    // Without a maximum of its own a group stops where the index names end,
    // so that no requested count can exhaust memory.
    if (maximum <= 0)
        maximum = numIndexNames;
    // With a maximum of 8 and 6 children, a count of 5 yields 2; a group already past its maximum
    // has room for 0, not a negative number.
    const int available = std::max(maximum - getNumChildren(), 0);
    return std::min(available, count);
}

int DynamicSizeObjectGroupBase::getNumCreatableChildren(int count) const
{
    return creatableWithin(getMaxNumChildren(), count);
}

int DynamicSizeObjectGroupBase::getMaxNumChildren() const
{
    return 0;
}

int DynamicSizeObjectGroupBase::createChildrenAt(int index, int count)
{
    const int creatable = getNumCreatableChildren(count);
    if (creatable <= 0)
        return 0;
    // The batch is all or nothing: if createChild returns null, the children made so far are
    // deleted on return and nothing is inserted.
    std::vector<std::unique_ptr<ServerObject>> created;
    created.reserve(static_cast<size_t>(creatable));
    for (int i = 0; i < creatable; ++i)
    {
        created.emplace_back(createChild(index + i));
        if (!created.back())
            return 0;
    }
    std::vector<ServerObject*> pointers;
    for (auto& child : created)
        pointers.push_back(child.get());
    insertChildren(pointers.data(), creatable, index);
    // The group owns the children once they are inserted, so these pointers must give them up or
    // they would be deleted twice.
    for (auto& child : created)
        child.release();
    return creatable;
}

} // namespace Calypter
