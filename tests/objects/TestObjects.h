/*
 * Supplies concrete objects for tests of the object tree and of storage. The tree nodes own their
 * children and share one notification context by reference, so that context must outlive every
 * node. A value change passes through the base class's notification before it is stored and is
 * announced afterwards. The storable object wraps a single protobuf message and hands it to the
 * coded streams.
 */
#pragma once

#include "Object/DummyParameterDescriptor.h"
#include "Object/Object.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"

#include "Parameter/Value.pb.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ObjectsTest
{

/** The shared notification state of one tree of test objects. */
struct NotificationContext
{
    // Running sum of the deltas that the nodes sharing this context have added.
    int depth = 0;
    std::mutex mutex;
    std::set<Calypter::Object*> pending;
    // Null until a test sets it; the context does not own it.
    Calypter::Object::Listener* publisher = nullptr;
};

/** A text descriptor with an optional unit. */
class TextDescriptor : public Calypter::ParameterDescriptor
{
public:
    explicit TextDescriptor(std::string unitText = std::string()) : unit(std::move(unitText)) {}
    ParameterType getType() const override { return TypeString; }
    Calypter::ParameterValue convertTextToValue(const std::string& text) const override
    {
        return Calypter::ParameterValue(text);
    }
    std::string convertValueToText(const Calypter::ParameterValue& value) const override { return value.toString(); }
    std::string getUnitText() const override { return unit; }

private:
    std::string unit;
};

/** A minimal concrete object: a name, an optional value and owned children. */
class TestObject : public Calypter::Object
{
public:
    // A null descriptor is replaced by the shared dummy, so the member is never null and hasValue
    // can recognise a node without a value by comparing pointers. A descriptor passed in stays the
    // caller's and must outlive the node.
    TestObject(NotificationContext& notificationContext, std::string objectName,
               Calypter::ParameterDescriptor* valueDescriptor = nullptr)
        : context(notificationContext), name(std::move(objectName)),
          descriptor(valueDescriptor != nullptr ? valueDescriptor : &Calypter::DummyParameterDescriptor::getInstance())
    {
    }

    // Called here and not left to the base destructor, because by then virtual calls would no
    // longer reach this class's overrides for the context.
    ~TestObject() override { notifyDeleted(); }

    // The returned pointer is borrowed. It stays valid when the vector grows, since only the
    // unique_ptr moves and not the child itself.
    TestObject* add(std::string childName, Calypter::ParameterDescriptor* valueDescriptor = nullptr)
    {
        children.push_back(std::make_unique<TestObject>(context, std::move(childName), valueDescriptor));
        children.back()->setParent(this);
        return children.back().get();
    }

    bool isValid() const override { return true; }
    void setName(const std::string& newName) override { name = newName; }
    std::string getName() const override { return name; }
    // Builds the path recursively from the root: a root "a" with a child "b" gives "|a" and
    // "|a|b". An unnamed root adds nothing, so its child is just "|b".
    std::string getFullPath() const override
    {
        if (getParent() == nullptr)
            return name.empty() ? std::string() : "|" + name;
        return getParent()->getFullPath() + "|" + name;
    }
    std::string getDisplayPath(const Object* base) const override { return makeDisplayPathFromParents(base); }
    const int32_t* getDatabaseTypes() const override { return nullptr; }
    Poco::UUID getUuid() const override { return Poco::UUID::null(); }
    int64_t writeToDatabase(int64_t, const Poco::UUID&) override { return 0; }
    bool copyFromDatabase(int64_t, int) override { return false; }
    int getNumChildren() const override { return static_cast<int>(children.size()); }
    Object* getChild(int index) const override
    {
        return index >= 0 && index < getNumChildren() ? children[static_cast<size_t>(index)].get() : nullptr;
    }
    bool hasDynamicChildren() const override { return false; }
    std::string getChildStorageTypeName() const override { return std::string(); }
    bool canCreateType(const std::string& type) const override { return type == getChildStorageTypeName(); }
    int createChildren(int, int, int) override { return 0; }
    bool deleteChildren(int index, int count, int) override { return removeChildren(index, count, true); }
    void rearrangeChildren(const std::vector<int>&, int) override {}
    Calypter::ParameterDescriptor* getParameterDescriptor() const override { return descriptor; }
    bool hasValue() const override { return descriptor != &Calypter::DummyParameterDescriptor::getInstance(); }
    Calypter::ParameterValue getValue() const override { return value; }
    void setValue(const Calypter::ParameterValue& newValue, int changeType) override
    {
        // An equal value ends here, without either notification.
        if (newValue == value)
            return;
        // The notification gets a copy, and whatever that copy holds afterwards is stored. The
        // equality test is not repeated, so the change is announced even if the copy was altered
        // back to the old value.
        Calypter::ParameterValue proposed(newValue);
        notifyValueAboutToChange(proposed);
        value = proposed;
        notifyValueChanged(changeType);
    }
    void setValueByRelativeSteps(int, bool, int) override {}
    void suggestValue(const Calypter::ParameterValue&) override {}
    bool isValueEditable() const override { return true; }
    bool readFromBufferWithUndo(const std::string&) override { return false; }
    bool recallDefaultSettingsWithUndo() override { return false; }
    void collectModulationTargets(std::vector<Object*>&) override {}
    std::string getValueAsText(const Calypter::ParameterValue& v) const override
    {
        return descriptor->convertValueToText(v);
    }
    Calypter::UndoManagerBase* getUndoManager() override { return nullptr; }
    void applyValue(const Calypter::ParameterValue& v, int changeType) override { setValue(v, changeType); }
    // Stores directly, without the equality test and notifications of setValue.
    void setValueFromVariant(const Calypter::ParameterValue& v) override { value = v; }
    // A bad index throws std::out_of_range, a negative one too because the cast makes it huge;
    // getChild returns null instead.
    Object* getChildAt(int index) const override { return children.at(static_cast<size_t>(index)).get(); }
    void removeChildEntries(int start, int count, bool destroy) override
    {
        // Clamps the end: with 5 children, start 3 and count 10, entries 4 and 3 are removed. The
        // start is not clamped and must not be negative.
        const int end = std::min(getNumChildren(), start + count);
        // Runs from the back so that erasing an entry does not shift those still to be visited.
        for (int i = end - 1; i >= start; --i)
        {
            // Gives up ownership first, so erasing the emptied pointer leaves the child alive and
            // its deletion is up to others.
            if (!destroy)
                children[static_cast<size_t>(i)].release();
            children.erase(children.begin() + i);
        }
    }
    void addNotificationDepth(int delta) override { context.depth += delta; }
    int getNotificationDepth() const override { return context.depth; }
    Listener* getNotificationPublisher() const override { return context.publisher; }
    // A const method can hand out the mutable mutex because constness does not extend through the
    // context reference.
    std::mutex& getListenerMutex() const override { return context.mutex; }
    std::set<Object*>& getPendingListenerCleanups() const override { return context.pending; }

private:
    NotificationContext& context;
    std::string name;
    Calypter::ParameterDescriptor* descriptor;
    Calypter::ParameterValue value;
    std::vector<std::unique_ptr<TestObject>> children;
};

/** A storable object whose stored form is one Value message (type "Value"). */
class StoredValueObject : public Calypter::StorableObjectBase
{
public:
    explicit StoredValueObject(int32_t version = 3) : storageVersion(version) {}

    std::string getStorageTypeName() const override { return "Value"; }
    int32_t getStorageVersion() const override { return storageVersion; }
    bool isStorable() const override { return true; }
    void writeToStream(Calypter::CodedStreamOutput& output) const override { output.writeMessage(message); }
    bool readFromStream(Calypter::CodedStreamInput& input) override { return input.readMessage(message); }

    ZarvProtocolMessage::Value message;
    // Only reported through getStorageVersion; writeToStream writes the same message whatever it
    // holds.
    int32_t storageVersion;
};

} // namespace ObjectsTest
