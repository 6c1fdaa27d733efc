/*
 * Keeps a copy of one or more objects of the same storage type as serialized buffers and writes
 * them into other objects. A copy builds a complete record and replaces the old content only at
 * the end, so a failed copy leaves the earlier one in place. paste() either creates children in a
 * container or overwrites the targets and goes on into their siblings. After creating a child it
 * waits for a server checkpoint before writing to it. Modulation values and routings can be added
 * to a copy of a single object and are pasted by separate calls.
 */
#include "Clipboard.h"

#include "Client.h"
#include "Object/Object.h"
#include "Undo/UndoManagerBase.h"

namespace Calypter
{
namespace
{

// The order matters: copyModulation() and pasteModulation() use index 0 for the source, 1 for the
// intensity and 2 for its modulation source.
const char* const routingChildNames[3] = {"Source", "Intensity", "Intensity Mod Source"};

/** The three routing children of a modulation, or false when one is missing. */
bool findRoutingChildren(const Object& modulation, Object* children[3])
{
    // When a child is missing, the array is filled only up to that point, so callers must not use
    // it after false.
    for (int i = 0; i < 3; ++i)
    {
        children[i] = modulation.findChildByName(routingChildNames[i]);
        if (children[i] == nullptr)
            return false;
    }
    return true;
}

/** Creates or deletes children at the end (change type 2) until there are count. */
void resizeChildren(Object& parent, int count)
{
    // With 1 child and a count of 3, two are created from index 1. With 5 children and a count of
    // 3, two are deleted from index 3. The children in front keep their places.
    const int current = parent.getNumChildren();
    if (current < count)
        parent.createChildren(current, count - current, Object::ChangedInternallyDirect);
    else if (current > count)
        parent.deleteChildren(count, current - count, Object::ChangedInternallyDirect);
}

} // namespace

Clipboard::Clipboard(Client* owner) : client(owner)
{
}

Clipboard::~Clipboard() = default;

std::string Clipboard::getTypeName() const
{
    return content ? content->storageTypeName : std::string();
}

std::string Clipboard::getDisplayName() const
{
    return content ? content->displayName : std::string();
}

int Clipboard::getNumBuffers() const
{
    return content ? static_cast<int>(content->buffers.size()) : 0;
}

// --- Copying --------------------------------------------------------------------

bool Clipboard::copy(Object* object, const std::string& context)
{
    if (object == nullptr)
        return false;
    auto record = std::make_unique<Content>();
    record->storageTypeName = object->getStorageTypeName();
    if (record->storageTypeName.empty())
        return false;
    std::string bytes;
    if (!object->writeToBuffer(bytes))
        return false;
    record->context = context;
    record->buffers.push_back(std::move(bytes));
    record->displayName = object->getName();
    // A string parameter called "Name" takes precedence over the object's own name. If it holds no
    // text, the display name becomes empty and does not fall back to the object's name.
    if (const Object* name = object->findChildByName("Name"))
    {
        if (name->getParameterDescriptor()->getType() == ParameterDescriptor::TypeString)
        {
            const ParameterValue value = name->getValue();
            const char* text = value.getTextPointer();
            record->displayName = text != nullptr ? text : "";
        }
    }
    content = std::move(record);
    return true;
}

bool Clipboard::copyObjects(const std::vector<Object*>& objects, const std::optional<std::string>& displayName,
                            const std::string& context)
{
    if (objects.empty() || objects.front() == nullptr)
        return false;
    auto record = std::make_unique<Content>();
    record->storageTypeName = objects.front()->getStorageTypeName();
    if (record->storageTypeName.empty())
        return false;
    // Without a given name, the type is made plural by adding an "s": "Program" becomes
    // "Programs".
    record->displayName = displayName ? *displayName : record->storageTypeName + "s";
    record->context = context;
    for (Object* object : objects)
    {
        std::string bytes;
        // One null, differently typed or unwritable object refuses the whole copy. Pasting relies
        // on this, as it compares a target with a single type name for all buffers.
        if (object == nullptr || object->getStorageTypeName() != record->storageTypeName
            || !object->writeToBuffer(bytes))
            return false;
        record->buffers.push_back(std::move(bytes));
    }
    content = std::move(record);
    return true;
}

// Adds modulation data to the current content, so copy() must have run first and the content must
// hold exactly one buffer. Entry i belongs to parameters[i]; a later copy starts a new record
// without modulation.
bool Clipboard::copyModulation(const std::vector<Object*>& parameters)
{
    if (!content || content->buffers.size() != 1)
        return false;
    content->modulation.resize(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const Object* parameter = parameters[i];
        if (parameter == nullptr)
            return false;
        ModulationData& data = content->modulation[i];
        data.value = parameter->getValue();
        data.routings.clear();
        const int count = parameter->getNumChildren();
        for (int j = 0; j < count; ++j)
        {
            const Object* modulation = parameter->getChild(j);
            Object* children[3];
            if (modulation == nullptr || !findRoutingChildren(*modulation, children))
                return false;
            data.routings.push_back({children[0]->getValue(), children[1]->getValue(), children[2]->getValue()});
        }
    }
    return true;
}

// Matches parameters to the copied ones by position alone, so the caller must pass as many as were
// copied and in the same order. It opens no undo transaction itself.
bool Clipboard::pasteModulation(const std::vector<Object*>& parameters)
{
    if (!content || content->buffers.size() != 1 || content->modulation.size() != parameters.size())
        return false;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        Object* parameter = parameters[i];
        if (parameter == nullptr)
            return false;
        const ModulationData& data = content->modulation[i];
        parameter->setValue(data.value, Object::ChangedInternallyDirect);
        // The number of modulations is adjusted first, so that the loop below finds a child for
        // every copied routing and no surplus ones remain.
        resizeChildren(*parameter, static_cast<int>(data.routings.size()));
        for (size_t j = 0; j < data.routings.size(); ++j)
        {
            Object* modulation = parameter->getChild(static_cast<int>(j));
            Object* children[3];
            if (modulation == nullptr || !findRoutingChildren(*modulation, children))
                return false;
            const Routing& routing = data.routings[j];
            children[0]->setValue(routing.source, Object::ChangedInternallyDirect);
            children[1]->setValue(routing.intensity, Object::ChangedInternallyDirect);
            children[2]->setValue(routing.intensityModSource, Object::ChangedInternallyDirect);
        }
    }
    return true;
}

