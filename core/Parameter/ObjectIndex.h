#pragma once

#include "Parameter/IntParameter.h"
#include "Parameter/IntParameterDescriptor.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

class ModulationIntensityParameterDescriptor;

/** An int parameter that selects a child of another object, the indexed
    group, by its position (0 to the group's child count - 1).

    It is its own descriptor: every index owns a server descriptor named
    "Object Index" (with its own descriptor id) whose range follows the
    group's child count. It listens to the group: when children are added,
    removed or rearranged it first tells its descriptor's listeners that the
    range changed, then refreshes its modulation ranges, then moves its value
    so that it stays on the same child (internal change, no undo).

    The range may be read on any thread: it reads the group's copy-on-write
    child list. Everything else runs on the edit side, like any change of the
    tree. The group is not owned; a group deleted first is forgotten (the
    index keeps its value, and its maximum becomes its minimum).
*/
class ObjectIndex : public IntParameter, public Object::Listener
{
public:
    /** group may be null. The value starts at 0. */
    ObjectIndex(const std::string& name, ServerObject* group);
    /** Leaves the group, then tells its own listeners of the deletion while it is whole. */
    ~ObjectIndex() override;

    /** Makes the index modulatable with a new modulation intensity (default
        arguments), replacing and deleting any earlier one. Called while the
        index is built, before the descriptor is shared. */
    void enableModulationIntensity();
    /** Listens to group (may be null) instead of the current one and calls
        groupChanged; nothing for the current group. */
    void setIndexedGroup(ServerObject* group);
    ServerObject* getIndexedGroup() const { return group.load(); }
    /** Called after the group was replaced; nothing here. */
    virtual void groupChanged();

    IntParameterDescriptor& getIndexDescriptor() { return descriptor; }
    ModulationIntensityParameterDescriptor* getModulationIntensity() const { return modulationIntensity.get(); }

    // --- The descriptor's answers --------------------------------------------
    /** 0 here. */
    virtual int32_t getMinIndex() const;
    /** The larger of the group's child count - 1 and the minimum; the minimum without a group. */
    virtual int32_t getMaxIndex() const;
    /** The value limited to the range, as a decimal integer. */
    virtual std::string convertIndexToText(int32_t value) const;
    /** The text as a decimal integer (blanks, a sign, digits with "," only
        between digits), not limited; the minimum when it is no such number. */
    int32_t convertTextToIndex(const std::string& text) const;

    // --- Object::Listener: the indexed group's notifications -----------------
    void objectDeleted(Object* object) override;
    void objectChildAdded(Object* object, int startIndex, int count) override;
    void objectChildRemoved(Object* object, int startIndex, int count) override;
    void objectChildRearranged(Object* object, const std::vector<int>& newOrder) override;

protected:
    /** Sets the value with the internal change kind: clipped, not recorded for undo, notified. */
    void setIndexValue(int32_t value);
    /** The group's child count (0 without a group). */
    int getGroupSize() const;

private:
    /** The index's own descriptor: every answer comes from the index. */
    class Descriptor : public IntParameterDescriptor
    {
    public:
        explicit Descriptor(ObjectIndex& owner);

        int32_t getMinIntValue() const override;
        int32_t getMaxIntValue() const override;
        bool canModulate() const override;
        ParameterDescriptor* getModulationIntensityDescriptor() const override;
        bool isContinuous() const override { return false; }
        bool allowsUndo() const override { return true; }
        std::string convertValueToText(const ParameterValue& value) const override;
        ParameterValue convertTextToValue(const std::string& text) const override;

    private:
        ObjectIndex& index;
    };

    /** The descriptor-changed notice and the modulation refresh that open every reaction. */
    void rangeChanged();

    std::atomic<ServerObject*> group;
    Descriptor descriptor;
    std::unique_ptr<ModulationIntensityParameterDescriptor> modulationIntensity;
};

} // namespace Calypter
