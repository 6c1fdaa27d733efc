#pragma once

#include "Object/Object.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
struct EditResources;
class ModulationContext;
class ParameterBase;
class ParameterSmoother;
class ModulationSourceData;
class UndoableAction;

/** The instrument-side object: every node of an instrument's model tree.

    Each server object gets a process-unique id from the CurrentObjectMap
    (from 2 up, never reused) and keeps its own copy of its name. Children are
    not owned; their list is copy-on-write: every change of its length or
    order builds a new array and installs it as a whole, so the engine thread,
    which reads a running performance's children without a lock, only ever
    sees a complete array. Arrays are shared: an old array stays alive while a
    reader still holds it (getChildArray), whichever way the new one was
    installed. getNumChildren, getChild and visitChildren read the array
    without a lock or a reference count: the array is published as a raw
    pointer beside its owner, and a replaced array is kept (retired) until
    a change of the children finds no such reader in flight. The number of
    children is published beside it: getNumChildren reads only that, and a
    visit of an object without children reads no array at all.

    Other threads change and read the tree under the engine context's lock.
*/
class ServerObject : public Object
{
public:
    using ChildArray = std::vector<ServerObject*>;
    using ChildArrayPtr = std::shared_ptr<const ChildArray>;
    using Job = std::function<void()>;

    explicit ServerObject(const std::string& name);
    /** Leaves the registry under the registry's mutex, then detaches (does
        not delete) the children, leaves the parent and notifies
        objectDeleted without it. The object's mutex is held throughout (only
        try-lock users take it, so no thread waits for it). */
    ~ServerObject() override;

    // --- Object --------------------------------------------------------------
    bool hasDefaultSettings() const override;
    bool writeAsDefaults() override;
    bool recallDefaultSettings() override;

    bool isValid() const override;
    /** Stores a copy of the name; no notification (rename notifies). */
    void setName(const std::string& name) override;
    std::string getName() const override;
    std::string getFullPath() const override;
    std::string getDisplayPath(const Object* base) const override;
    const int32_t* getDatabaseTypes() const override;
    Poco::UUID getUuid() const override;
    int64_t writeToDatabase(int64_t rowId, const Poco::UUID& uuid) override;
    bool copyFromDatabase(int64_t rowId, int changeType) override;
    int getNumChildren() const override;
    Object* getChild(int index) const override;
    bool hasDynamicChildren() const override;
    std::string getChildStorageTypeName() const override;
    bool canCreateType(const std::string& storageTypeName) const override;
    /** Change type 0 records a ChildCreateAction with the undo manager (and
        creates nothing when canCreateChild is false); 1 and 2 create
        directly. Returns the number created. */
    int createChildren(int index, int count, int changeType) override;
    /** False for an empty or out-of-range request. Change type 0 records a
        ChildDeleteAction for the children that exist from index on, and
        refuses objects without dynamic children; 1 and 2 delete directly. */
    bool deleteChildren(int index, int count, int changeType) override;
    /** Entry j of newOrder is the new index of the child now at j; anything
        but a permutation of all children changes and notifies nothing. Never
        recorded for undo. */
    void rearrangeChildren(const std::vector<int>& newOrder, int changeType) override;
    ParameterDescriptor* getParameterDescriptor() const override;
    bool hasValue() const override;
    ParameterValue getValue() const override;
    /** Clips, validates and compares first: an invalid or unchanged value
        changes and notifies nothing. */
    void setValue(const ParameterValue& value, int changeType) override;
    void setValueByRelativeSteps(int steps, bool coarse, int changeType) override;
    void suggestValue(const ParameterValue& value) override;
    bool isValueEditable() const override;
    /** For a storable object and a buffer it can read: performs a
        ReadFromBufferAction with the undo manager. */
    bool readFromBufferWithUndo(const std::string& bytes) override;
    /** For a storable object with default settings: performs a
        RecallDefaultSettingsAction; false (nothing recorded) without defaults. */
    bool recallDefaultSettingsWithUndo() override;
    void collectModulationTargets(std::vector<Object*>& targets) override;
    std::string getValueAsText(const ParameterValue& value) const override;
    UndoManagerBase* getUndoManager() override;
    void applyValue(const ParameterValue& value, int changeType) override;
    void setValueFromVariant(const ParameterValue& value) override;
    /** @throws std::out_of_range for an index outside the children. */
    Object* getChildAt(int index) const override;
    void removeChildEntries(int start, int count, bool destroy) override;
    /** Takes this object and its descendants out of the object registry and
        waits until no other thread runs a queued edit job for any of them, so
        that no job reaches the object while it is destroyed. Called before
        deleting; the caller holds no registry lock. */
    void unregisterTree();
    void addNotificationDepth(int delta) override;
    int getNotificationDepth() const override;
    Listener* getNotificationPublisher() const override;
    std::mutex& getListenerMutex() const override;
    std::set<Object*>& getPendingListenerCleanups() const override;
    /** Hands a change of a child server object's value to onParameterChanged. */
    void onChildValueChanged(Object* child, int changeType) override;