// --- Pasting --------------------------------------------------------------------

bool Clipboard::canPaste(Object* object, const std::string& context) const
{
    // The context must equal the one given when copying. A target of the same type can be
    // overwritten; any other must be able to create a child of the copied type. Child limits are
    // not considered here but in paste().
    if (!content || object == nullptr || context != content->context)
        return false;
    if (object->getStorageTypeName() == content->storageTypeName)
        return true;
    return object->canCreateType(content->storageTypeName) && object->canCreateChild();
}

// Does nothing when no transaction is wanted or the object has no undo manager, and the paste then
// goes on without one. The default name reads like "Paste Program 'Piano' to 'Slot 1'".
void Clipboard::beginTransaction(Object& first, bool withTransaction, const std::optional<std::string>& name)
{
    if (!withTransaction)
        return;
    UndoManagerBase* undoManager = first.getUndoManager();
    if (undoManager == nullptr)
        return;
    undoManager->beginNewTransaction(name ? *name
                                          : "Paste " + content->storageTypeName + " '" + content->displayName
                                                + "' to '" + first.getName() + "'");
}

// The child count before the call is the index of the new child: with 4 children, the new one is
// at index 4. Returns null when nothing was created.
Object* Clipboard::createChildAtEnd(Object& parent)
{
    const int index = parent.getNumChildren();
    if (parent.createChildren(index, 1, Object::ChangedByUserAction) <= 0)
        return nullptr;
    return parent.getChild(index);
}

// Lets the notifications caused by creating a child be handled before it is written to. The result
// is not used, so after a timeout the paste goes on.
void Clipboard::waitForServer()
{
    if (client != nullptr)
        client->checkpoint(checkpointTimeoutMs);
}

bool Clipboard::writeBuffer(Object& object, const std::string& buffer)
{
    if (object.getStorageTypeName() != content->storageTypeName)
        return false;
    return object.readFromBufferWithUndo(buffer);
}

