/*
 * Checks an object whose last child is made from a type value, and a list of steps with a fixed
 * upper size. A change of the type parameter makes the slot build a new child, put it where the
 * old one was, delete the old one and renew the default name. The helper classes record what can't
 * be seen afterwards: the state of a child when it is deleted, the places where children changed
 * and the edit depth passed to the parent. Edits run through runEdit, which pauses only when the
 * parent forbids direct changes.
 */
#include "ContextTestSupport.h"
#include "Engine/EngineContext.h"
#include "Object/TypeChangeAction.h"
#include "Parameter/DynamicTypedObject.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStepList.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace Calypter;

namespace
{

/** The type and enabled state of every typed child at its deletion. */
std::vector<std::pair<int, bool>> deletedKinds;

class Kind : public ServerObject
{
public:
    explicit Kind(int kindType) : ServerObject("made"), type(kindType) {}
    // The ServerObject part is still whole while this body runs, so its enabled state can still be
    // read here.
    ~Kind() override { deletedKinds.emplace_back(type, isEnabled()); }
    const int type;
};

class Slot : public NamedDynamicTypedObject<ServerObject, int, TypeChangeAction>
{
public:
    Slot() : NamedDynamicTypedObject("Slot") {}
    ServerObject* createObjectForType(int type) override { return new Kind(type); }
    // The name is built from the current type, so it differs after each type change; for type 3 it
    // is "Kind 3".
    std::string getDefaultName() const override { return "Kind " + std::to_string(getObjectType()); }
    std::string getNameValue() { return getNameParameter().getValue().toString(); }
};

/** A parent that says whether changes below it may be made directly (no
    engine processes here, so it allows them while the tree is built). */
class Host : public ServerObject
{
public:
    explicit Host(Context& owner) : ServerObject(std::string()), context(owner) {}
    // A test may have left direct changes forbidden, so they are allowed again before the children
    // are taken out. The false keeps them from being deleted, as the tests append objects that
    // live on the stack.
    ~Host() override
    {
        changesAreSafe = true;
        removeChildren(0, getNumChildren(), false);
    }
    Context* getContext() const override { return &context; }
    bool canModifyDirectly() const override { return changesAreSafe.load(); }
    // Only the sum is kept, so a start and an end that match bring it back to 0.
    void adjustEditDepth(int delta) override { depth += delta; }

    Context& context;
    std::atomic<bool> changesAreSafe{true};
    std::atomic<int> depth{0};
};

struct ChildWatcher : Object::Listener
{
    std::vector<int> changedAt;
    void objectChildChanged(Object*, int index, Object*) override { changedAt.push_back(index); }
};

class DynamicTypedObjectTest : public ::testing::Test
{
protected:
    // The list is shared by the whole program, so entries from an earlier test have to go first.
    void SetUp() override { deletedKinds.clear(); }

    EngineContext context;
    ContextTest::RangeDescriptor typeDescriptor{0, 5};
};

} // namespace

TEST_F(DynamicTypedObjectTest, ANewTypeReplacesTheChildInPlace)
{
    Host host(context);
    Slot slot;
    host.appendChild(&slot);
    slot.initialise(&typeDescriptor, 1);
    // The slot holds its name, its type and then the typed object, which therefore stands at index
    // 2.
    ASSERT_EQ(slot.getNumChildren(), 3);
    EXPECT_EQ(slot.getChild(0)->getName(), "Name");
    EXPECT_EQ(slot.getChild(1)->getName(), "Type");
    auto* first = dynamic_cast<Kind*>(slot.getChild(2));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getName(), "Object");
    EXPECT_EQ(first->type, 1);
    EXPECT_EQ(slot.getNameValue(), "Kind 1");

    ChildWatcher watcher;
    slot.addListener(&watcher);
    slot.getTypeParameter().setValue(ParameterValue(int32_t(3)), Object::ChangedInternallyDirect);
    auto* second = dynamic_cast<Kind*>(slot.getChild(2));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->type, 3);
    EXPECT_EQ(second->getName(), "Object");
    EXPECT_EQ(second->getParent(), &slot);
    EXPECT_EQ(slot.getTypedObject(), second);
    EXPECT_EQ(slot.getNumChildren(), 3);
    // A single change at index 2 is reported, so listeners see one replacement there.
    EXPECT_EQ(watcher.changedAt, std::vector<int>{2});
    // The old child was disabled before it went.
    EXPECT_EQ(deletedKinds, (std::vector<std::pair<int, bool>>{{1, false}}));
    // The name followed from "Kind 1" to "Kind 3" because nobody had set it by hand.
    EXPECT_EQ(slot.getNameValue(), "Kind 3");

    // A name set by hand stays through later type changes.
    slot.getNameParameter().setValue(ParameterValue(std::string("Mine")), Object::ChangedInternallyDirect);
    slot.getTypeParameter().setValue(ParameterValue(int32_t(2)), Object::ChangedInternallyDirect);
    EXPECT_EQ(dynamic_cast<Kind*>(slot.getChild(2))->type, 2);
    EXPECT_EQ(slot.getNameValue(), "Mine");
    EXPECT_TRUE(slot.isNameSetByUser());
    slot.removeListener(&watcher);
}