    // --- Added virtual operations ------------------------------------------
    /** The engine context; the parent's by default, null at a root. While
        the object is being deleted it keeps the context it had in its tree,
        so that its deletion is still told there (and published). */
    virtual Context* getContext() const;
    /** The edit role of that context (its edit queues), found through the
        tree as the context is; the empty role without a context. Every
        object of the tree that posts to the engine's edit processing takes
        its queues from here; a root that keeps its context's role answers it. */
    virtual const EditResources& getEditResources() const;
    /** For each child of source, copies into the own child of the same name. */
    virtual void copyFrom(const Object* source);
    virtual void onChildInsertedInEngine(int index);
    /** Creates children without undo; returns how many (none here). */
    virtual int createChildrenAt(int index, int count);
    virtual void onValueSuggested(const ParameterValue& value);
    virtual void onChildValueSuggested(ServerObject* child, const ParameterValue& value);
    /** True when the engine thread reads the value (int and bool parameters). */
    virtual bool isEngineValue() const;
    virtual ServerObject* getEnclosingProgramPatch();
    virtual ServerObject* getEnclosingPerformance();
    virtual ServerObject* getPerformanceScope();
    virtual void onDescendantChanged(void* argument);
    /** Runs the job within the tree's edit scope; a root runs it at once. */
    virtual void runEdit(const Job& job);
    virtual bool isInRunningEngine() const;
    /** Whether a user's value edit is recorded for undo here: true below a
        performance in use; the parent's answer by default, false at a root.
        Without it such an edit changes nothing. */
    virtual bool takesUndoableEdits() const;
    /** Whether the calling thread may change engine-read state directly. */
    virtual bool canModifyDirectly() const;
    virtual void adjustEditDepth(int delta);
    /** The modulation context of the tree around this object; the parent's by
        default, null at a root. Owners of a context answer it. */
    virtual ModulationContext* getModulationScope();
    /** The control position of a child parameter's modulated value for one
        voice (lane 0-3) of voices; by default what the child's descriptor
        computes (getModulatedControlPosition). */
    virtual float getModulatedChildControlPosition(const Object& child, const ModulationSourceData* voices,
                                                   int32_t voiceIndex) const;
    virtual UndoableAction* createValueChangeAction(const ParameterValue& value);
    virtual UndoableAction* createChildCreateAction(int index, int count);
    virtual UndoableAction* createChildDeleteAction(int index, int count);
    virtual UndoableAction* createReadFromBufferAction(const std::string& bytes);
    virtual UndoableAction* createRecallDefaultSettingsAction();
    /** Called after the value of the child parameter changed; nothing here. */
    virtual void onParameterChanged(ServerObject* child);

    // --- Non-virtual operations ----------------------------------------------
    /** The live server object with the id, or null. */
    static ServerObject* findObjectById(int64_t id);
    /** The object at path from this one ("|" or "" is this object), resolved
        to the object it stands for; null when none. Not retained. */
    Object* resolvePath(const std::string& path);

