#pragma once

#include "Object/ParameterDescriptor.h"
#include "Object/ParameterValue.h"
#include "Storage/StorableObjectBase.h"
#include "Utility/ListenerList.h"

#include <Poco/UUID.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Calypter
{

class Object;
class UndoManagerBase;

/** Told of an object's changes (Object::Listener). */
class ObjectListener
{
public:
    virtual ~ObjectListener() = default;
    virtual void objectDeleted(Object*) {}
    virtual void objectEnablementChanged(Object*) {}
    virtual void objectRenamed(Object*) {}
    virtual void objectValueAboutToChange(Object*) {}
    virtual void objectValueChanged(Object*, int /*changeType*/) {}
    virtual void objectValueDescriptorReassigned(Object*) {}
    virtual void objectInfoChanged(Object*) {}
    virtual void objectDatabaseIdChanged(Object*, bool /*changedDuringWrite*/) {}
    virtual void objectRecallStarted(Object*) {}
    virtual void objectRecallCompleted(Object*) {}
    /** child is the child now at index. */
    virtual void objectChildAboutToChange(Object*, int /*index*/, Object* /*child*/) {}
    /** oldChild is the child that was at index before. */
    virtual void objectChildChanged(Object*, int /*index*/, Object* /*oldChild*/) {}
    virtual void objectChildAdded(Object*, int /*startIndex*/, int /*count*/) {}
    virtual void objectChildRemoved(Object*, int /*startIndex*/, int /*count*/) {}
    virtual void objectChildRearranged(Object*, const std::vector<int>& /*newOrder*/) {}
};

/** The base of every addressable object, on the instrument side and in the
    client alike: id, parent link, enabled flag, listeners, and the virtual
    interface for names and paths, children, values and notifications.

    Paths are names joined by "|"; "|" or the empty text addresses the object
    a walk starts from, ".." its parent, and empty parts are ignored.

    Change types: 0 by user action (recorded for undo where supported),
    1 internal, 2 internal and applied directly; other values count as 2.

    Notifications run on the thread that made the change, under the listener
    mutex of the object's notification context, which is released around every
    listener call: a listener may add or remove listeners, change objects and
    cause nested notifications. A listener removed during a notification is
    blanked and the list compacted when the outermost notification ends.
*/
class Object : public StorableObjectBase
{
public:
    enum ChangeType
    {
        ChangedByUserAction = 0,
        ChangedInternally = 1,
        ChangedInternallyDirect = 2
    };

    /** Observer of one object; every operation does nothing by default. Not
        owned by the object: whoever adds a listener removes it before
        destroying it. */
    using Listener = ObjectListener;

    /** One step of a display path: the name, and the object when it is at hand. */
    struct DisplayPathStep
    {
        std::string name;
        const Object* object = nullptr;
    };

    Object();
    /** Frees the listener list and tells no one: subclasses notify
        objectDeleted (notifyDeleted) while the object is still whole. */
    ~Object() override;

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // --- Identity, names and paths ---------------------------------------
    virtual bool isValid() const = 0;
    virtual int64_t getId() const;
    virtual void setName(const std::string& name) = 0;
    virtual std::string getName() const = 0;
    virtual std::string getFullPath() const = 0;
    /** A readable path of this object relative to base (see formatDisplayPath). */
    virtual std::string getDisplayPath(const Object* base) const = 0;
    virtual Object* getParent() const;

    // --- Database identity -----------------------------------------------
    /** The record types the object can be written to and copied from, ended by 0; or null. */
    virtual const int32_t* getDatabaseTypes() const = 0;
    virtual Poco::UUID getUuid() const = 0;
    virtual int64_t getDatabaseRowId() const;
    virtual Poco::UUID getCopiedFromDatabaseUuid() const;
    virtual int64_t getCopiedFromDatabaseRowId() const;
    virtual void setUuid(const Poco::UUID& uuid);
    /** Returns the row id written. */
    virtual int64_t writeToDatabase(int64_t rowId, const Poco::UUID& uuid) = 0;
    virtual bool copyFromDatabase(int64_t rowId, int changeType) = 0;
    /** The object this one designates, retained (by default itself). */
    virtual Object* resolveReference();

    // --- Children ----------------------------------------------------------
    virtual int getNumChildren() const = 0;
    virtual Object* findChildByName(const std::string& name) const;
    /** Null when index is out of range. */
    virtual Object* getChild(int index) const = 0;
    /** Walks the path from this object; null as soon as a step finds nothing. */
    virtual Object* findObjectByPath(const std::string& path);
    virtual int indexOfChildByName(const std::string& name) const;
    virtual int indexOfChild(const Object* child) const;
    virtual bool hasDynamicChildren() const = 0;
    virtual bool canCreateChild() const;
    virtual std::string getChildStorageTypeName() const = 0;
    virtual bool canCreateType(const std::string& storageTypeName) const = 0;
    /** Returns the number of children created. */
    virtual int createChildren(int index, int count, int changeType) = 0;
    virtual bool deleteChildren(int index, int count, int changeType) = 0;
    virtual void rearrangeChildren(const std::vector<int>& newOrder, int changeType) = 0;

    // --- References --------------------------------------------------------
    virtual void retain();
    virtual void release();
    virtual int getReferenceCount() const;

    // --- Values --------------------------------------------------------------
    /** Never null: objects without a value answer the dummy descriptor. */
    virtual ParameterDescriptor* getParameterDescriptor() const = 0;
    virtual bool hasValue() const = 0;
    virtual ParameterValue getValue() const = 0;
    virtual void setValue(const ParameterValue& value, int changeType) = 0;
    virtual void setValueByRelativeSteps(int steps, bool coarse, int changeType) = 0;
    virtual void suggestValue(const ParameterValue& value) = 0;
    virtual bool isValueEditable() const = 0;
    virtual bool readFromBufferWithUndo(const std::string& bytes) = 0;
    virtual bool recallDefaultSettingsWithUndo() = 0;
    /** Appends the objects that can be modulation targets, each retained once. */
    virtual void collectModulationTargets(std::vector<Object*>& targets) = 0;
    virtual std::string getValueAsText(const ParameterValue& value) const = 0;

    // --- Listeners -----------------------------------------------------------
    /** Appends the listener unless already registered. */
    virtual void addListener(Listener* listener);
    /** Removes the listener; unknown listeners are ignored. */
    virtual void removeListener(Listener* listener);

    virtual UndoManagerBase* getUndoManager() = 0;
    virtual void applyValue(const ParameterValue& value, int changeType) = 0;

    // --- Hooks for a parent --------------------------------------------------
    /** A child's value is about to change; the parent may change the proposed value. */
    virtual void onChildValueAboutToChange(Object* child, ParameterValue& newValue);
    virtual void onChildValueChanged(Object* child, int changeType);
    virtual void onChildrenInserted(int index, int count);
    virtual void onChildrenAboutToBeRemoved(int index, int count);
    virtual void onChildrenRemoved(int index, int count);
    virtual void onChildrenRearranged(const std::vector<int>& newOrder);

    /** Stores the value without any notification. */
    virtual void setValueFromVariant(const ParameterValue& value) = 0;
    /** index must be valid. */
    virtual Object* getChildAt(int index) const = 0;
    /** Removes at most the children that exist from start; deletes them when destroy is set. */
    virtual void removeChildEntries(int start, int count, bool destroy) = 0;

    // --- Notification context (shared by all objects of one context) --------
    virtual void addNotificationDepth(int delta) = 0;
    virtual int getNotificationDepth() const = 0;
    virtual Listener* getNotificationPublisher() const = 0;
    virtual std::mutex& getListenerMutex() const = 0;
    /** Objects whose listener lists await compaction; guarded by the listener mutex. */
    virtual std::set<Object*>& getPendingListenerCleanups() const = 0;

    // --- Non-virtual operations ---------------------------------------------
    static void retainObject(Object* object);
    static void releaseObject(Object* object);

    /** setName and objectRenamed, when the text differs from the name. */
    void rename(const std::string& name);
    bool isEnabled() const { return enabled; }
    /** Stores the flag and notifies, when it differs. */
    void setEnabled(bool shouldBeEnabled);
    /** Marks this object and its ancestors as known to clients. */
    void markPublished();
    bool isPublished() const { return published.load(); }
    /** True for a parent, grandparent or further ancestor; false for itself. */
    bool isDescendantOf(const Object* ancestor) const;
    /** This object or its nearest storable ancestor; null when none. */
    Object* firstStorableAncestor();
    bool hasUuid() const;
    Poco::UUID getEffectiveUuid() const;

    std::string getCurrentValueAsText(bool withUnit) const;
    /** The value's text and the unit: "%" directly, any other unit after a blank. */
    std::string getValueAsTextWithUnit(const ParameterValue& value) const;

    // Forwarders to the parameter descriptor.
    ParameterValue getMinValue() const;
    ParameterValue getMaxValue() const;
    bool isValidValue(const ParameterValue& value) const;
    ParameterValue getClippedValue(const ParameterValue& value) const;
    ParameterDescriptor::ParameterType getDescriptorType() const;
    bool canModulate() const;
    int32_t getMaxTextLength() const;
    std::string getUnitText() const;
    Object* getModulationSourceObject(int32_t sourceId) const;
    ParameterValue getValueFromText(const std::string& text) const;
    void setValueFromText(const std::string& text, int changeType);
    ParameterValue getValueForStorage() const;
    /** Converts from the storage form and sets with change type 2. */
    void setValueFromStorage(const ParameterValue& storageValue);

    // Notifiers: one per listener operation.
    /** objectDeleted, then every listener is dropped and the object leaves the pending set. */
    void notifyDeleted();
    /** objectDeleted, then every listener is dropped; for proxies that live on. */
    void notifyDeletedKeepingPending();
    void notifyEnablementChanged();
    void notifyRenamed();
    /** The parent's onChildValueAboutToChange first (it may change newValue). */
    void notifyValueAboutToChange(ParameterValue& newValue);
    void notifyValueAboutToChangePlain();
    /** The parent's onChildValueChanged first. */
    void notifyValueChanged(int changeType);
    void notifyValueChangedPlain(int changeType);
    void notifyValueDescriptorReassigned();
    void notifyInfoChanged();
    void notifyDatabaseIdChanged(bool changedDuringWrite);
    void notifyRecallStarted();
    void notifyRecallCompleted();
    void notifyChildAboutToChange(int index, Object* child);
    void notifyChildChanged(int index, Object* oldChild);
    void notifyChildAdded(int startIndex, int count);
    void notifyChildRemoved(int startIndex, int count);
    void notifyChildRearranged(const std::vector<int>& newOrder);

    /** Hooks, removeChildEntries and the notification; false for an empty or out-of-range start. */
    bool removeChildren(int start, int count, bool destroy);
    /** Empties the listener list (blanks it during a notification). */
    void removeAllListeners();

    /** Number of registered listeners, blanked entries included. */
    int getNumListenerEntries() const;

    /** Splits a path at "|", dropping empty parts. */
    static std::vector<std::string> splitPath(const std::string& path);
    /** Joins the display texts of the steps below a base object with ": ".
        Parts named "Object" or "Filter Matrix" are left out; a name made of
        digits is an index shown plus one, followed, when the step's object is
        at hand, by its child "Name"'s text or else its child "Type"'s value text. */
    static std::string formatDisplayPath(const std::vector<DisplayPathStep>& steps);
    /** The display path of the path text below the base path text (for objects
        that know their path only as text). */
    static std::string formatDisplayPath(const std::string& fullPath, const std::string& baseFullPath);

protected:
    void setId(int64_t newId) { id.store(newId); }
    void setParent(Object* newParent) { parent.store(newParent); }
    /** The display path from the parent links: the steps below base down to this object. */
    std::string makeDisplayPathFromParents(const Object* base) const;

    /** Runs one notification on every listener and then the publisher. */
    void dispatch(const std::function<void(Listener*)>& call);

private:
    class ContextListenerOwner;
    void dropAllListenersAfterDeletion(bool keepPending);

    std::atomic<bool> published{false};
    bool enabled = true;
    // Atomic: a proxy's parent link and id change on its client's thread
    // while other threads read them.
    std::atomic<Object*> parent{nullptr};
    std::atomic<int64_t> id{0};
    SharedListenerList<Listener> listeners; // guarded by the context's listener mutex
};

} // namespace Calypter
