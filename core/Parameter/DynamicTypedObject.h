#pragma once

#include "Context/Context.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ServerObject.h"
#include "Object/SubratePauser.h"
#include "Parameter/IntParameter.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/StringParameter.h"
#include "Parameter/StringParameterDescriptor.h"

#include <atomic>
#include <string>

namespace Calypter
{

class ParameterDescriptor;
class UndoableAction;

/** An object with one child, "Object", whose class is chosen by its "Type"
    parameter: B is the base of the possible children, K the type of the type
    index, A the undo action of a type change (made with the type parameter,
    the object and the new value). A type change replaces the child at the
    same index; the old child is disabled through the edit-transaction queue
    (waited for) and deleted. Structural changes (runEdit) pause the object's
    sub-rate processing while they run.

    Threads: as ServerObject; type changes under the context's write lock. */
template <class B, class K, class A>
class DynamicTypedObject : public ServerObject
{
public:
    /** The "Type" parameter: a user's change records an A. */
    class DynamicObjectTypeParameter : public IntParameter
    {
    public:
        explicit DynamicObjectTypeParameter(DynamicTypedObject& container) : IntParameter("Type"), owner(container) {}
        UndoableAction* createValueChangeAction(const ParameterValue& value) override
        {
            return new A(*this, owner, value);
        }

    private:
        DynamicTypedObject& owner;
    };

    explicit DynamicTypedObject(const std::string& name) : ServerObject(name), typeParameter(*this), pauser(*this) {}

    /** Deletes the typed child, then leaves the type parameter. */
    ~DynamicTypedObject() override
    {
        if (B* current = typedObject.load(); current != nullptr)
        {
            const int index = indexOfChild(current);
            if (index >= 0)
                removeChildren(index, 1, false);
            current->unregisterTree();
            delete current;
            typedObject.store(nullptr);
        }
        removeChildren(0, getNumChildren(), false);
    }

    /** Adds the "Type" parameter and makes the child of the initial type. */
    virtual void initialise(ParameterDescriptor* typeDescriptor, K initialType)
    {
        addParameter(&typeParameter, "Type", typeDescriptor, ParameterValue(static_cast<int32_t>(initialType)), 1);
        setObjectType(initialType);
    }
    /** A new child for the type (owned by the object from then on). */
    virtual B* createObjectForType(K type) = 0;
    /** Whether the new child takes the old child's settings. */
    virtual bool keepsSettingsOnTypeChange() const { return false; }
    virtual void typedObjectReplaced(B* /*oldObject*/) {}
    /** Called with the new child once it is in place. */
    virtual void typedObjectCreated(B* /*newObject*/) {}
    virtual void typedObjectInstalled(B* /*newObject*/) {}

    /** Puts a child of the type in place of the current one (at its index),
        or appends the first one. */
    void setObjectType(K type)
    {
        B* child = createObjectForType(type);
        if (child == nullptr)
            return;
        child->setName("Object");
        B* old = typedObject.load();
        if (old == nullptr)
        {
            appendChild(child);
            typedObject.store(child);
            typedObjectCreated(child);
            typedObjectInstalled(child);
            return;
        }
        if (keepsSettingsOnTypeChange())
            child->copyFrom(old);
        replaceChild(indexOfChild(old), child, false);
        typedObjectReplaced(old);
        typedObject.store(child);
        typedObjectCreated(child);
        typedObjectInstalled(child);
        // A job posted for the old child may still be queued: it is disabled
        // through the queue, and deleted only once that ran.
        const auto disable = [old] { old->setEnabled(false); };
        Context* context = getContext();
        if (EditTransactionFifoSet* queues = getEditResources().editTransactionFifoSet)
            queues->callAndWait(disable);
        else
            disable();
        // An engine pass may still use the old child it read before the
        // swap: it goes only after the engine's next block boundary.
        if (context == nullptr || !context->isAudioThread())
            runOnEngineSide([] {});
        old->unregisterTree();
        delete old;
    }

    /** Also read by the engine passes, while a type change may swap it. */
    B* getTypedObject() const { return typedObject.load(); }
    /** The stored type, read without building a value (engine threads read it per voice). */
    K getObjectType() const { return static_cast<K>(typeParameter.getStoredValue()); }
    DynamicObjectTypeParameter& getTypeParameter() { return typeParameter; }
    int32_t getPauseCount() const { return pauser.getPauseCount(); }

    void onParameterChanged(ServerObject* child) override
    {
        ServerObject::onParameterChanged(child);
        if (child == &typeParameter)
            setObjectType(getObjectType());
    }

    /** Structural changes run under a sub-rate pause. */
    void runEdit(const Job& job) override { pauser.performEdit(job); }
    /** Safe while a pause is in place. */
    bool canModifyDirectly() const override { return pauser.getPauseCount() > 0 || ServerObject::canModifyDirectly(); }

protected:
    DynamicObjectTypeParameter typeParameter;

private:
    std::atomic<B*> typedObject{nullptr};
    SubratePauser<DynamicTypedObject> pauser;
};

/** A DynamicTypedObject with a "Name" that follows the type (getDefaultName)
    until the user names the object. */
template <class B, class K, class A>
class NamedDynamicTypedObject : public DynamicTypedObject<B, K, A>
{
public:
    using Base = DynamicTypedObject<B, K, A>;

    explicit NamedDynamicTypedObject(const std::string& name) : Base(name), nameParameter("Name") {}

    /** Leaves the "Name" parameter first. */
    ~NamedDynamicTypedObject() override
    {
        const int index = this->indexOfChild(&nameParameter);
        if (index >= 0)
            this->removeChildren(index, 1, false);
    }

    /** The name of the current type ("Object" here). */
    virtual std::string getDefaultName() const { return "Object"; }

    /** "Name" ("Unnamed"), then "Type" and the child, then the default name. */
    void initialise(ParameterDescriptor* typeDescriptor, K initialType) override
    {
        this->addParameter(&nameParameter, "Name", &NamedDescriptors::nameString(),
                           ParameterValue(std::string("Unnamed")), 1);
        Base::initialise(typeDescriptor, initialType);
        refreshDefaultName();
    }

    /** Unless the user named the object, "Name" becomes getDefaultName. */
    void refreshDefaultName()
    {
        if (nameSetByUser)
            return;
        settingDefaultName = true;
        nameParameter.setValue(ParameterValue(getDefaultName()), Object::ChangedInternallyDirect);
        settingDefaultName = false;
    }

    void onParameterChanged(ServerObject* child) override
    {
        Base::onParameterChanged(child);
        if (child == &this->typeParameter)
            refreshDefaultName();
        else if (child == &nameParameter && !settingDefaultName)
            nameSetByUser = true;
    }

    bool isNameSetByUser() const { return nameSetByUser; }
    StringParameter& getNameParameter() { return nameParameter; }

protected:
    StringParameter nameParameter;

private:
    bool nameSetByUser = false;
    bool settingDefaultName = false;
};

} // namespace Calypter
