/*
 * Checks how Clipboard copies and pastes object contents and modulation routings, using a small
 * tree of programs and tracks. The general cases run twice, once on the server objects themselves
 * and once through a client's proxies to a simulator in the same process. TreeHost supplies the
 * context, Tree populates it, and the fixture adds the client and the clipboard. Tests pass
 * objects to the clipboard through at(), and read levels, names and undo state straight from the
 * server objects. Over the client, the tree is attached before the simulator starts, and list
 * changes go through edit(), which waits for the client to catch up.
 */
#include "ClipboardTree.h"

#include "Clipboard.h"
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "Engine/EngineContext.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "RemoteObject.h"
#include "VKMClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace Calypter;
using namespace ClipboardTest;

namespace
{

// The context given when copying. A paste check with a different string is refused even if the
// types match.
const std::string context = "Program";

/** Fixed slots whose child type is "Program" (it creates none itself). */
class Bank : public ServerObject
{
public:
    Bank() : ServerObject("Bank") {}
    std::string getChildStorageTypeName() const override { return "Program"; }
};

/** How the clipboard reaches the tree: the server objects themselves, with
    the context's exclusive lock held by the test as a service holds it; or
    the framework's server over tcp loopback through a client's proxies. */
enum class Access
{
    direct,
    overClient
};

// googletest builds test names from this, so it must return distinct strings made of letters,
// digits or underscores.
std::string accessName(const ::testing::TestParamInfo<Access>& info)
{
    return info.param == Access::direct ? "Direct" : "OverClient";
}

/** Where the tree lives: a context of the test's own whose server it is, or
    a subtree "Clipboard" of a simulator's server. */
struct TreeHost
{
    explicit TreeHost(Access access)
    {
        if (access == Access::direct)
        {
            ownContext = std::make_unique<EngineContext>();
            // Held for the host's whole life, so direct clipboard calls run under it. edit() and
            // the fixture's destructor lock the same context again on this thread, so the lock has
            // to be re-entrant.
            ownLock = std::make_unique<Context::WriteLock>(*ownContext);
            return;
        }
        Testing::InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        options.pingIntervalMs = 100;
        simulator = std::make_unique<Testing::InstrumentSimulator>(options);
    }

    Context& context() { return simulator ? simulator->getContext() : *ownContext; }

    // Members are destroyed in reverse order: the simulator goes before the folder it stores in,
    // and the lock is released before its context goes.
    InstrumentTest::TempFolder storage;
    std::unique_ptr<Context> ownContext;
    std::unique_ptr<Context::WriteLock> ownLock;
    std::unique_ptr<Testing::InstrumentSimulator> simulator;
};

/** The tree: its root with "Programs" (a list of programs), "Bank" (fixed
    slots and one track) and "Tracks". */
struct Tree
{
    explicit Tree(TreeHost& host)
        : root(host.simulator ? std::make_unique<TreeRoot>(host.context(), "Clipboard")
                              : std::make_unique<TreeRoot>(host.context()))
    {
        root->appendChild(&programs);
        root->appendChild(&bank);
        root->appendChild(&tracks);
        // The order is significant: tests that paste into following siblings rely on Drums
        // standing between Slot 2 and Slot 3.
        for (TestItem* slot : {&slot1, &slot2, &drums, &slot3})
            bank.appendChild(slot);
    }

    ~Tree()
    {
        // The slots are members declared after the bank and so are destroyed before it; they must
        // be taken out first, or the bank would be left with dead children.
        bank.removeChildren(0, bank.getNumChildren(), false);
        programs.resize(0);
        tracks.resize(0);
    }

