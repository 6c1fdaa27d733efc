/*
 * Builds the simulator's object tree, derives paths from the parent links and announces each
 * node's end.
 */
#include "SimulatorObject.h"

namespace Calypter
{
namespace Testing
{
namespace
{
std::atomic<int64_t> nextId{2};
}

SimulatorObject::SimulatorObject(Tree& owner, std::string objectName) : tree(owner), name(std::move(objectName))
{
    setId(nextId++);
}

SimulatorObject::~SimulatorObject()
{
    // Called here because virtual calls from the base destructor would no longer reach this
    // class's overrides; the children still exist at this point.
    notifyDeleted();
}

SimulatorObject* SimulatorObject::add(const std::string& childName)
{
    children.push_back(std::make_unique<SimulatorObject>(tree, childName));
    children.back()->setParent(this);
    return children.back().get();
}

std::string SimulatorObject::getFullPath() const
{
    if (getParent() == nullptr)
        return "|";
    const std::string parentPath = getParent()->getFullPath();
    // The root adds no second separator: "A" below it gives "|A", and "B" below that "|A|B".
    return (parentPath == "|" ? parentPath : parentPath + "|") + name;
}

Object* SimulatorObject::getChild(int index) const
{
    return index >= 0 && index < getNumChildren() ? children[static_cast<size_t>(index)].get() : nullptr;
}

} // namespace Testing
} // namespace Calypter