    /** Sets the children's parent and inserts them at index (appends for a
        negative index or one not below the number of children). */
    bool insertChildren(ServerObject* const* children, int count, int index);
    bool appendChild(ServerObject* child);
    /** Initialises the parameter (a ParameterBase, ParameterBase::initialise)
        and appends it; nothing for null. */
    template <class P>
    void addParameter(P* parameter, const std::string& name, ParameterDescriptor* descriptor,
                      const ParameterValue& initialValue, int enabled)
    {
        if (parameter == nullptr)
            return;
        parameter->ParameterBase::initialise(name, descriptor, initialValue, enabled);
        appendChild(parameter);
    }
    /** Puts newChild at index in place of the old child, which is detached,
        not deleted; false for an invalid index. */
    bool replaceChild(int index, ServerObject* newChild, bool copyState);
    /** Creates or deletes children at the end (change type 2) until there are count. */
    void resize(int count);
    bool recallDefaults() { return recallDefaultSettings(); }
    /** Queues setValue on the calling thread's edit FIFO of the context when the
        value differs; without a context it sets the value at once. False when
        the full FIFO refused the job (nothing changes): the caller posts again
        later. */
    bool setValueLater(const ParameterValue& value, int changeType);
    /** A value change asked for from the engine's side (an effect switching
        itself off): queued like setValueLater for the context's edit
        processing, and applied with setValue and the change type when the
        queue runs; nothing when the value is equal. Goes through the engine's
        parameter smoother (enqueueFromThread) when the context has one. False
        when the full FIFO refused it, as setValueLater. */
    bool setValueAsync(const ParameterValue& value, int changeType);
    void storeIntValue(int value);
    /** An engine-side change of an int value (the parameter smoother applying
        an automated value): handed to the engine's smoother with change type 3
        when engine-side smoothing applies to this object, else stored now and
        notified later through the edit FIFO (of edits, context's edit role).
        Nothing for an invalid or unchanged value. */
    void setValueFromEngine(Context& context, const EditResources& edits, int value);
    /** Runs the job now when canModifyDirectly, else through the context's
        synchronous edit queue. */
    void runOrQueueEdit(const Job& job);

    /** The current children array (may be null); keeps it alive while held. */
    ChildArrayPtr getChildArray() const;
    /** Calls visit with the current children array (may be null) and answers
        what it answers; the array stays valid during the call. Lock-free and
        allocation-free, for any thread. */
    template <class Visit>
    auto visitChildren(Visit&& visit) const
    {
        // Nothing published: no array is read, so no reader is counted.
        if (publishedCount.load(std::memory_order_acquire) == 0)
            return visit(static_cast<const ChildArray*>(nullptr));
        const ChildReader reader(*this);
        return visit(reader.array);
    }

    /** The engine's parameter smoother keeps its pointer back to this object
        here while it holds a pending value; the destructor clears that entry.
        Set and read under the object's mutex. */
    void setSmootherSlot(std::atomic<ServerObject*>* slot) { smootherSlot = slot; }
    std::atomic<ServerObject*>* getSmootherSlot() const { return smootherSlot; }
    std::mutex& getObjectMutex() { return objectMutex; }

protected:
    /** The parent as a server object, or null. */
    ServerObject* getParentServerObject() const;
    /** Clips and validates the value and compares it with getValue; true (and
        the value to set in result) only for a change. */
    bool normaliseValue(const ParameterValue& value, ParameterValue& result) const;
    /** Runs the job through the context's synchronous edit queue (at once
        without a context). */
    void runOnEngineSide(const Job& job);
    /** The engine's parameter smoother when value changes of this object go
        through it: the product smooths on the engine, the descriptor is a
        numeric int one, the value is read by the engine and the object is in
        the running engine. Null otherwise. */
    ParameterSmoother* getEngineSmoother() const;

private:
    /** A lock-free read of the published children array: counted in
        childReaders from before the array is read until the reader is done. */
    struct ChildReader
    {
        explicit ChildReader(const ServerObject& object) : owner(object)
        {
            owner.childReaders.fetch_add(1);
            array = owner.publishedChildren.load();
        }
        ~ChildReader() { owner.childReaders.fetch_sub(1); }
        ChildReader(const ChildReader&) = delete;
        ChildReader& operator=(const ChildReader&) = delete;

        const ServerObject& owner;
        const ChildArray* array = nullptr;
    };

    /** Stores the new array (directly or through the synchronous edit queue),
        then runs afterInEngine on the engine side when given. */
    void installChildArray(ChildArrayPtr newArray, const Job& afterInEngine);
    void storeChildArray(ChildArrayPtr newArray);
    /** Keeps the replaced array while lock-free readers may still hold it;
        frees every kept array once none is in flight. Changing threads only. */
    void retireChildArray(ChildArrayPtr old);

    std::mutex objectMutex;
    std::atomic<ServerObject*>* smootherSlot = nullptr;
    // The context of the tree the object was deleted from: set by the parent
    // that deletes it or at the start of the destructor, read by the
    // deleting thread only.
    Context* contextWhileDeleted = nullptr;
    std::string name;
    ChildArrayPtr children;
    std::atomic<const ChildArray*> publishedChildren{nullptr};
    // The size of the published array, stored after it (see storeChildArray).
    std::atomic<int32_t> publishedCount{0};
    mutable std::atomic<int32_t> childReaders{0};
    std::mutex retiredLock;
    std::vector<ChildArrayPtr> retiredChildren;
};

} // namespace Calypter