    // Declared first so that it outlives the objects attached to it.
    std::unique_ptr<TreeRoot> root;
    ItemList programs{"Programs", "Program"};
    Bank bank;
    ItemList tracks{"Tracks", "Track"};
    // The arguments are the object's name, its type, the content of its name child and its level.
    TestItem slot1{"Slot 1", "Program", "Empty", 11};
    TestItem slot2{"Slot 2", "Program", "Lead", 22};
    // The only Track in a bank whose child type is Program, which makes it the mismatched target
    // or sibling in the paste tests.
    TestItem drums{"Drums", "Track", "Kit", 33};
    TestItem slot3{"Slot 3", "Program", "Pad", 44};
};

ClientTiming fastTiming()
{
    ClientTiming timing;
    timing.pollTimeoutMs = 200;
    // The simulator pings every 100 ms, so about fifty pings in a row would have to be missed
    // before this runs out.
    timing.pingTimeoutMs = 5000;
    return timing;
}

/** The same cases for both kinds of access. The test reads and changes the
    instrument side directly (edit() takes the context's lock and, over the
    client, waits until the proxies heard of the change); the clipboard works
    on at(object). */
class ClipboardFixture : public ::testing::TestWithParam<Access>
{
protected:
    ClipboardFixture()
        : host(GetParam()), tree(std::make_unique<Tree>(host)), root(*tree->root), programs(tree->programs),
          bank(tree->bank), tracks(tree->tracks), slot1(tree->slot1), slot2(tree->slot2), drums(tree->drums),
          slot3(tree->slot3)
    {
        if (host.simulator)
            host.simulator->getServer().appendChild(&root);
        // The client is not connected yet, so these edits skip the checkpoint and only fill the
        // lists.
        setUpList(programs, 3);
        setUpList(tracks, 2);
    }

    ~ClipboardFixture() override
    {
        // The clipboard and the proxies depend on the client, so they go before it disconnects.
        // The tree is then removed under the lock, since a simulator may still be running on that
        // context.
        clipboard.reset();
        proxies.clear();
        client.disconnect();
        Context::WriteLock exclusive(host.context());
        tree.reset();
    }