TEST_F(DynamicTypedObjectTest, StructuralChangesPauseTheSubRateOnce)
{
    struct Case
    {
        const char* name;
        bool hosted;
        bool safeParent;
        // The expected pause count inside the edit; the host's edit depth has to have the same
        // value.
        int pauseInside;
    };
    const Case cases[] = {
        {"below a running engine", true, false, 1},
        {"below a parent that allows direct changes", true, true, 0},
        {"without a parent", false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Host host(context);
        Slot slot;
        if (c.hosted)
            host.appendChild(&slot);
        // The slot is built while the host still allows direct changes. The answer of the case is
        // set only afterwards, so it affects the edit and not the setup.
        slot.initialise(&typeDescriptor, 0);
        host.changesAreSafe = c.safeParent;

        // The start value -1 is no possible result, so a job that did not run fails the checks
        // below.
        int pauseInside = -1, depthInside = -1, nestedPause = -1, nestedDepth = -1;
        bool safeInside = false;
        slot.runEdit([&] {
            pauseInside = slot.getPauseCount();
            depthInside = host.depth.load();
            safeInside = slot.canModifyDirectly();
            // Already paused: runs at once, without a second pause.
            slot.runEdit([&] {
                nestedPause = slot.getPauseCount();
                nestedDepth = host.depth.load();
            });
        });
        // Below the forbidding parent both the outer and the nested job see a count and a depth of
        // 1, not 2. In the other two cases all four values stay 0.
        EXPECT_EQ(pauseInside, c.pauseInside);
        EXPECT_EQ(nestedPause, c.pauseInside);
        EXPECT_EQ(depthInside, c.pauseInside);
        EXPECT_EQ(nestedDepth, c.pauseInside);
        // This demands something only in the first case: the host still says no, but the pause
        // lets the slot allow direct changes.
        EXPECT_TRUE(safeInside || !c.hosted || c.safeParent);
        // Both counters have to be back at 0, or the sub-rate would stay paused after the edit.
        EXPECT_EQ(slot.getPauseCount(), 0);
        EXPECT_EQ(host.depth.load(), 0);
        // The slot lives on the stack and is taken out without being deleted, which needs direct
        // changes to be allowed again.
        host.changesAreSafe = true;
        if (c.hosted)
            host.removeChildren(0, host.getNumChildren(), false);
    }
}

TEST(TimingStepListTest, StepsAreNamedByIndexAndStopAtSixtyFour)
{
    ContextTest::RangeDescriptor stepDescriptor(0, 100);
    TimingStepList list("Steps", &stepDescriptor);
    // The result is the number of children really made: 70 are asked for, 64 fit. The next call
    // finds the list full and returns 0.
    EXPECT_EQ(list.createChildren(0, 70, Object::ChangedInternallyDirect), 64);
    EXPECT_EQ(list.getNumChildren(), 64);
    EXPECT_EQ(list.createChildren(64, 1, Object::ChangedInternallyDirect), 0);
    EXPECT_EQ(list.getChild(63)->getName(), "63");

    // createChild only builds the step and does not add it, so the caller owns it and the limit of
    // 64 does not apply. Names stop counting after 2999, so index 3000 gets ">2999".
    std::unique_ptr<ServerObject> far(list.createChild(3000));
    EXPECT_EQ(far->getName(), ">2999");
    EXPECT_EQ(far->getStorageTypeName(), "ZarvProtocolMessage.TimingStep");
    // The step holds the very descriptor given to the list, not a copy, so the descriptor has to
    // outlive both.
    EXPECT_EQ(static_cast<TimingStep&>(*far).getStepDescriptor(), &stepDescriptor);
}