// A single target of another type is taken as a container for new children; in every other case
// the targets are overwritten. A childLimit of 0 or less means no limit.
bool Clipboard::paste(const std::vector<Object*>& targets, bool withTransaction,
                      const std::optional<std::string>& transactionName, int childLimit)
{
    if (targets.empty() || targets.front() == nullptr || !content)
        return false;
    Object& first = *targets.front();

    if (targets.size() == 1 && first.getStorageTypeName() != content->storageTypeName)
    {
        if (!first.canCreateType(content->storageTypeName))
            return false;
        // A container already at or over its limit takes nothing.
        if (childLimit > 0 && first.getNumChildren() >= childLimit)
            return false;
        beginTransaction(first, withTransaction, transactionName);
        return pasteIntoContainer(first, childLimit);
    }

    const size_t numBuffers = content->buffers.size();
    // More buffers than targets means that siblings may have to be created, so the parent is
    // checked before anything changes.
    if (numBuffers > targets.size())
    {
        Object* parent = first.getParent();
        if (parent == nullptr || !parent->canCreateType(content->storageTypeName))
            return false;
    }
    // Begun only after the checks, so a refused paste leaves no empty transaction behind.
    beginTransaction(first, withTransaction, transactionName);
    return pasteOverwriting(targets, childLimit);
}

bool Clipboard::pasteIntoContainer(Object& container, int childLimit)
{
    const int numBuffers = static_cast<int>(content->buffers.size());
    int count = numBuffers;
    // Only as many buffers are used as there is room for: with a limit of 8, 6 children and 5
    // buffers, the first 2 are pasted and the call still succeeds. paste() has already refused a
    // full container, so count is at least 1 for content with buffers.
    if (childLimit > 0 && container.getNumChildren() + numBuffers > childLimit)
        count = childLimit - container.getNumChildren();
    for (int i = 0; i < count; ++i)
    {
        Object* child = createChildAtEnd(container);
        if (child == nullptr)
            return false;
        waitForServer();
        if (!child->readFromBufferWithUndo(content->buffers[static_cast<size_t>(i)]))
            return false;
    }
    return true;
}

bool Clipboard::pasteOverwriting(const std::vector<Object*>& targets, int childLimit)
{
    const size_t numBuffers = content->buffers.size();
    size_t index = 0;
    size_t pasted = 0;
    for (Object* target : targets)
    {
        // A skipped target uses up no buffer; the next matching one gets it.
        if (target == nullptr || target->getStorageTypeName() != content->storageTypeName)
            continue;
        if (!target->readFromBufferWithUndo(content->buffers[index]))
            return false;
        ++pasted;
        // Starts over when the buffers run out: 2 buffers on 5 targets are written in the order 0,
        // 1, 0, 1, 0. Until every buffer has been used once, index equals pasted, so the loop
        // further down can continue from it.
        index = index + 1 == numBuffers ? 0 : index + 1;
    }
    if (pasted >= numBuffers)
        return true;

    // The remaining buffers go to the siblings after the last target,
    // creating children at the end when the siblings run out.
    Object* parent = targets.front()->getParent();
    if (parent == nullptr)
        return true;
    const Object* last = targets.back();
    const Object* lastParent = last != nullptr ? last->getParent() : nullptr;
    int sibling = (lastParent != nullptr ? lastParent->indexOfChild(last) : -1) + 1;
    // Read once before creating anything. If the last target is at index 3 of 5 children and 3
    // buffers remain, the first goes to the sibling at 4 and the other two to new children at 5
    // and 6.
    const int existing = parent->getNumChildren();
    int total = existing;
    for (size_t i = index; i < numBuffers; ++i)
    {
        if (childLimit > 0 && total >= childLimit)
            break;
        Object* child = nullptr;
        if (sibling < existing)
        {
            child = parent->getChild(sibling);
        }
        else
        {
            child = createChildAtEnd(*parent);
            ++total;
        }
        if (child == nullptr)
            break;
        waitForServer();
        // A sibling of another type is never written with this content.
        if (!writeBuffer(*child, content->buffers[i]))
            return false;
        ++sibling;
    }
    return true;
}

} // namespace Calypter
