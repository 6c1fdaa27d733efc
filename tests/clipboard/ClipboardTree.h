#pragma once

#include "Context/Context.h"
#include "Object/ServerObject.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/IntParameter.h"
#include "Parameter/StringParameter.h"
#include "Undo/UndoManager.h"

#include "ClipboardTree.pb.h"

#include <string>

namespace ClipboardTest
{

/** A stored item of a given storage type ("Program", "Track"): a "Name"
    text and a modulatable "Level" 0..127. Its reads can be made to fail. */
class TestItem : public Calypter::TypedStorableObjectBase<ZarvClipboardTest::TestItem, Calypter::ServerObject>
{
public:
    TestItem(const std::string& name, std::string storageType, const std::string& itemName = std::string(),
             int level = 0);
    ~TestItem() override;

    std::string getStorageTypeName() const override { return storageType; }
    bool readFromBuffer(const std::string& bytes) override;

    void writeToMessage(ZarvClipboardTest::TestItem& message) const override;
    void readFromMessage(const ZarvClipboardTest::TestItem& message) override;

    Calypter::StringParameter& getItemName() { return itemName; }
    Calypter::IntParameter& getLevel() { return level; }
    int levelValue() const { return level.getStoredValue(); }

    bool refuseReads = false;

private:
    const std::string storageType;
    Calypter::StringParameter itemName;
    Calypter::IntParameter level;
};

/** A group of items of one storage type, named by index, with an optional
    child limit. Owns its items. */
class ItemList : public Calypter::DynamicSizeObjectGroupBase
{
public:
    ItemList(const std::string& name, std::string childType, int limit = 0);

    std::string getChildStorageTypeName() const override { return childType; }
    int getMaxNumChildren() const override { return limit; }
    Calypter::ServerObject* createChild(int index) override;
    TestItem& item(int index) { return dynamic_cast<TestItem&>(*getChild(index)); }

    int limit;

private:
    const std::string childType;
};

/** The tree's root, with an undo manager that takes undoable edits: the
    context's server object, or (given a name) a subtree of the context's
    server that is added to it by its owner. Destroy it under the context's
    exclusive lock. */
class TreeRoot : public Calypter::ServerObject
{
public:
    explicit TreeRoot(Calypter::Context& context);
    TreeRoot(Calypter::Context& context, const std::string& name);
    ~TreeRoot() override;

    Calypter::Context* getContext() const override { return &context; }
    Calypter::UndoManagerBase* getUndoManager() override { return &undoManager; }
    bool takesUndoableEdits() const override { return true; }

    Calypter::UndoManager undoManager{1000, 0};

private:
    Calypter::Context& context;
    const bool isServer;
};

} // namespace ClipboardTest