    void SetUp() override
    {
        // Done here rather than in the constructor because the ASSERT macros return from the
        // function, which a constructor does not allow.
        if (host.simulator)
        {
            ASSERT_TRUE(host.simulator->start());
            client.requestTimeoutMs = 1000;
            client.dataTimeoutMs = 4000;
            ASSERT_EQ(0, client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", host.simulator->getPort(), ""));
            clipboard = std::make_unique<Clipboard>(&client);
        }
        else
        {
            // Without a client the clipboard works directly on server objects.
            clipboard = std::make_unique<Clipboard>(nullptr);
        }
    }

    bool overClient() const { return host.simulator != nullptr; }

    /** What the clipboard works on for the object: the object itself, or
        its proxy (held until the test ends). */
    Object* at(ServerObject& object)
    {
        if (!overClient())
            return &object;
        RemoteObjectReference proxy = client.getRemoteObject(object.getFullPath());
        EXPECT_TRUE(proxy) << object.getFullPath();
        // The caller gets a raw pointer, so the reference is kept here to keep the proxy alive.
        // setUpList() drops these references, so pointers obtained earlier must be fetched again
        // after it.
        proxies.push_back(proxy);
        return proxy.get();
    }

    /** Runs a change of the instrument side under the context's lock; over
        the client, then waits until the client has heard of it. */
    template <class Change>
    auto edit(Change change)
    {
        // Declared before the lock and therefore destroyed after it: the change is made, the lock
        // is released, and only then does the checkpoint wait for the client. Waiting with the
        // lock still held could block the server that has to answer.
        struct Sync
        {
            ClipboardFixture& fixture;
            ~Sync()
            {
                if (fixture.overClient() && fixture.client.isConnected())
                    EXPECT_TRUE(fixture.client.checkpoint(3000));
            }
        } sync{*this};
        Context::WriteLock exclusive(host.context());
        return change();
    }

    /** count items with the levels 100, 101, ... The proxies of the old
        items are let go: a child deleted with its list is not announced. */
    void setUpList(ItemList& list, int count)
    {
        proxies.clear();
        edit([&] {
            // Emptying the list first replaces every item, so no level or flag from an earlier
            // case carries over.
            list.resize(0);
            list.resize(count);
            for (int i = 0; i < count; ++i)
                list.item(i).getLevel().setValue(ParameterValue(int32_t(100 + i)), Object::ChangedInternallyDirect);
        });
    }

    static std::vector<int> levels(ItemList& list)
    {
        std::vector<int> result;
        for (int i = 0; i < list.getNumChildren(); ++i)
            result.push_back(list.item(i).levelValue());
        return result;
    }

    std::string undoName() { return root.undoManager.getUndoDescription(); }
    bool undoOnInstrument() { return edit([&] { return root.undoManager.undo(); }); }
    void clearUndoHistory() { edit([&] { root.undoManager.clearUndoHistory(); }); }

    /** Copies the three program slots of the bank (levels 11, 22, 44). */
    void copyThreeSlots() { ASSERT_TRUE(clipboard->copyObjects({at(slot1), at(slot2), at(slot3)}, std::nullopt, context)); }

    // The order matters: host and tree must be built before the references below, which point into
    // the tree and are valid only until it is reset.
    TreeHost host;
    std::unique_ptr<Tree> tree;
    TreeRoot& root;
    ItemList& programs;
    Bank& bank;
    ItemList& tracks;
    TestItem& slot1;
    TestItem& slot2;
    TestItem& drums;
    TestItem& slot3;
    VKMClient client{fastTiming()};
    std::vector<RemoteObjectReference> proxies;
    std::unique_ptr<Clipboard> clipboard;
};

/** The modulation routings, on server objects only. */
class ClipboardModulationFixture : public ClipboardFixture
{
};

} // namespace

TEST_P(ClipboardFixture, TheNameChildNamesTheContentAndTheTransaction)
{
    edit([&] { programs.item(0).getItemName().setValue(ParameterValue("Init"), Object::ChangedInternallyDirect); });
    ASSERT_TRUE(clipboard->copy(at(programs.item(0)), context));
    EXPECT_EQ(clipboard->getTypeName(), "Program");
    EXPECT_EQ(clipboard->getDisplayName(), "Init");
    EXPECT_EQ(clipboard->getNumBuffers(), 1);

    // The arguments are the targets, whether to open a named transaction, its name and the child
    // limit. Without a name, the clipboard composes one from the type, the copied content's name
    // and the target.
    ASSERT_TRUE(clipboard->paste({at(slot1)}, true, std::nullopt, 0));
    EXPECT_EQ(undoName(), "Paste Program 'Init' to 'Slot 1'");
    EXPECT_EQ(slot1.levelValue(), 100);
    EXPECT_EQ(slot1.getItemName().getStoredValue(), "Init");

    // The pasted level and the pasted name come back in a single undo step.
    ASSERT_TRUE(undoOnInstrument());
    EXPECT_EQ(slot1.levelValue(), 11);
    EXPECT_EQ(slot1.getItemName().getStoredValue(), "Empty");

    ASSERT_TRUE(clipboard->paste({at(slot2)}, true, std::string("Paste Program"), 0));
    EXPECT_EQ(undoName(), "Paste Program");

    // Without the flag no transaction is named.
    clearUndoHistory();
    ASSERT_TRUE(clipboard->paste({at(slot3)}, false, std::string("Unused"), 0));
    EXPECT_EQ(slot3.levelValue(), 100);
    EXPECT_NE(undoName(), "Unused");
}

TEST_P(ClipboardFixture, WhatCanTakeAPaste)
{
    // Nothing has been copied yet, so even a matching slot is refused.
    EXPECT_FALSE(clipboard->canPaste(at(slot1), context));
    ASSERT_TRUE(clipboard->copy(at(slot2), context));

    // The list already has three children, so this limit makes it full.
    programs.limit = 3;
    const struct Case
    {
        const char* what;
        Object* object;
        std::string context;
        bool expected;
    } cases[] = {
        {"same type", at(slot1), context, true},
        {"another context", at(slot1), "Program Name", false},
        {"another type", at(drums), context, false},
        {"container of the type", at(tracks), context, false},
        {"full container", at(programs), context, false},
        {"no object", nullptr, context, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clipboard->canPaste(c.object, c.context), c.expected) << c.what;
    // Zero lifts the limit, and the container refused above now accepts the paste.
    programs.limit = 0;
    EXPECT_TRUE(clipboard->canPaste(at(programs), context));
}

TEST_P(ClipboardFixture, OneBufferOntoSeveralTargets)
{
    ASSERT_TRUE(clipboard->copy(at(programs.item(2)), context));
    // With explicit targets, the Track among them is skipped and the paste still succeeds. This
    // differs from the walk along siblings, where a wrong type ends the paste with false.
    ASSERT_TRUE(clipboard->paste({at(slot1), at(drums), at(slot2), at(slot3)}, true, std::nullopt, 0));
    EXPECT_EQ(slot1.levelValue(), 102);
    EXPECT_EQ(slot2.levelValue(), 102);
    EXPECT_EQ(slot3.levelValue(), 102);
    EXPECT_EQ(drums.levelValue(), 33);

    // One transaction holds every write.
    ASSERT_TRUE(undoOnInstrument());
    EXPECT_EQ(slot1.levelValue(), 11);
    EXPECT_EQ(slot2.levelValue(), 22);
    EXPECT_EQ(slot3.levelValue(), 44);
}

TEST_P(ClipboardFixture, MoreBuffersThanTargetsFillTheFollowingSiblings)
{
    // Three buffers, 11, 22 and 44, start at the target. With 5 children and target 1, they
    // overwrite indexes 1 to 3 and index 4 keeps 104. With 3 children, indexes 1 and 2 are
    // overwritten and a fourth child is created for 44.
    const struct Case
    {
        // The limit caps the number of children, with 0 meaning none. With 2 children, target 1
        // and limit 3, one item is overwritten and one created, and 44 is left over.
        int children, target, limit;
        std::vector<int> expected;
    } cases[] = {
        {5, 1, 0, {100, 11, 22, 44, 104}},
        {3, 1, 0, {100, 11, 22, 44}},
        {2, 1, 3, {100, 11, 22}},
        {3, 2, 3, {100, 101, 11}},
        {1, 0, 0, {11, 22, 44}},
    };
    copyThreeSlots();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.children) + " children, target " + std::to_string(c.target));
        setUpList(programs, c.children);
        // A paste cut short by the limit still counts as a success.
        EXPECT_TRUE(clipboard->paste({at(programs.item(c.target))}, true, std::nullopt, c.limit));
        EXPECT_EQ(levels(programs), c.expected);
    }

    // Buffers are reused cyclically over more targets than buffers.
    setUpList(programs, 5);
    // Four targets share three buffers, so the fourth starts over with 11. The fifth item is not a
    // target and keeps 104.
    EXPECT_TRUE(clipboard->paste({at(programs.item(0)), at(programs.item(1)), at(programs.item(2)), at(programs.item(3))}, false,
                                std::nullopt, 0));
    EXPECT_EQ(levels(programs), (std::vector<int>{11, 22, 44, 11, 104}));
}

