/*
 * Provides a minimal node that meets the Object interface with no value, undo manager or database
 * behind it. Each node owns its children, while the notification depth, mutex and pending set live
 * in a Tree that the nodes refer to and share. Calls that would set a value, store the node or
 * edit its children do nothing or report failure, so the tree grows only through add().
 */
#pragma once

#include "Object/Object.h"
#include "Parameter/DummyParameterDescriptor.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Calypter
{
namespace Testing
{

/** A plain node of the simulator's object tree: a name, owned children and
    no value. Ids come from a process-wide counter starting at 2. The tree is
    built before the server starts and not changed while it runs. */
class SimulatorObject : public Object
{
public:
    /** The shared notification state of one tree. */
    struct Tree
    {
        // One count for the whole tree: a change made through one node shows in
        // getNotificationDepth() of the others.
        int depth = 0;
        std::mutex mutex;
        std::set<Object*> pending;
    };

    SimulatorObject(Tree& tree, std::string objectName);
    ~SimulatorObject() override;

    // Appends a child that shares this node's Tree and has this node as parent. The returned
    // pointer is not owning; it stays valid when more children are added, since the vector moves
    // only the unique_ptrs.
    SimulatorObject* add(const std::string& childName);

    bool isValid() const override { return true; }
    // Paths are built on each call, so a new name shows at once in the paths of this node and its
    // descendants.
    void setName(const std::string& newName) override { name = newName; }
    std::string getName() const override { return name; }
    /** The parent's path, "|" and the name; "|" for the root. */
    std::string getFullPath() const override;
    std::string getDisplayPath(const Object* base) const override { return makeDisplayPathFromParents(base); }
    const int32_t* getDatabaseTypes() const override { return nullptr; }
    Poco::UUID getUuid() const override { return Poco::UUID::null(); }
    int64_t writeToDatabase(int64_t, const Poco::UUID&) override { return 0; }
    bool copyFromDatabase(int64_t, int) override { return false; }
    int getNumChildren() const override { return static_cast<int>(children.size()); }
    Object* getChild(int index) const override;
    bool hasDynamicChildren() const override { return false; }
    std::string getChildStorageTypeName() const override { return std::string(); }
    bool canCreateType(const std::string&) const override { return false; }
    int createChildren(int, int, int) override { return 0; }
    bool deleteChildren(int, int, int) override { return false; }
    void rearrangeChildren(const std::vector<int>&, int) override {}
    ParameterDescriptor* getParameterDescriptor() const override { return &DummyParameterDescriptor::getInstance(); }
    bool hasValue() const override { return false; }
    ParameterValue getValue() const override { return ParameterValue(); }
    void setValue(const ParameterValue&, int) override {}
    void setValueByRelativeSteps(int, bool, int) override {}
    void suggestValue(const ParameterValue&) override {}
    bool isValueEditable() const override { return false; }
    bool readFromBufferWithUndo(const std::string&) override { return false; }
    bool recallDefaultSettingsWithUndo() override { return false; }
    void collectModulationTargets(std::vector<Object*>&) override {}
    std::string getValueAsText(const ParameterValue&) const override { return std::string(); }
    UndoManagerBase* getUndoManager() override { return nullptr; }
    void applyValue(const ParameterValue&, int) override {}
    void setValueFromVariant(const ParameterValue&) override {}
    // Unlike getChild(), which returns null for a bad index, this throws std::out_of_range; a
    // negative index becomes a huge size_t and throws too.
    Object* getChildAt(int index) const override { return children.at(static_cast<size_t>(index)).get(); }
    void removeChildEntries(int, int, bool) override {}
    void addNotificationDepth(int delta) override { tree.depth += delta; }
    int getNotificationDepth() const override { return tree.depth; }
    Listener* getNotificationPublisher() const override { return nullptr; }
    std::mutex& getListenerMutex() const override { return tree.mutex; }
    std::set<Object*>& getPendingListenerCleanups() const override { return tree.pending; }

private:
    // Held by reference, so the Tree must outlive its nodes. This also lets the const getters
    // above hand out the mutex and the set for modification.
    Tree& tree;
    std::string name;
    // Destroyed after the destructor's body has run, so a parent announces its deletion before its
    // children do.
    std::vector<std::unique_ptr<SimulatorObject>> children;
};

} // namespace Testing
} // namespace Calypter
