/*
 * Implements the node of the object tree: its children, its value, and the way edits to both reach
 * a running engine. Questions such as the context, the undo manager or whether direct changes are
 * allowed travel up through the parents until one answers. Structural edits copy the child array,
 * change the copy, publish it through installChildArray and then notify the listeners. Value edits
 * go through setValue, which chooses between an undoable action, a glide in the parameter smoother
 * and a direct store. Whatever must not be changed directly is run on the engine side through the
 * synchronous edit queue.
 */
#include "Object/ServerObject.h"

#include "Context/Context.h"
#include "Context/CurrentObjectMap.h"
#include "Object/ChildCreateAction.h"
#include "Object/ChildDeleteAction.h"
#include "Object/DefaultsManager.h"
#include "Object/DummyParameterDescriptor.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ParameterSmoother.h"
#include "Object/ReadFromBufferAction.h"
#include "Object/RecallDefaultSettingsAction.h"
#include "Object/SynchronousEditQueue.h"
#include "Object/ValueChangeAction.h"
#include "Undo/UndoManager.h"
#include "Utility/StorageTypeName.h"

#include <algorithm>
#include <stdexcept>

namespace Calypter
{
namespace
{

/** Notification state of objects that belong to no engine context. Never
    destroyed, so objects that outlive static destruction can still use it. */
struct FallbackNotificationContext
{
    int depth = 0;
    std::mutex mutex;
    std::set<Object*> pending;
};

FallbackNotificationContext& fallbackContext()
{
    static FallbackNotificationContext* const context = new FallbackNotificationContext;
    return *context;
}

// Created before the program's main code runs.
const bool fallbackCreated = (fallbackContext(), true);

// The shared dummy stands for "no value"; hasValue recognises it by its address.
ParameterDescriptor* nullDescriptor()
{
    return &DummyParameterDescriptor::getInstance();
}

} // namespace

ServerObject::ServerObject(const std::string& objectName) : name(objectName)
{
    (void)fallbackCreated;
    // The id comes from the registry, so later lookups and queued jobs can find the object by
    // number, not by pointer.
    if (CurrentObjectMap* registry = CurrentObjectMap::getInstance())
        setId(registry->registerObject(this));
}

// Takes the object out step by step: unregister it and wait for running jobs, lock its mutex,
// detach it from the smoother, drop the children, leave the parent, then tell the listeners. The
// context is noted before the parent link goes, since getContext looks through the parent.
ServerObject::~ServerObject()
{
    // Derived code deletes through unregisterTree; an object deleted otherwise
    // still waits here for a queued edit job that runs for it.
    if (CurrentObjectMap* registry = CurrentObjectMap::getIfExists())
    {
        // Unregistered before the wait, so that no new lookup by id can pin the object while the
        // earlier ones finish.
        registry->unregisterObject(getId());
        registry->waitUntilUnpinned(getId());
    }
    // Held to the end: the engine's parameter smoother takes it only with
    // try-lock and skips a busy object, so no thread ever waits for it.
    std::lock_guard<std::mutex> ownLock(objectMutex);
    // The object leaves its parent before the deletion is told: the context
    // (its publisher and listener lock) is the one of the tree it was in.
    if (contextWhileDeleted == nullptr)
        contextWhileDeleted = getContext();
    {
        // Stays unlocked when there is no registry. The mutex is recursive, so registry calls made
        // under it may lock it again on this thread.
        std::unique_lock<std::recursive_mutex> registryLock;
        CurrentObjectMap* registry = CurrentObjectMap::getIfExists();
        if (registry != nullptr)
            registryLock = std::unique_lock<std::recursive_mutex>(registry->getMutex());

        if (smootherSlot != nullptr)
        {
            // The smoother's pending entry must not reach this object any more. An
            // object already taken out of its tree is cleared too; only a
            // shutting-down engine, whose smoother may be gone, is left alone.
            // The entry is cleared only while it still names this object.
            ServerObject* parent = getParentServerObject();
            Context* context = parent != nullptr ? parent->getContext() : nullptr;
            if (context == nullptr || !context->isEngineShuttingDown())
            {
                ServerObject* expected = this;
                smootherSlot->compare_exchange_strong(expected, nullptr);
            }
            smootherSlot = nullptr;
        }

        if (registry != nullptr)
            registry->unregisterObject(getId());
    }

    // No longer found by id: the listeners hear of the removals and of the
    // deletion without the registry's lock, so a listener may look objects up
    // or wait for another thread that does.
    removeChildren(0, getNumChildren(), false);
    // A reader that sees the count 0 dereferences nothing, so the count is cleared before the
    // array pointer.
    publishedCount.store(0);
    publishedChildren.store(nullptr);
    std::atomic_store(&children, ChildArrayPtr());

    // An object deleted by removeChildEntries has already lost its parent and skips this; one
    // deleted directly takes itself out of the parent's list here.
    if (Object* parent = getParent())
        parent->removeChildren(parent->indexOfChild(this), 1, false);

    notifyDeleted();
}

// --- Default settings -----------------------------------------------------------

bool ServerObject::hasDefaultSettings() const
{
    DefaultsManager* defaults = DefaultsManager::instance();
    return defaults != nullptr && defaults->hasDefaults(getStorageTypeName());
}

// Writes the object's stored form to the user's defaults file for its type and then has the
// manager load that file, so both hold the same state. An unstorable object, a missing manager, an
// empty path or a failed write gives false and loads nothing.
bool ServerObject::writeAsDefaults()
{
    if (!isStorable())
        return false;
    DefaultsManager* defaults = DefaultsManager::instance();
    if (defaults == nullptr)
        return false;
    const std::string typeName = getStorageTypeName();
    const std::string path = defaults->getUserDefaultsFilePath(typeName);
    if (path.empty())
        return false;
    if (!writeStoredObjectFile(path, nullptr))
        return false;
    defaults->loadFile(typeName, path);
    return true;
}

// Reads the defaults straight into the object and records nothing. The undoable way is
// recallDefaultSettingsWithUndo, whose action calls this method.
bool ServerObject::recallDefaultSettings()
{
    if (!isStorable())
        return false;
    DefaultsManager* defaults = DefaultsManager::instance();
    std::string blob;
    if (defaults == nullptr || !defaults->getDefaults(getStorageTypeName(), blob))
        return false;
    return readStoredObjectFromString(blob, nullptr);
}

// --- Identity and paths ---------------------------------------------------------

bool ServerObject::isValid() const
{
    // By this base rule an object without a parent, such as the root of a tree or a detached
    // child, is not valid.
    return getParent() != nullptr;
}

void ServerObject::setName(const std::string& newName)
{
    name = newName;
}

std::string ServerObject::getName() const
{
    return name;
}

// Builds the path from the root down: "Volume" below "Part" below an unnamed root gives
// "|Part|Volume", because the unnamed root adds nothing, not even a separator.
std::string ServerObject::getFullPath() const
{
    if (const Object* parent = getParent())
        return parent->getFullPath() + "|" + name;
    return name.empty() ? std::string() : "|" + name;
}

std::string ServerObject::getDisplayPath(const Object* base) const
{
    // The walk goes from this object upwards and stops before base, so the steps are reversed
    // afterwards. If base is null or no ancestor, the path starts at the root.
    std::vector<DisplayPathStep> steps;
    for (const Object* object = this; object != nullptr && object != base; object = object->getParent())
    {
        std::string stepName = object->getName();
        // An unnamed object counts as the index 0.
        steps.push_back({stepName.empty() ? std::string("0") : std::move(stepName), object});
    }
    std::reverse(steps.begin(), steps.end());
    return formatDisplayPath(steps);
}

const int32_t* ServerObject::getDatabaseTypes() const
{
    return nullptr;
}

Poco::UUID ServerObject::getUuid() const
{
    return Poco::UUID::null();
}

int64_t ServerObject::writeToDatabase(int64_t, const Poco::UUID&)
{
    return 0;
}

bool ServerObject::copyFromDatabase(int64_t, int)
{
    return false;
}

// --- Children -------------------------------------------------------------------

ServerObject::ChildArrayPtr ServerObject::getChildArray() const
{
    // The returned shared pointer keeps this array alive, even when an edit replaces it in the
    // meantime; it does not keep the children alive.
    return std::atomic_load(&children);
}

int ServerObject::getNumChildren() const
{
    // The acquire pairs with the store in storeChildArray, which publishes the array before its
    // count: whoever sees the new count also sees that array or a later one.
    return publishedCount.load(std::memory_order_acquire);
}

Object* ServerObject::getChild(int index) const
{
    return visitChildren([index](const ChildArray* array) -> Object* {
        // The index is checked against the array actually read, since the published count may
        // already belong to another one.
        if (array == nullptr || index < 0 || index >= static_cast<int>(array->size()))
            return nullptr;
        return (*array)[static_cast<size_t>(index)];
    });
}

Object* ServerObject::getChildAt(int index) const
{
    Object* child = visitChildren([index](const ChildArray* array) -> Object* {
        if (array == nullptr || index < 0 || index >= static_cast<int>(array->size()))
            return nullptr;
        return (*array)[static_cast<size_t>(index)];
    });
    // A null result can also be an empty entry at a valid index; only an index outside the current
    // count throws.
    if (child == nullptr && (index < 0 || index >= getNumChildren()))
        throw std::out_of_range("ServerObject::getChildAt: index out of range");
    return child;
}

bool ServerObject::hasDynamicChildren() const
{
    return false;
}

std::string ServerObject::getChildStorageTypeName() const
{
    return std::string();
}

bool ServerObject::canCreateType(const std::string& storageTypeName) const
{
    return sameStorageTypeName(storageTypeName, getChildStorageTypeName());
}

void ServerObject::storeChildArray(ChildArrayPtr newArray)
{
    // The count follows the array. A reader that still reads the old count
    // reads as if just before this change; one that reads 0 (the fast path
    // of visitChildren) dereferences nothing, so the retire logic, which
    // guards the arrays of counted readers only, is unchanged: a counted
    // reader registers in childReaders before it loads the array, and
    // retireChildArray loads childReaders after the new array is stored
    // (both sequentially consistent), so a reader it does not see reads the
    // new array.
    const int32_t count = newArray ? static_cast<int32_t>(newArray->size()) : 0;
    publishedChildren.store(newArray.get());
    publishedCount.store(count);
    // Dropping the member's reference does not free the replaced array: installChildArray still
    // holds it until it is handed to retireChildArray.
    std::atomic_store(&children, std::move(newArray));
}

// Decides when a replaced array may be freed. Readers do not own the array they read, so while one
// is counted the old array is parked in retiredChildren; a later change that finds no reader frees
// the parked ones together.
void ServerObject::retireChildArray(ChildArrayPtr old)
{
    // Declared before the guard and so destroyed after it: the arrays are freed when the mutex is
    // already unlocked.
    std::vector<ChildArrayPtr> freed;
    {
        std::lock_guard<std::mutex> guard(retiredLock);
        // The new array is published: a reader counted from now on reads it,
        // so with none in flight no reader holds a replaced one.
        if (childReaders.load() == 0)
            freed.swap(retiredChildren);
        else if (old)
            retiredChildren.push_back(std::move(old));
    }
}

// Publishes a new child array and retires the old one. If the tree may be changed directly, the
// store happens on the calling thread and the follow-up job goes to the engine only when one is
// running. Otherwise store and follow-up run as one engine-side job, so nothing can come between
// them there.
void ServerObject::installChildArray(ChildArrayPtr newArray, const Job& afterInEngine)
{
    ChildArrayPtr old = getChildArray();
    if (canModifyDirectly())
    {
        storeChildArray(std::move(newArray));
        retireChildArray(std::move(old));
        if (afterInEngine && isInRunningEngine())
            runOnEngineSide(afterInEngine);
        return;
    }
    // The job captures locals by reference, which holds only because runOnEngineSide returns after
    // the job has run.
    runOnEngineSide([&] {
        storeChildArray(newArray);
        if (afterInEngine)
            afterInEngine();
    });
    retireChildArray(std::move(old));
}

// Inserts before index; a negative index or one at or past the end appends. With three children,
// index 1 and count 2, the new ones take positions 1 and 2 and the old child 1 moves to 3. The
// entries must not be null.
bool ServerObject::insertChildren(ServerObject* const* newChildren, int count, int index)
{
    if (newChildren == nullptr || count <= 0)
        return true;
    // The parent is set before the array is published, so a reader that finds a new child also
    // finds its way up the tree.
    for (int i = 0; i < count; ++i)
        newChildren[i]->setParent(this);

    // The old array stays alive in 'old' (and in any reader that holds it)
    // until the new one is installed.
    const ChildArrayPtr old = getChildArray();
    auto array = old ? std::make_shared<ChildArray>(*old) : std::make_shared<ChildArray>();
    const int size = static_cast<int>(array->size());
    const int position = (index < 0 || index >= size) ? size : index;
    array->insert(array->begin() + position, newChildren, newChildren + count);

    // The hook runs once per new child with its final position, on the engine side; the calls
    // after it run on the calling thread once the array is installed.
    installChildArray(std::move(array), [this, position, count] {
        for (int i = 0; i < count; ++i)
            onChildInsertedInEngine(position + i);
    });

    onChildrenInserted(position, count);
    notifyChildAdded(position, count);
    return true;
}

bool ServerObject::appendChild(ServerObject* child)
{
    return insertChildren(&child, 1, -1);
}

// Cuts a range out of the child list, shortened to what exists: with five children, start 3 and
// count 10 removes two. Without destroy the children only lose their parent and live on, so
// someone else has to own them.
void ServerObject::removeChildEntries(int start, int count, bool destroy)
{
    const ChildArrayPtr old = getChildArray();
    const int size = old ? static_cast<int>(old->size()) : 0;
    if (start < 0 || start >= size)
        return;
    count = std::min(count, size - start);
    if (count <= 0)
        return;

    auto array = std::make_shared<ChildArray>();
    array->reserve(static_cast<size_t>(size - count));
    array->insert(array->end(), old->begin(), old->begin() + start);
    array->insert(array->end(), old->begin() + start + count, old->end());
    // The shorter array is published before a child is detached or deleted, so a reader that
    // starts from now on cannot meet one of them.
    installChildArray(std::move(array), Job());

    for (int i = start; i < start + count; ++i)
    {
        ServerObject* child = (*old)[static_cast<size_t>(i)];
        if (child == nullptr)
            continue;
        // With its parent gone the child could no longer find its context, which its destructor
        // needs to reach the right publisher and listener lock.
        if (destroy)
            child->contextWhileDeleted = getContext();
        child->setParent(nullptr);
        if (destroy)
        {
            // Done while the child is still complete. The base destructor waits for running jobs
            // too, but by then the derived parts would already be destroyed.
            child->unregisterTree();
            delete child;
        }
    }
}

// Works from the top down: each object is unregistered and its running jobs are awaited before its
// children follow. Nothing is deleted here, and the ids stay set, so the destructors can repeat
// the calls.
void ServerObject::unregisterTree()
{
    CurrentObjectMap* registry = CurrentObjectMap::getIfExists();
    if (registry == nullptr)
        return;
    const int64_t objectId = getId();
    registry->unregisterObject(objectId);
    registry->waitUntilUnpinned(objectId);
    const ChildArrayPtr array = getChildArray();
    if (array)
        for (ServerObject* child : *array)
            if (child != nullptr)
                child->unregisterTree();
}

// Swaps one child in place and keeps the positions of the others. The old child is detached but
// neither deleted nor unregistered, so it can still serve as the source of the copy and be named
// in the final notification; its ownership passes to the caller.
bool ServerObject::replaceChild(int index, ServerObject* newChild, bool copyState)
{
    ServerObject* oldChild = static_cast<ServerObject*>(getChild(index));
    if (oldChild == nullptr || newChild == nullptr)
        return false;
    notifyChildAboutToChange(index, oldChild);

    // Also copy-on-write: the engine may be reading the current array.
    const ChildArrayPtr old = getChildArray();
    auto array = std::make_shared<ChildArray>(*old);
    (*array)[static_cast<size_t>(index)] = newChild;
    installChildArray(std::move(array), Job());

    newChild->setParent(this);
    oldChild->setParent(nullptr);
    // Copied once the new child has its parent, so that it can find its context and engine queue
    // while it takes the values over.
    if (copyState)
        newChild->copyFrom(oldChild);
    notifyChildChanged(index, oldChild);
    return true;
}

// Returns how many children were really added. An index outside 0 to the current count appends:
// with four children, 9 becomes 4. A user's change goes through the undo manager, others straight
// to createChildrenAt.
int ServerObject::createChildren(int index, int count, int changeType)
{
    if (count <= 0)
        return 0;
    const int before = getNumChildren();
    const int position = (index >= 0 && index <= before) ? index : before;
    if (changeType == ChangedByUserAction)
    {
        // Nothing to record: a failed action would cost the undo history.
        if (!canCreateChild())
            return 0;
        UndoManagerBase* undoManager = getUndoManager();
        UndoableAction* action = createChildCreateAction(position, count);
        if (undoManager == nullptr)
        {
            // Without a manager nobody takes the action over, so it is deleted here; otherwise it
            // is handed to perform.
            delete action;
            return 0;
        }
        // Measured by the change in the child count, because the action may add fewer children
        // than asked for.
        return undoManager->perform(action, std::string()) ? getNumChildren() - before : 0;
    }
    return createChildrenAt(position, count);
}

// Unlike creation, a bad start index is refused rather than replaced. A user's change is recorded
// as an action, others delete the children at once.
bool ServerObject::deleteChildren(int index, int count, int changeType)
{
    const int numChildren = getNumChildren();
    if (count < 1 || index < 0 || index >= numChildren)
        return false;
    if (changeType == ChangedByUserAction)
    {
        // A user's edit deletes only children that come and go: fixed children
        // belong to the object's own structure (and may be its members).
        if (!hasDynamicChildren())
            return false;
        // The action records exactly the children that go, so that its undo
        // brings back those and no more.
        count = std::min(count, numChildren - index);
        UndoManagerBase* undoManager = getUndoManager();
        UndoableAction* action = createChildDeleteAction(index, count);
        if (undoManager == nullptr)
        {
            delete action;
            return false;
        }
        return undoManager->perform(action, std::string());
    }
    return removeChildren(index, count, true);
}

// Entry j of newOrder is the new position of the present child j: the order 2, 0, 1 turns A, B, C
// into B, C, A. The call does nothing unless the list is a full permutation of the present
// children.
void ServerObject::rearrangeChildren(const std::vector<int>& newOrder, int /*changeType*/)
{
    const size_t count = newOrder.size();
    std::vector<bool> seen(count, false);
    for (int position : newOrder)
    {
        if (position < 0 || static_cast<size_t>(position) >= count || seen[static_cast<size_t>(position)])
            return;
        // A position used twice would leave another one without a child, so duplicates are refused
        // as well as values out of range.
        seen[static_cast<size_t>(position)] = true;
    }

    const ChildArrayPtr old = getChildArray();
    if (!old || old->size() != count)
        return;
    auto array = std::make_shared<ChildArray>(count, nullptr);
    for (size_t j = 0; j < count; ++j)
        (*array)[static_cast<size_t>(newOrder[j])] = (*old)[j];
    installChildArray(std::move(array), Job());

    onChildrenRearranged(newOrder);
    notifyChildRearranged(newOrder);
}

// Adds or removes at the end: going from three to five appends two, going from five to three
// deletes two from index 3 on. The change type keeps both out of the undo history.
void ServerObject::resize(int count)
{
    const int current = getNumChildren();
    if (current < count)
        createChildren(-1, count - current, ChangedInternallyDirect);
    else if (current > count)
        deleteChildren(count, current - count, ChangedInternallyDirect);
}

Object* ServerObject::resolvePath(const std::string& path)
{
    Object* found = findObjectByPath(path);
    if (found == nullptr)
        return nullptr;
    Object* resolved = found->resolveReference();
    if (resolved != nullptr)
        resolved->release();  // not retained: the tree keeps it
    return resolved;
}

ServerObject* ServerObject::findObjectById(int64_t id)
{
    CurrentObjectMap* registry = CurrentObjectMap::getIfExists();
    return registry != nullptr ? registry->findObjectById(id) : nullptr;
}

// --- Values ---------------------------------------------------------------------

ParameterDescriptor* ServerObject::getParameterDescriptor() const
{
    return nullDescriptor();
}

bool ServerObject::hasValue() const
{
    // An object has a value as soon as its getParameterDescriptor returns something other than the
    // shared dummy.
    return getParameterDescriptor() != nullDescriptor();
}

ParameterValue ServerObject::getValue() const
{
    return ParameterValue();
}

// Clips the value first and validates the clipped one. It also returns false for a value equal to
// the present one, so callers skip the store, the notification and the undo step for a change that
// changes nothing.
bool ServerObject::normaliseValue(const ParameterValue& value, ParameterValue& result) const
{
    ParameterDescriptor* descriptor = getParameterDescriptor();
    result = value;
    descriptor->clipValue(result);
    if (!descriptor->isValidValue(result))
        return false;
    return !(result == getValue());
}

// Takes one of three routes. A user's change becomes an undoable action, ChangedInternally glides
// if the engine's smoother can take it, and the rest is stored by applyValue. The value is clipped
// before the route is chosen, so all of them see the same one.
void ServerObject::setValue(const ParameterValue& value, int changeType)
{
    ParameterValue newValue;
    if (!normaliseValue(value, newValue))
        return;

    if (changeType == ChangedByUserAction)
    {
        // The default manager is what an object gets when no ancestor supplies one, so it counts
        // here as having no undo, and the change is made directly.
        UndoManagerBase* undoManager = getUndoManager();
        if (!getParameterDescriptor()->allowsUndo() || undoManager == nullptr
            || undoManager == &UndoManager::getDefault())
        {
            changeType = ChangedInternallyDirect;
        }
        else
        {
            // A value that is not editable, or a tree that takes no undoable edits, drops the
            // user's change without storing anything.
            if (isValueEditable() && takesUndoableEdits())
                undoManager->perform(createValueChangeAction(newValue), std::string());
            return;
        }
    }
    // Folds the remaining change types into the direct one, so that ChangedInternally alone can
    // reach the smoother below.
    if (changeType != ChangedInternally)
        changeType = ChangedInternallyDirect;
    if (changeType == ChangedInternally)
    {
        if (ParameterSmoother* smoother = getEngineSmoother())
        {
            // Only the announcement happens here; the smoother sends the changed notification when
            // the glide ends.
            notifyValueAboutToChange(newValue);
            const int32_t target = ParameterDescriptor::intOf(newValue);
            runOnEngineSide([this, smoother, target] { smoother->smoothTo(this, target, ChangedInternally); });
            return;
        }
    }
    applyValue(newValue, changeType);
}

// Null means that the value has to be stored in one go. A glide needs a product that queues
// parameter changes, a continuous parameter whose value belongs to the engine, and an engine that
// is running.
ParameterSmoother* ServerObject::getEngineSmoother() const
{
    Context* context = getContext();
    if (context == nullptr || !context->productQueuesParameterChanges())
        return nullptr;
    if (!getParameterDescriptor()->isContinuous() || !isEngineValue() || !isInRunningEngine())
        return nullptr;
    return context->getParameterSmoother();
}

// Only the store itself moves to the engine side, and only for a value the engine uses; both
// notifications stay on the calling thread.
void ServerObject::applyValue(const ParameterValue& value, int changeType)
{
    ParameterValue newValue(value);
    notifyValueAboutToChange(newValue);
    if (canModifyDirectly() || !isEngineValue())
        setValueFromVariant(newValue);
    else
        runOnEngineSide([&] { setValueFromVariant(newValue); });
    notifyValueChanged(changeType);
}

void ServerObject::setValueByRelativeSteps(int steps, bool coarse, int changeType)
{
    setValue(getParameterDescriptor()->getValueByRelativeSteps(getValue(), steps, coarse), changeType);
}

// Stores nothing and tells no listeners: the clipped value goes to this object's hook and then to
// its parent's, which may act on it.
void ServerObject::suggestValue(const ParameterValue& value)
{
    ParameterValue newValue;
    if (!normaliseValue(value, newValue))
        return;
    onValueSuggested(newValue);
    if (ServerObject* parent = getParentServerObject())
        parent->onChildValueSuggested(this, newValue);
}

bool ServerObject::isValueEditable() const
{
    return true;
}

bool ServerObject::readFromBufferWithUndo(const std::string& bytes)
{
    // A buffer that would not be read is refused before it costs the undo
    // history (a failed action clears it).
    if (!isStorable() || !canReadFromBuffer(bytes))
        return false;
    UndoManagerBase* undoManager = getUndoManager();
    UndoableAction* action = createReadFromBufferAction(bytes);
    if (undoManager == nullptr)
    {
        // perform never got the action, so it is still owned here.
        delete action;
        return false;
    }
    return undoManager->perform(action, std::string());
}

bool ServerObject::recallDefaultSettingsWithUndo()
{
    // Without defaults the recall would fail and cost the undo history.
    if (!isStorable() || !hasDefaultSettings())
        return false;
    UndoManagerBase* undoManager = getUndoManager();
    UndoableAction* action = createRecallDefaultSettingsAction();
    if (undoManager == nullptr)
    {
        delete action;
        return false;
    }
    return undoManager->perform(action, std::string());
}

// Lists the direct children that can be modulated first, then descends into the rest. Each target
// is retained for the caller, who has to release it.
void ServerObject::collectModulationTargets(std::vector<Object*>& targets)
{
    const ChildArrayPtr array = getChildArray();
    if (!array)
        return;
    for (ServerObject* child : *array)
    {
        if (child != nullptr && child->getParameterDescriptor()->canModulate())
        {
            child->retain();
            targets.push_back(child);
        }
    }
    // A child with a modulation scope of its own is not entered, so its targets do not appear in
    // the list of the outer scope; children that carry a value are not entered either.
    ModulationContext* scope = getModulationScope();
    for (ServerObject* child : *array)
        if (child != nullptr && !child->hasValue() && child->getModulationScope() == scope)
            child->collectModulationTargets(targets);
}

std::string ServerObject::getValueAsText(const ParameterValue& value) const
{
    return getParameterDescriptor()->convertValueToText(value);
}

UndoManagerBase* ServerObject::getUndoManager()
{
    if (Object* parent = getParent())
        return parent->getUndoManager();
    // Reached when no ancestor supplies a manager; setValue compares against this one to detect
    // that case.
    return &UndoManager::getDefault();
}

void ServerObject::setValueFromVariant(const ParameterValue&)
{
}

// Returns true when the change was queued, was made at once for want of a queue, or was not
// needed; false means the queue refused it and the value is unchanged. Clipping happens later,
// when the job calls setValue.
bool ServerObject::setValueLater(const ParameterValue& value, int changeType)
{
    if (value == getValue())
        return true;
    EditTransactionFifoSet* queues = getEditResources().editTransactionFifoSet;
    if (queues == nullptr)
    {
        setValue(value, changeType);
        return true;
    }
    // The job runs only while this object is still registered (checked by id).
    return queues->post(this, [this, value, changeType] { setValue(value, changeType); });
}

// Tries the smoother's queue for the calling thread first. When that takes nothing, setValueLater
// posts to the FIFO set, or sets the value directly if there is none.
bool ServerObject::setValueAsync(const ParameterValue& value, int changeType)
{
    if (value == getValue())
        return true;
    Context* context = getContext();
    ParameterSmoother* smoother = context != nullptr ? context->getParameterSmoother() : nullptr;
    if (smoother != nullptr
        && smoother->enqueueFromThread(this, [this, value, changeType] { setValue(value, changeType); }))
        return true;
    return setValueLater(value, changeType);
}

void ServerObject::storeIntValue(int value)
{
    // Stores as given: no clipping, no comparison with the present value and no notification.
    setValueFromVariant(ParameterValue(static_cast<int32_t>(value)));
}

// Sets a value from the audio thread, as the direct call of smoothTo requires. A continuous
// parameter glides; others are stored at once and only their notification is queued.
void ServerObject::setValueFromEngine(Context& context, const EditResources& edits, int value)
{
    ParameterValue newValue;
    if (!normaliseValue(ParameterValue(static_cast<int32_t>(value)), newValue))
        return;
    if (ParameterSmoother* smoother = getEngineSmoother())
    {
        smoother->smoothTo(this, ParameterDescriptor::intOf(newValue), 3);
        return;
    }
    setValueFromVariant(newValue);
    // Listeners are told later through the queue, and only if the object is still registered. If
    // the queue is full, a smoother slot keeps the notification and posts it again in later
    // blocks.
    EditTransactionFifoSet* queues = edits.editTransactionFifoSet;
    if (queues == nullptr)
        notifyValueChanged(3);
    else if (!queues->post(this, [this] { notifyValueChanged(3); }))
        if (ParameterSmoother* smoother = context.getParameterSmoother())
            smoother->notifyLater(this, 3);
}

void ServerObject::runOrQueueEdit(const Job& job)
{
    if (canModifyDirectly())
        job();
    else
        runOnEngineSide(job);
}

// Without a synchronous edit queue there is no engine side to hand the job to, so it runs on the
// calling thread.
void ServerObject::runOnEngineSide(const Job& job)
{
    SynchronousEditQueue* queue = getEditResources().synchronousEditQueue;
    if (queue != nullptr)
        queue->callAndWait(job);
    else
        job();
}

// --- Notification context -------------------------------------------------------

void ServerObject::addNotificationDepth(int delta)
{
    // Objects outside an engine context share one fallback state. The depth, the mutex and the
    // pending cleanups below make the same choice, so they belong together.
    if (Context* context = getContext())
        context->addNotificationDepth(delta);
    else
        fallbackContext().depth += delta;
}

int ServerObject::getNotificationDepth() const
{
    if (Context* context = getContext())
        return context->getNotificationDepth();
    return fallbackContext().depth;
}

Object::Listener* ServerObject::getNotificationPublisher() const
{
    Context* context = getContext();
    // Without a context there is no publisher, and the result is null.
    return context != nullptr ? context->getNotificationPublisher() : nullptr;
}

std::mutex& ServerObject::getListenerMutex() const
{
    if (Context* context = getContext())
        return context->getListenerMutex();
    return fallbackContext().mutex;
}

std::set<Object*>& ServerObject::getPendingListenerCleanups() const
{
    if (Context* context = getContext())
        return context->getPendingListenerCleanups();
    return fallbackContext().pending;
}

// --- Tree questions -------------------------------------------------------------

ServerObject* ServerObject::getParentServerObject() const
{
    // Null both at the top of the tree and below a parent that is no ServerObject, so the upward
    // searches in this class end at either.
    return dynamic_cast<ServerObject*>(getParent());
}

// The search climbs until an ancestor answers for itself. An object without a parent has only the
// context noted for its deletion, which is normally null.
Context* ServerObject::getContext() const
{
    ServerObject* parent = getParentServerObject();
    return parent != nullptr ? parent->getContext() : contextWhileDeleted;
}

const EditResources& ServerObject::getEditResources() const
{
    // The context is the tree's and changes as the object moves: its role is
    // looked up with it.
    const Context* context = getContext();
    return context != nullptr ? context->get<EditResources>() : Context::emptyRole<EditResources>();
}

// Pairs children by name and leaves out those without a counterpart here; none are created or
// removed. No value is copied at this level, so objects with a value have to do that in their own
// version.
void ServerObject::copyFrom(const Object* source)
{
    if (source == nullptr)
        return;
    const int count = source->getNumChildren();
    for (int i = 0; i < count; ++i)
    {
        const Object* sourceChild = source->getChild(i);
        if (sourceChild == nullptr)
            continue;
        if (auto* own = dynamic_cast<ServerObject*>(findChildByName(sourceChild->getName())))
            own->copyFrom(sourceChild);
    }
}

void ServerObject::onChildInsertedInEngine(int)
{
}

int ServerObject::createChildrenAt(int, int)
{
    // Reports that nothing was created; object types that can create children supply their own
    // version.
    return 0;
}

void ServerObject::onValueSuggested(const ParameterValue&)
{
}

void ServerObject::onChildValueSuggested(ServerObject*, const ParameterValue&)
{
}

float ServerObject::getModulatedChildControlPosition(const Object& child, const ModulationSourceData* voices,
                                                      int32_t voiceIndex) const
{
    const ParameterDescriptor* descriptor = child.getParameterDescriptor();
    return descriptor != nullptr ? descriptor->getModulatedControlPosition(&child, voices, voiceIndex) : 0.0f;
}

bool ServerObject::isEngineValue() const
{
    // With this answer applyValue stores on the calling thread and getEngineSmoother gives null,
    // so the value never glides.
    return false;
}

ServerObject* ServerObject::getEnclosingProgramPatch()
{
    ServerObject* parent = getParentServerObject();
    return parent != nullptr ? parent->getEnclosingProgramPatch() : nullptr;
}

ServerObject* ServerObject::getEnclosingPerformance()
{
    ServerObject* parent = getParentServerObject();
    return parent != nullptr ? parent->getEnclosingPerformance() : nullptr;
}

ServerObject* ServerObject::getPerformanceScope()
{
    ServerObject* parent = getParentServerObject();
    return parent != nullptr ? parent->getPerformanceScope() : nullptr;
}

void ServerObject::onDescendantChanged(void* argument)
{
    if (ServerObject* parent = getParentServerObject())
        parent->onDescendantChanged(argument);
}

// Passes the job to the topmost ancestor, where it runs directly unless an object on the way
// handles it in its own manner.
void ServerObject::runEdit(const Job& job)
{
    if (ServerObject* parent = getParentServerObject())
        parent->runEdit(job);
    else
        job();
}

// False without a parent, so in a detached tree a user's undoable change is dropped rather than
// recorded.
bool ServerObject::takesUndoableEdits() const
{
    ServerObject* parent = getParentServerObject();
    return parent != nullptr && parent->takesUndoableEdits();
}

bool ServerObject::isInRunningEngine() const
{
    ServerObject* parent = getParentServerObject();
    return parent != nullptr && parent->isInRunningEngine();
}

// True without a parent, the opposite of the two questions above: a detached tree is not in a
// running engine, so its arrays and values can be changed in place.
bool ServerObject::canModifyDirectly() const
{
    ServerObject* parent = getParentServerObject();
    return parent == nullptr || parent->canModifyDirectly();
}

void ServerObject::onParameterChanged(ServerObject*)
{
}

void ServerObject::onChildValueChanged(Object* child, int)
{
    // Passes the child on without the change type; a child that is no ServerObject is ignored.
    if (auto* parameter = dynamic_cast<ServerObject*>(child))
        onParameterChanged(parameter);
}

void ServerObject::adjustEditDepth(int delta)
{
    if (ServerObject* parent = getParentServerObject())
        parent->adjustEditDepth(delta);
}

ModulationContext* ServerObject::getModulationScope()
{
    ServerObject* parent = getParentServerObject();
    return parent != nullptr ? parent->getModulationScope() : nullptr;
}

// Like the factories below, returns a new action that belongs to the caller until it is passed to
// the undo manager's perform.
UndoableAction* ServerObject::createValueChangeAction(const ParameterValue& value)
{
    return new ValueChangeAction(*this, value);
}

UndoableAction* ServerObject::createChildCreateAction(int index, int count)
{
    return new ChildCreateAction(*this, index, count);
}

UndoableAction* ServerObject::createChildDeleteAction(int index, int count)
{
    return new ChildDeleteAction(*this, index, count);
}

UndoableAction* ServerObject::createReadFromBufferAction(const std::string& bytes)
{
    return new ReadFromBufferAction(*this, bytes);
}

UndoableAction* ServerObject::createRecallDefaultSettingsAction()
{
    return new RecallDefaultSettingsAction(*this);
}

} // namespace Calypter