TEST_P(ClipboardFixture, AContainerTakesNewChildrenUpToTheLimit)
{
    copyThreeSlots();
    // Nine children under a limit of 10 leave room for just the first of the three buffers.
    setUpList(programs, 9);
    EXPECT_TRUE(clipboard->paste({at(programs)}, true, std::nullopt, 10));
    EXPECT_EQ(programs.getNumChildren(), 10);
    EXPECT_EQ(programs.item(9).levelValue(), 11);
    // The first 'Programs' is the default name for several copied programs, not that of their
    // parent, which is the bank; the second is the target container.
    EXPECT_EQ(undoName(), "Paste Program 'Programs' to 'Programs'");

    // A container at its limit takes nothing and opens no transaction.
    clearUndoHistory();
    EXPECT_FALSE(clipboard->paste({at(programs)}, true, std::string("Nothing"), 10));
    // A limit below the current ten children is refused in the same way and removes nothing.
    EXPECT_FALSE(clipboard->paste({at(programs)}, true, std::string("Nothing"), 4));
    EXPECT_EQ(programs.getNumChildren(), 10);
    EXPECT_NE(undoName(), "Nothing");

    EXPECT_TRUE(clipboard->paste({at(programs)}, true, std::string("All"), 0));
    EXPECT_EQ(programs.getNumChildren(), 13);
    const std::vector<int> all = levels(programs);
    // With no limit all three buffers are appended in the order they were copied, at indexes 10 to
    // 12.
    EXPECT_EQ((std::vector<int>{all.begin() + 10, all.end()}), (std::vector<int>{11, 22, 44}));
    // The children's creation is undone with their contents.
    ASSERT_TRUE(undoOnInstrument());
    EXPECT_EQ(programs.getNumChildren(), 10);

    // A container that cannot hold the type takes nothing.
    EXPECT_FALSE(clipboard->paste({at(tracks)}, true, std::nullopt, 0));
    EXPECT_EQ(tracks.getNumChildren(), 2);
}

