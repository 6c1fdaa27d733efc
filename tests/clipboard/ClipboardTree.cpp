/*
 * Builds small object trees for clipboard tests: a root that supplies the context and an undo
 * manager, lists that create typed items, and items that copy their two parameters to and from a
 * message. Items and roots detach their children in their destructors, before their own members
 * are gone.
 */
#include "ClipboardTree.h"

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/StringParameterDescriptor.h"

using namespace Calypter;

namespace ClipboardTest
{
namespace
{

// Static because each item's parameter is given its address, so it has to outlast the constructor
// call that passes it.
BasicParameterDescriptor& levelDescriptor()
{
    static BasicParameterDescriptor descriptor("Clipboard Test Level", 0, 127, nullptr,
                                               ParameterDescriptor::TypeNumericInt, nullptr, true);
    return descriptor;
}

StringParameterDescriptor& nameDescriptor()
{
    static StringParameterDescriptor descriptor("Clipboard Test Name", 32);
    return descriptor;
}

} // namespace

TestItem::TestItem(const std::string& name, std::string type, const std::string& initialName, int initialLevel)
    : TypedStorableObjectBase(name), storageType(std::move(type))
{
    addParameter(&itemName, "Name", &nameDescriptor(), ParameterValue(initialName), 1);
    addParameter(&level, "Level", &levelDescriptor(), ParameterValue(static_cast<int32_t>(initialLevel)), 1);
}

TestItem::~TestItem()
{
    // The children are member parameters, so they are detached and not deleted. Members die before
    // the base destructor runs, which would otherwise still find them attached.
    removeChildren(0, getNumChildren(), false);
}

bool TestItem::readFromBuffer(const std::string& bytes)
{
    // Fails before the base class sees the bytes, so the item keeps its values.
    if (refuseReads)
        return false;
    return TypedStorableObjectBase::readFromBuffer(bytes);
}

void TestItem::writeToMessage(ZarvClipboardTest::TestItem& message) const
{
    message.set_name(itemName.getStoredValue());
    message.set_level(level.getStoredValue());
}

void TestItem::readFromMessage(const ZarvClipboardTest::TestItem& message)
{
    itemName.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
    level.setValue(ParameterValue(message.level()), ChangedInternallyDirect);
}

ItemList::ItemList(const std::string& name, std::string type, int maximum)
    : DynamicSizeObjectGroupBase(name), limit(maximum), childType(std::move(type))
{
}

ServerObject* ItemList::createChild(int index)
{
    return new TestItem(getIndexName(index), childType);
}

TreeRoot::TreeRoot(Context& owner) : ServerObject(std::string()), context(owner), isServer(true)
{
    context.setServer(this);
}

TreeRoot::TreeRoot(Context& owner, const std::string& name) : ServerObject(name), context(owner), isServer(false)
{
}

TreeRoot::~TreeRoot()
{
    // A named subtree never registered itself, so it must not clear the context's real server.
    if (isServer)
        context.setServer(nullptr);
    removeChildren(0, getNumChildren(), false);
}

} // namespace ClipboardTest
