/*
 * Supplies doubles for object-tree tests: a value descriptor, a tree node, an int parameter and a
 * listener. The descriptor and the node expose public fields that a test sets to steer the answers
 * the code under test receives. What happened is kept as short strings, in the node's hooks and in
 * the recorder's events, so a test can compare whole sequences. The recorder guards its list with
 * a mutex, while the node's hooks have no lock.
 */
#pragma once

#include "Context/Context.h"
#include "Object/ParameterDescriptor.h"
#include "Object/ServerObject.h"
#include "Parameter/ParameterBaseWithValue.h"
#include "Undo/UndoManagerBase.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace ContextTest
{

/** An int range that clips and validates; undo and modulation switchable. */
class RangeDescriptor : public Calypter::ParameterDescriptor
{
public:
    // The minimum must not exceed the maximum, since std::clamp requires ordered bounds.
    RangeDescriptor(int32_t minimum, int32_t maximum) : low(minimum), high(maximum) {}

    ParameterType getType() const override { return TypeNumericInt; }
    int32_t getMinIntValue() const override { return low; }
    int32_t getMaxIntValue() const override { return high; }
    // With a range of 0 to 10, 15 becomes 10 and -3 becomes 0. A value that is not an int stays as
    // it is.
    void clipValue(Calypter::ParameterValue& value) const override
    {
        if (value.isInt())
            value.setInt(std::clamp(value.toInt(), low, high));
    }
    // Does not look at the range: with 0 to 10, 15 is still valid and left to clipValue. Refused
    // are values of another type and the one number in rejected.
    bool isValidValue(const Calypter::ParameterValue& value) const override
    {
        return value.isInt() && value.toInt() != rejected;
    }
    bool allowsUndo() const override { return undoAllowed; }
    bool canModulate() const override { return modulatable; }
    // std::stoi throws on text without a leading number or beyond the int range, and ignores what
    // follows the digits: "12 ms" gives 12.
    Calypter::ParameterValue convertTextToValue(const std::string& text) const override
    {
        return Calypter::ParameterValue(static_cast<int32_t>(std::stoi(text)));
    }
    std::string convertValueToText(const Calypter::ParameterValue& value) const override { return value.toString(); }

    int32_t low, high;
    // Writable, so a test can pick a number inside its range and have it refused even though
    // clipping would leave it alone.
    int32_t rejected = -12345;
    bool undoAllowed = true;
    bool modulatable = false;
};

/** A server object whose tree-level answers a test can set (used as a root). */
class TestNode : public Calypter::ServerObject
{
public:
    // The context is borrowed, not owned. Without one the node asks the base class, as any child
    // in a tree would.
    explicit TestNode(const std::string& name, Calypter::Context* ownContext = nullptr)
        : ServerObject(name), context(ownContext)
    {
    }

    Calypter::Context* getContext() const override
    {
        return context != nullptr ? context : ServerObject::getContext();
    }
    // The flag can only add a yes: true forces the answer, false leaves it to the base class. The
    // next method works the same way.
    bool isInRunningEngine() const override { return runningInEngine || ServerObject::isInRunningEngine(); }
    bool takesUndoableEdits() const override { return undoableEdits || ServerObject::takesUndoableEdits(); }
    // The other way round from the two above: false forces a no, while true still needs the
    // consent of the base class.
    bool canModifyDirectly() const override { return modifyDirectly && ServerObject::canModifyDirectly(); }
    Calypter::UndoManagerBase* getUndoManager() override
    {
        return undoManager != nullptr ? undoManager : ServerObject::getUndoManager();
    }
    void onChildrenInserted(int index, int count) override
    {
        // Two children put in at index 3 are noted as "inserted 3,2", index first and then the
        // count.
        hooks.push_back("inserted " + std::to_string(index) + "," + std::to_string(count));
    }
    void onChildrenRemoved(int index, int count) override
    {
        hooks.push_back("removed " + std::to_string(index) + "," + std::to_string(count));
    }

    // Public so that a test can clear it when the context is destroyed before the node.
    Calypter::Context* context;
    bool runningInEngine = false;
    bool undoableEdits = false;
    bool modifyDirectly = true;
    Calypter::UndoManagerBase* undoManager = nullptr;
    std::vector<std::string> hooks;
};

/** An int parameter that stores what it is given. */
class IntParam : public Calypter::ParameterBaseWithValue<int>
{
public:
    explicit IntParam(const std::string& name = std::string(), int initial = 0)
        : ParameterBaseWithValue<int>(name, initial)
    {
    }
    // Stores without clipping or validation, so a test sees exactly what reached the parameter.
    // Anything that is not an int becomes 0.
    void setValueFromVariant(const Calypter::ParameterValue& value) override
    {
        storeValue(value.isInt() ? value.toInt() : 0);
    }
    bool isEngineValue() const override { return true; }
};

/** Records the notifications of the objects it listens to. */
class Recorder : public Calypter::Object::Listener
{
public:
    // The name is copied into the event at once, so the text remains usable after the object is
    // gone.
    void objectDeleted(Calypter::Object* o) override { add("deleted " + o->getName()); }
    void objectRenamed(Calypter::Object* o) override { add("renamed " + o->getName()); }
    void objectValueAboutToChange(Calypter::Object*) override { add("aboutToChange"); }
    void objectValueChanged(Calypter::Object* o, int type) override
    {
        add("changed " + o->getValue().toString() + " type " + std::to_string(type));
    }
    void objectValueDescriptorReassigned(Calypter::Object*) override { add("descriptor"); }
    void objectChildAboutToChange(Calypter::Object*, int index, Calypter::Object*) override
    {
        add("childAboutToChange " + std::to_string(index));
    }
    void objectChildChanged(Calypter::Object*, int index, Calypter::Object*) override
    {
        add("childChanged " + std::to_string(index));
    }
    void objectChildAdded(Calypter::Object*, int start, int count) override
    {
        add("added " + std::to_string(start) + "," + std::to_string(count));
    }
    void objectChildRemoved(Calypter::Object*, int start, int count) override
    {
        add("removed " + std::to_string(start) + "," + std::to_string(count));
    }
    void objectChildRearranged(Calypter::Object*, const std::vector<int>& order) override
    {
        // An order of 2, 0, 1 is written as "rearranged 2 0 1".
        std::string text = "rearranged";
        for (int i : order)
            text += " " + std::to_string(i);
        add(text);
    }

    // Empties the list as it reads it, so each call returns just the events since the previous
    // one. The swap keeps the time under the lock short.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> result;
        result.swap(events);
        return result;
    }

private:
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }

    // Guards events, because notifications may arrive on another thread than the one calling take.
    // It is not recursive, so code holding it must not call add or take.
    std::mutex lock;
    std::vector<std::string> events;
};

/** The names of an object's children, in order. */
inline std::vector<std::string> childNames(const Calypter::Object& object)
{
    // Returns copies of the names, which stay valid when the tree changes. An object without
    // children gives an empty list.
    std::vector<std::string> names;
    for (int i = 0; i < object.getNumChildren(); ++i)
        names.push_back(object.getChild(i)->getName());
    return names;
}

} // namespace ContextTest