TEST_P(ClipboardFixture, CopyingSeveralObjects)
{
    ASSERT_TRUE(clipboard->copyObjects({at(tracks.item(0)), at(tracks.item(1))}, std::nullopt, "Track"));
    EXPECT_EQ(clipboard->getDisplayName(), "Tracks");
    EXPECT_EQ(clipboard->getTypeName(), "Track");
    EXPECT_EQ(clipboard->getNumBuffers(), 2);

    // Failures keep the content.
    EXPECT_FALSE(clipboard->copyObjects({at(slot1), at(drums)}, std::string("Mixed"), context));
    EXPECT_FALSE(clipboard->copyObjects({}, std::nullopt, context));
    EXPECT_FALSE(clipboard->copy(at(bank), context));
    EXPECT_FALSE(clipboard->copy(nullptr, context));
    // Four refused copies in a row, of mixed types, an empty list, the bank and a null object,
    // left the earlier content in place.
    EXPECT_EQ(clipboard->getDisplayName(), "Tracks");

    ASSERT_TRUE(clipboard->copyObjects({at(slot1), at(slot2)}, std::string("Two Slots"), context));
    EXPECT_EQ(clipboard->getDisplayName(), "Two Slots");
}

TEST_P(ClipboardFixture, ASiblingOfAnotherTypeEndsThePaste)
{
    copyThreeSlots();
    // Slot 2 takes 11, then the next sibling is a Track, so the walk stops and reports failure.
    // Slot 3 is not reached although its type would fit, and the write already made stays.
    EXPECT_FALSE(clipboard->paste({at(slot2)}, true, std::nullopt, 0));
    EXPECT_EQ(slot2.levelValue(), 11);
    EXPECT_EQ(drums.levelValue(), 33);
    EXPECT_EQ(drums.getItemName().getStoredValue(), "Kit");
    EXPECT_EQ(slot3.levelValue(), 44);
}

TEST_P(ClipboardFixture, AFailedWriteEndsThePasteAndKeepsTheWorkDone)
{
    ASSERT_TRUE(clipboard->copy(at(programs.item(1)), context));
    // Makes this item reject the content pasted into it, which stands for a write failing halfway
    // through.
    slot2.refuseReads = true;
    EXPECT_FALSE(clipboard->paste({at(slot1), at(slot2), at(slot3)}, true, std::string("Paste test"), 0));
    EXPECT_EQ(slot1.levelValue(), 101);
    EXPECT_EQ(slot2.levelValue(), 22);
    // The paste stops at the first failure, so this target is not tried.
    EXPECT_EQ(slot3.levelValue(), 44);
    // The undo manager drops its history after a failed action and stays dirty.
    EXPECT_TRUE(root.undoManager.isDirty());

    // In the sibling walk too.
    ASSERT_TRUE(clipboard->copyObjects({at(slot3), at(slot2)}, std::nullopt, context));
    setUpList(programs, 3);
    programs.item(1).refuseReads = true;
    EXPECT_FALSE(clipboard->paste({at(programs.item(0))}, true, std::nullopt, 0));
    // Item 0 took the first buffer, 44; item 1 refused 22 and kept 101, and item 2 was outside the
    // two buffers.
    EXPECT_EQ(levels(programs), (std::vector<int>{44, 101, 102}));
}

