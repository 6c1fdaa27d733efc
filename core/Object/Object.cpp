/*
 * Provides the behaviour that objects of the tree share: lookup by name and path, listener
 * notification, value access and display paths. Questions about a value's range, type and text go
 * to the object's parameter descriptor. Each notifier wraps one listener callback and hands it to
 * dispatch, which works on a mutex, nesting depth and pending set shared by a whole notification
 * context. Value changes go to the parent link first and to the listeners after it. Many virtual
 * operations have empty or zero defaults here, for subclasses to override.
 */
#include "Object/Object.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace Calypter
{

Object::Object() = default;

Object::~Object() = default;

int64_t Object::getId() const
{
    return id.load();
}

Object* Object::getParent() const
{
    return parent.load();
}

// Zero stands for no database row; getEffectiveUuid relies on this.
int64_t Object::getDatabaseRowId() const
{
    return 0;
}

Poco::UUID Object::getCopiedFromDatabaseUuid() const
{
    return Poco::UUID::null();
}

int64_t Object::getCopiedFromDatabaseRowId() const
{
    return 0;
}

void Object::setUuid(const Poco::UUID&)
{
}

// The result comes with one reference taken, although retain does nothing in this base class.
Object* Object::resolveReference()
{
    retain();
    return this;
}

Object* Object::findChildByName(const std::string& name) const
{
    const int count = getNumChildren();
    for (int i = 0; i < count; ++i)
    {
        // A child slot may be null, so it is checked before its name is read. Among children of
        // the same name the one with the lowest index is found.
        Object* child = getChild(i);
        if (child != nullptr && child->getName() == name)
            return child;
    }
    return nullptr;
}

std::vector<std::string> Object::splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are dropped, so "a||b" and "|a|b|" both give "a" and "b". After a trailing bar
    // start equals the size; that last round adds nothing and moves start past the end.
    while (start <= path.size())
    {
        size_t end = path.find('|', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The path is relative to this object even with a leading bar, since splitPath drops empty parts.
// An empty path returns the object itself. A ".." above the root or an unknown name gives null and
// ends the walk.
Object* Object::findObjectByPath(const std::string& path)
{
    Object* current = this;
    for (const std::string& part : splitPath(path))
    {
        if (current == nullptr)
            break;
        current = part == ".." ? current->getParent() : current->findChildByName(part);
    }
    return current;
}

int Object::indexOfChildByName(const std::string& name) const
{
    const int count = getNumChildren();
    for (int i = 0; i < count; ++i)
    {
        Object* child = getChild(i);
        if (child != nullptr && child->getName() == name)
            return i;
    }
    return -1;
}

int Object::indexOfChild(const Object* child) const
{
    const int count = getNumChildren();
    // Compares pointers only, so a null argument finds the first empty slot.
    for (int i = 0; i < count; ++i)
        if (getChild(i) == child)
            return i;
    return -1;
}

bool Object::canCreateChild() const
{
    return false;
}

void Object::retain()
{
}

void Object::release()
{
}

int Object::getReferenceCount() const
{
    return 0;
}

void Object::onChildValueAboutToChange(Object*, ParameterValue&)
{
}

void Object::onChildValueChanged(Object*, int)
{
}

void Object::onChildrenInserted(int, int)
{
}

void Object::onChildrenAboutToBeRemoved(int, int)
{
}

void Object::onChildrenRemoved(int, int)
{
}

void Object::onChildrenRearranged(const std::vector<int>&)
{
}

// --- Listeners ------------------------------------------------------------

// The listener lists of one notification context share its mutex, depth and
// pending set, which every object answers through its virtual operations.
class Object::ContextListenerOwner : public ListenerListOwner
{
public:
    explicit ContextListenerOwner(Object& owner) : object(owner) {}

    std::mutex& listenerMutex() override { return object.getListenerMutex(); }
    void enterDispatch() override { object.addNotificationDepth(1); }
    // Only the end of the outermost dispatch in the context compacts the lists. With a dispatch
    // nested in another, the depth falls from 2 to 1 and nothing happens; at 0 every object in the
    // pending set is compacted. Until then a running dispatch may still be walking those lists.
    void leaveDispatch() override
    {
        object.addNotificationDepth(-1);
        if (object.getNotificationDepth() != 0)
            return;
        std::set<Object*>& pending = object.getPendingListenerCleanups();
        for (Object* dirty : pending)
            dirty->listeners.compact();
        pending.clear();
    }
    bool isDispatching() override { return object.getNotificationDepth() >= 1; }
    // The set is keyed by object, so the list argument is not needed and repeated requests
    // collapse into one entry.
    void scheduleCompaction(ListenerListBase&) override { object.getPendingListenerCleanups().insert(&object); }

private:
    Object& object;
};

void Object::addListener(Listener* listener)
{
    // The adapter lives only for this call; the lasting state sits behind the object's own virtual
    // operations.
    ContextListenerOwner owner(*this);
    listeners.add(owner, listener);
}

void Object::removeListener(Listener* listener)
{
    ContextListenerOwner owner(*this);
    listeners.remove(owner, listener);
}

void Object::removeAllListeners()
{
    ContextListenerOwner owner(*this);
    listeners.removeAll(owner);
}

int Object::getNumListenerEntries() const
{
    std::lock_guard<std::mutex> lock(getListenerMutex());
    return static_cast<int>(listeners.numEntries());
}

void Object::dispatch(const std::function<void(Listener*)>& call)
{
    // The publisher hears of the change after the object's own listeners.
    ContextListenerOwner owner(*this);
    listeners.dispatch(owner, call, [this] { return isPublished() ? getNotificationPublisher() : nullptr; });
}

// --- Non-virtual operations -------------------------------------------------

void Object::retainObject(Object* object)
{
    if (object != nullptr)
        object->retain();
}

void Object::releaseObject(Object* object)
{
    if (object != nullptr)
        object->release();
}

void Object::rename(const std::string& newName)
{
    // An unchanged name notifies nobody. Otherwise the name is set first, so listeners that ask
    // for it read the new one.
    if (newName == getName())
        return;
    setName(newName);
    notifyRenamed();
}

void Object::setEnabled(bool shouldBeEnabled)
{
    if (enabled == shouldBeEnabled)
        return;
    enabled = shouldBeEnabled;
    notifyEnablementChanged();
}

// Marks this object and its ancestors, not its children. The early return takes the ancestors of a
// published object as marked already, because the loop always marks the whole chain up to the
// root.
void Object::markPublished()
{
    if (published.load())
        return;
    for (Object* object = this; object != nullptr; object = object->getParent())
        object->published.store(true);
}

bool Object::isDescendantOf(const Object* ancestor) const
{
    if (ancestor == nullptr)
        return false;
    // The walk starts at the parent, so an object is not its own descendant. firstStorableAncestor
    // differs: it starts at the object itself and may return it.
    for (const Object* object = getParent(); object != nullptr; object = object->getParent())
        if (object == ancestor)
            return true;
    return false;
}

Object* Object::firstStorableAncestor()
{
    for (Object* object = this; object != nullptr; object = object->getParent())
        if (object->isStorable())
            return object;
    return nullptr;
}

bool Object::hasUuid() const
{
    return !getUuid().isNull();
}

Poco::UUID Object::getEffectiveUuid() const
{
    // An object with a database row answers with its own id; one without a row answers with the id
    // of the entry it was copied from, which is null by default.
    return getDatabaseRowId() != 0 ? getUuid() : getCopiedFromDatabaseUuid();
}

std::string Object::getCurrentValueAsText(bool withUnit) const
{
    const ParameterValue value = getValue();
    return withUnit ? getValueAsTextWithUnit(value) : getValueAsText(value);
}

std::string Object::getValueAsTextWithUnit(const ParameterValue& value) const
{
    std::string text = getValueAsText(value);
    const std::string unit = getUnitText();
    if (unit.empty())
        return text;
    // The percent sign follows the number directly, as in "50%"; other units get a space, as in
    // "50 Hz".
    if (unit == "%")
        return text + unit;
    return text + " " + unit;
}

ParameterValue Object::getMinValue() const
{
    return getParameterDescriptor()->getMinValue();
}

ParameterValue Object::getMaxValue() const
{
    return getParameterDescriptor()->getMaxValue();
}

bool Object::isValidValue(const ParameterValue& value) const
{
    return getParameterDescriptor()->isValidValue(value);
}

ParameterValue Object::getClippedValue(const ParameterValue& value) const
{
    // clipValue changes its argument in place, so it works on a copy and the caller's value stays
    // as it was.
    ParameterValue clipped(value);
    getParameterDescriptor()->clipValue(clipped);
    return clipped;
}

ParameterDescriptor::ParameterType Object::getDescriptorType() const
{
    return getParameterDescriptor()->getType();
}

bool Object::canModulate() const
{
    return getParameterDescriptor()->canModulate();
}

int32_t Object::getMaxTextLength() const
{
    return getParameterDescriptor()->getMaxTextLength();
}

std::string Object::getUnitText() const
{
    return getParameterDescriptor()->getUnitText();
}

Object* Object::getModulationSourceObject(int32_t sourceId) const
{
    return getParameterDescriptor()->getModulationSourceObject(sourceId);
}

ParameterValue Object::getValueFromText(const std::string& text) const
{
    return getParameterDescriptor()->convertTextToValue(text);
}

void Object::setValueFromText(const std::string& text, int changeType)
{
    setValue(getValueFromText(text), changeType);
}

ParameterValue Object::getValueForStorage() const
{
    return getParameterDescriptor()->convertValueToStorage(getValue());
}

// Counterpart of getValueForStorage: the stored form must pass through the descriptor's conversion
// before setValue, as it may differ from the live value.
void Object::setValueFromStorage(const ParameterValue& storageValue)
{
    setValue(getParameterDescriptor()->convertValueFromStorage(storageValue), ChangedInternallyDirect);
}

// --- Notifiers ----------------------------------------------------------------

void Object::dropAllListenersAfterDeletion(bool keepPending)
{
    removeAllListeners();
    if (keepPending)
        return;
    std::lock_guard<std::mutex> lock(getListenerMutex());
    // Erased after the listeners are removed, so that an entry added during the removal goes too.
    // The set holds raw pointers, and leaveDispatch would otherwise call compact on a deleted
    // object.
    getPendingListenerCleanups().erase(this);
}

void Object::notifyDeleted()
{
    dispatch([this](Listener* l) { l->objectDeleted(this); });
    dropAllListenersAfterDeletion(false);
}

// Leaves any entry of this object in the pending set. The object must then stay alive until that
// entry is gone, because the end of the outermost dispatch dereferences it.
void Object::notifyDeletedKeepingPending()
{
    dispatch([this](Listener* l) { l->objectDeleted(this); });
    dropAllListenersAfterDeletion(true);
}

void Object::notifyEnablementChanged()
{
    dispatch([this](Listener* l) { l->objectEnablementChanged(this); });
}

void Object::notifyRenamed()
{
    dispatch([this](Listener* l) { l->objectRenamed(this); });
}

// The parent receives the new value by reference and may alter it before it is applied. Listeners
// are told afterwards and only learn that a change is coming, not the value.
void Object::notifyValueAboutToChange(ParameterValue& newValue)
{
    // The parent link as it stands: a proxy's getParent would ask its client.
    if (Object* owner = parent.load())
        owner->onChildValueAboutToChange(this, newValue);
    notifyValueAboutToChangePlain();
}

void Object::notifyValueAboutToChangePlain()
{
    dispatch([this](Listener* l) { l->objectValueAboutToChange(this); });
}

// The parent reacts before the listeners, so they see any state it has updated in response.
// notifyValueChangedPlain leaves the parent out.
void Object::notifyValueChanged(int changeType)
{
    if (Object* owner = parent.load())
        owner->onChildValueChanged(this, changeType);
    notifyValueChangedPlain(changeType);
}

void Object::notifyValueChangedPlain(int changeType)
{
    dispatch([this, changeType](Listener* l) { l->objectValueChanged(this, changeType); });
}

void Object::notifyValueDescriptorReassigned()
{
    dispatch([this](Listener* l) { l->objectValueDescriptorReassigned(this); });
}

void Object::notifyInfoChanged()
{
    dispatch([this](Listener* l) { l->objectInfoChanged(this); });
}

void Object::notifyDatabaseIdChanged(bool changedDuringWrite)
{
    dispatch([this, changedDuringWrite](Listener* l) { l->objectDatabaseIdChanged(this, changedDuringWrite); });
}

void Object::notifyRecallStarted()
{
    dispatch([this](Listener* l) { l->objectRecallStarted(this); });
}

void Object::notifyRecallCompleted()
{
    dispatch([this](Listener* l) { l->objectRecallCompleted(this); });
}

void Object::notifyChildAboutToChange(int index, Object* child)
{
    dispatch([this, index, child](Listener* l) { l->objectChildAboutToChange(this, index, child); });
}

void Object::notifyChildChanged(int index, Object* oldChild)
{
    dispatch([this, index, oldChild](Listener* l) { l->objectChildChanged(this, index, oldChild); });
}

void Object::notifyChildAdded(int startIndex, int count)
{
    dispatch([this, startIndex, count](Listener* l) { l->objectChildAdded(this, startIndex, count); });
}

void Object::notifyChildRemoved(int startIndex, int count)
{
    dispatch([this, startIndex, count](Listener* l) { l->objectChildRemoved(this, startIndex, count); });
}

void Object::notifyChildRearranged(const std::vector<int>& newOrder)
{
    dispatch([this, &newOrder](Listener* l) {
        // Each listener gets its own copy, which stays stable during the callback even if the
        // source vector changes meanwhile.
        const std::vector<int> copy(newOrder);
        l->objectChildRearranged(this, copy);
    });
}

bool Object::removeChildren(int start, int count, bool destroy)
{
    if (count < 1 || start < 0 || start >= getNumChildren())
        return false;
    // The first hook runs while the children are still in place, so an override can still reach
    // them. The second hook and the listeners run after the removal; their start and count
    // describe positions in the old order.
    onChildrenAboutToBeRemoved(start, count);
    removeChildEntries(start, count, destroy);
    onChildrenRemoved(start, count);
    notifyChildRemoved(start, count);
    return true;
}

// --- Display paths ------------------------------------------------------------

namespace
{

bool isIndexName(const std::string& name)
{
    // The empty test is needed because all_of is true for an empty range. Signs and letters
    // disqualify a name, so "-1" and "1a" are shown as they are.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Turns a zero-based index name into a one-based number and adds a label when the object offers
// one: "0" with a "Name" child holding "Bass" becomes "1: Bass". An absent, empty or non-text name
// falls back to the "Type" child, and then to the number alone.
std::string displayTextOfStep(const Object::DisplayPathStep& step)
{
    if (!isIndexName(step.name))
        return step.name;

    // strtoull sets errno on overflow but does not reset it on success, so an old value must be
    // cleared first. The largest index is also left as text, because adding 1 would wrap to 0.
    errno = 0;
    const unsigned long long index = std::strtoull(step.name.c_str(), nullptr, 10);
    if (errno == ERANGE || index == ~0ULL)
        return step.name;
    std::string text = std::to_string(index + 1);

    // Steps built from a path string carry no object, so they show just the number.
    if (step.object == nullptr)
        return text;
    if (const Object* nameChild = step.object->findChildByName("Name"))
    {
        const ParameterValue name = nameChild->getValue();
        if (name.isText() && name.getTextPointer()[0] != '\0')
            return text + ": " + name.getTextPointer();
    }
    if (const Object* typeChild = step.object->findChildByName("Type"))
    {
        const std::string type = typeChild->getCurrentValueAsText(false);
        if (!type.empty())
            return text + ": " + type;
    }
    return text;
}

} // namespace

std::string Object::formatDisplayPath(const std::vector<DisplayPathStep>& steps)
{
    std::string result;
    bool first = true;
    for (const DisplayPathStep& step : steps)
    {
        // Empty names (the root's) are no path parts.
        if (step.name.empty() || step.name == "Object" || step.name == "Filter Matrix")
            continue;
        // A flag and not the position decides on the separator, since leading steps may be
        // skipped: "", "Filter Matrix", "2", "Gain" gives "3: Gain".
        if (!first)
            result += ": ";
        result += displayTextOfStep(step);
        first = false;
    }
    return result;
}

std::string Object::formatDisplayPath(const std::string& fullPath, const std::string& baseFullPath)
{
    const std::vector<std::string> parts = splitPath(fullPath);
    const std::vector<std::string> baseParts = splitPath(baseFullPath);
    size_t first = 0;
    // The base is cut off only when all its parts lead the path: "A|B|0" with base "A|B" gives
    // "1", but with base "A|X" it gives "A: B: 1". The size test comes first because std::equal
    // would otherwise read past the end of the shorter path.
    if (baseParts.size() <= parts.size() && std::equal(baseParts.begin(), baseParts.end(), parts.begin()))
        first = baseParts.size();

    std::vector<DisplayPathStep> steps;
    for (size_t i = first; i < parts.size(); ++i)
        steps.push_back({parts[i], nullptr});
    return formatDisplayPath(steps);
}

std::string Object::makeDisplayPathFromParents(const Object* base) const
{
    std::vector<DisplayPathStep> steps;
    // Steps are gathered from this object upwards and reversed below. The base itself is left out;
    // a null base, or one that is not an ancestor, lets the walk run to the root. Each step keeps
    // its object, so index names can gain a label here.
    for (const Object* object = this; object != nullptr && object != base; object = object->getParent())
        steps.push_back({object->getName(), object});
    std::reverse(steps.begin(), steps.end());
    return formatDisplayPath(steps);
}

} // namespace Calypter
