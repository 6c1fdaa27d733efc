#pragma once

#include "Object/ServerObject.h"

#include <string>

namespace Calypter
{

/** A server object whose children are created, deleted and rearranged at run
    time and are named by their index ("0", "1", ... "2999", then ">2999").
    It owns its children and deletes them when it is destroyed. */
class DynamicSizeObjectGroupBase : public ServerObject
{
public:
    static constexpr int numIndexNames = 3000;

    explicit DynamicSizeObjectGroupBase(const std::string& name);
    ~DynamicSizeObjectGroupBase() override;

    /** The name of the child at index. */
    static std::string getIndexName(int index);

    bool hasDynamicChildren() const override;
    bool canCreateChild() const override;
    std::string getChildStorageTypeName() const override;
    ParameterValue getValue() const override;
    bool isValueEditable() const override;
    void onChildrenInserted(int index, int count) override;
    void onChildrenRemoved(int index, int count) override;
    void onChildrenRearranged(const std::vector<int>& newOrder) override;
    void setValueFromVariant(const ParameterValue& value) override;
    /** Resizes to the other's child count, then copies child by name. */
    void copyFrom(const Object* other) override;
    int createChildrenAt(int index, int count) override;

    /** How many of count children can be created: limited by getMaxNumChildren,
        or to numIndexNames children in all when that is 0. */
    virtual int getNumCreatableChildren(int count) const;
    /** 0: no maximum of the group's own (numIndexNames applies). */
    virtual int getMaxNumChildren() const;
    /** A new child for the index; the group owns it once inserted. */
    virtual ServerObject* createChild(int index) = 0;

protected:
    /** Gives every child from index on the name of its index. */
    void renameChildrenFrom(int index);
    /** The rule of getNumCreatableChildren for a given maximum. */
    int creatableWithin(int maximum, int count) const;
};

} // namespace Calypter