TEST_P(ClipboardModulationFixture, ModulationRoutingsCopyAndPaste)
{
    IntParameter& source = slot1.getLevel();
    // Appends one routing to the parameter: the source id, the depth, and the id of the source
    // that modulates the depth. The child count taken before the creation is the index of the new
    // child.
    const auto addRouting = [](IntParameter& parameter, int32_t from, int32_t depth, int32_t depthFrom) {
        const int index = parameter.getNumChildren();
        parameter.createChildren(-1, 1, Object::ChangedInternallyDirect);
        auto& modulation = dynamic_cast<Modulation&>(*parameter.getChild(index));
        modulation.getSourceSelector().setValue(ParameterValue(from), Object::ChangedInternallyDirect);
        modulation.getIntensityParameter().setValue(ParameterValue(depth), Object::ChangedInternallyDirect);
        modulation.getIntensityModSourceSelector().setValue(ParameterValue(depthFrom), Object::ChangedInternallyDirect);
    };
    addRouting(source, 313, 50, 0);
    addRouting(source, 20, -10, 314);

    // Refused while the clipboard is empty; the same call succeeds once the slot itself has been
    // copied.
    EXPECT_FALSE(clipboard->copyModulation({&source}));
    ASSERT_TRUE(clipboard->copy(&slot1, context));
    ASSERT_TRUE(clipboard->copyModulation({&source}));

    IntParameter& target = slot2.getLevel();
    for (int i = 0; i < 3; ++i)
        addRouting(target, 1, 1, 1);
    // Two targets do not match the single copied buffer, so nothing is pasted.
    EXPECT_FALSE(clipboard->pasteModulation({&target, &slot3.getLevel()}));
    ASSERT_TRUE(clipboard->pasteModulation({&target}));
    // The parameter's value travels with the routings: the target was at 22 and now has the
    // source's 11.
    EXPECT_EQ(target.getValue().toInt(), 11);
    // Pasting replaces the target's routings instead of adding to them: its three give way to the
    // two copied ones, in their original order.
    ASSERT_EQ(target.getNumChildren(), 2);
    auto& second = dynamic_cast<Modulation&>(*target.getChild(1));
    EXPECT_EQ(second.getSourceId(), 20);
    EXPECT_EQ(second.getIntensityValue().toInt(), -10);
    EXPECT_EQ(second.getIntensityModSourceId(), 314);
    EXPECT_EQ(dynamic_cast<Modulation&>(*target.getChild(0)).getSourceId(), 313);

    // Objects whose children are no modulations cannot give routings.
    EXPECT_FALSE(clipboard->copyModulation({&bank}));
    EXPECT_FALSE(clipboard->copyModulation({nullptr}));
    // The clipboard now holds three buffers, so a single parameter no longer matches, and the new
    // copy has also replaced the routings taken before.
    copyThreeSlots();
    EXPECT_FALSE(clipboard->copyModulation({&source}));
    EXPECT_FALSE(clipboard->pasteModulation({&target}));
    source.resize(0);
    target.resize(0);
}

INSTANTIATE_TEST_SUITE_P(Access, ClipboardFixture, ::testing::Values(Access::direct, Access::overClient), accessName);
// Runs with direct access only, because the test hands server objects to the clipboard without
// going through at().
INSTANTIATE_TEST_SUITE_P(Access, ClipboardModulationFixture, ::testing::Values(Access::direct), accessName);
