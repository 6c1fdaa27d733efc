/*
 * Checks the rows that a modulation matrix shows for modulations and source selectors owned by
 * other objects. A row is added for an existing object and reaches it through an alias, so the row
 * displays the object without owning it. When the object goes, its rows go too; when the matrix is
 * cleared, the objects stay. The fixture builds two nested scopes with one component in the inner
 * one, and the tests add rows, remove objects and follow paths through the aliases. The last two
 * tests take the alias and the source lookup on their own.
 */
#include "ParameterTestSupport.h"

#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/ModulationTargetParameterDescriptor.h"
#include "Parameter/ObjectAlias.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Calypter;
using ParameterTest::FixedSource;
using ParameterTest::ScopeNode;

namespace
{

/** A voice component below the scope: it owns one built-in modulation of
    its parameter and one source selector, as voice components and
    modulation processors do. */
class Component : public ServerObject
{
public:
    Component() : ServerObject("Component")
    {
        addParameter(&level, "Level", &ParameterTest::modulatable127(), ParameterValue(int32_t(0)), 1);
        // The built-in modulation acts on level but becomes a child of the component, so it does
        // not count among level's children.
        builtIn = new ModulationBase("Built-in", &level);
        appendChild(builtIn);
        selector = new ModulationSourceSelector("Selector");
        appendChild(selector);
    }
    ~Component() override
    {
        // Level is a member; the built-in modulation and the selector are owned.
        const int levelIndex = indexOfChild(&level);
        if (levelIndex >= 0)
            removeChildren(levelIndex, 1, false);
        removeChildren(0, getNumChildren(), true);
    }

    IntParameter level;
    // Both pointers refer to children that the component owns. A test that removes such a child
    // also sets the pointer to null; the destructor goes by the child list and not by these
    // pointers.
    ModulationBase* builtIn = nullptr;
    ModulationSourceSelector* selector = nullptr;
};

/** A source provided by an object (as a modulator is). */
class ObjectSource : public FixedSource
{
public:
    explicit ObjectSource(ServerObject* provider) : object(provider) {}
    ServerObject* getSourceObject() const override { return object; }
    // Refers to the providing object without owning it.
    ServerObject* object;
};

struct MatrixFixture
{
    MatrixFixture()
    {
        // The matrix is the context's member, shown as a child as owners do.
        scope.appendChild(&scope.getModulationMatrix());
        scope.appendChild(component);
    }
    ~MatrixFixture()
    {
        // The rows go first, while the objects they show still exist. Then the matrix, a member of
        // the scope, is detached without deletion, and only after that is the component deleted
        // with the remaining children.
        scope.clearModulationMatrix();
        scope.removeChildren(0, 1, false);
        scope.deleteChildren(0, scope.getNumChildren(), Object::ChangedInternallyDirect);
    }
    ModulationMatrix& matrix() { return scope.getModulationMatrix(); }
    // The cast to a reference throws std::bad_cast if the child is not a row, so a wrong type ends
    // the test at once.
    ModulationMatrix::Row& row(int index) { return dynamic_cast<ModulationMatrix::Row&>(*matrix().getChild(index)); }

    ScopeNode performance;
    // Holds the address of performance, which is declared first and so outlives it.
    ScopeNode scope{nullptr, &performance};
    Component* component = new Component();
};

} // namespace

TEST(ModulationMatrix, ModulationRowsShowABuiltInModulationThroughTheirAlias)
{
    MatrixFixture f;
    // The third argument is the context whose target descriptor the row uses; the outer scope is
    // passed here although the component sits in the inner one.
    f.matrix().addModulationRow(*f.component->builtIn, f.component->level, &f.performance);
    ASSERT_EQ(1, f.matrix().getNumChildren());
    auto& row = dynamic_cast<ModulationMatrix::RowModulation&>(f.row(0));
    EXPECT_EQ("0", row.getName());
    EXPECT_EQ(f.component->builtIn, row.getModulation());

    // "Modulation Target": the target, in the given context's descriptor, fixed.
    ObjectIdParameter& target = row.getTargetSelector();
    EXPECT_EQ(f.component->level.getId(), target.getObjectId());
    EXPECT_EQ(&f.performance.getTargetDescriptor(), target.getParameterDescriptor());
    EXPECT_FALSE(target.isEnabled());

    // "Modulation" stands for the modulation: its children, reference and path.
    ObjectAlias& alias = row.getModulationAlias();
    EXPECT_EQ(f.component->builtIn->getId(), alias.getObjectId());
    ASSERT_EQ(f.component->builtIn->getNumChildren(), alias.getNumChildren());
    // The alias hands out the modulation's own children, not copies, so the pointers are equal.
    EXPECT_EQ(&f.component->builtIn->getSourceSelector(), alias.getChild(0));
    Object* reference = alias.resolveReference();
    EXPECT_EQ(f.component->builtIn, reference);
    if (reference != nullptr)
        reference->release();
    // The path runs through matrix, row name and alias, and ends at the real intensity parameter.
    // It works because the matrix is a child of the scope.
    EXPECT_EQ(&f.component->builtIn->getIntensityParameter(), f.scope.resolvePath("Modulation Matrix|0|Modulation|Intensity"));
}

TEST(ModulationMatrix, SourceRowsShowASelectorAndCannotBeRetargeted)
{
    MatrixFixture f;
    // A null context is accepted here. This row serves only to push the source row to index 1.
    f.matrix().addModulationRow(*f.component->builtIn, f.component->level, nullptr);
    f.matrix().addSourceRow(*f.component->selector, &f.scope);
    ASSERT_EQ(2, f.matrix().getNumChildren());
    auto& row = dynamic_cast<ModulationMatrix::RowSource&>(f.row(1));
    EXPECT_EQ("1", row.getName());
    EXPECT_EQ(nullptr, row.getModulation());
    EXPECT_EQ(f.component->selector->getId(), row.getTargetSelector().getObjectId());
    EXPECT_EQ(&f.scope.getTargetDescriptor(), row.getTargetSelector().getParameterDescriptor());
    EXPECT_FALSE(row.getTargetSelector().isEnabled());
    EXPECT_EQ(f.component->selector, row.getSourceAlias().resolveReference());
    // Gives back the reference that resolveReference took in the line above.
    f.component->selector->release();
    // Below the alias the selector answers to "Source", although it was created with the name
    // "Selector".
    EXPECT_EQ(f.component->selector, f.scope.resolvePath("Modulation Matrix|1|Modulation|Source"));
    // A user's new target is a plain id change, never a move.
    std::unique_ptr<UndoableAction> action(row.getTargetSelector().createValueChangeAction(
        ParameterValue(static_cast<int64_t>(f.component->level.getId()))));
    EXPECT_EQ(nullptr, dynamic_cast<ModulationMatrix::Row::TargetSelector::TargetChangeAction*>(action.get()));
}

TEST(ModulationMatrix, RowsLeaveWithTheirObjectsAndTheRestTakeTheirIndexNames)
{
    MatrixFixture f;
    f.matrix().addSourceRow(*f.component->selector, &f.scope);
    f.matrix().addModulationRow(*f.component->builtIn, f.component->level, &f.scope);
    f.matrix().addSourceRow(*f.component->selector, &f.scope);
    ASSERT_EQ(3, f.matrix().getNumChildren());

    // The built-in modulation goes: its row (1) leaves, row 2 becomes "1".
    auto* lastRow = f.matrix().getChild(2);
    // Deletes the modulation through its owner; the matrix itself is not called, so the row has to
    // leave in response.
    f.component->removeChildren(f.component->indexOfChild(f.component->builtIn), 1, true);
    f.component->builtIn = nullptr;
    ASSERT_EQ(2, f.matrix().getNumChildren());
    EXPECT_EQ(lastRow, f.matrix().getChild(1));
    EXPECT_EQ("1", lastRow->getName());

    // The selector goes: both of its rows leave.
    f.component->removeChildren(f.component->indexOfChild(f.component->selector), 1, true);
    f.component->selector = nullptr;
    EXPECT_EQ(0, f.matrix().getNumChildren());
}

TEST(ModulationMatrix, ClearingTheMatrixRemovesEveryRowAndLeavesTheModulations)
{
    MatrixFixture f;
    // A user modulation becomes a child of level and gets its row without a call to the matrix,
    // unlike the built-in one, whose row is added by hand.
    Modulation& user = ParameterTest::addModulation(f.component->level, 4, 10);
    f.matrix().addModulationRow(*f.component->builtIn, f.component->level, &f.scope);
    f.matrix().addSourceRow(*f.component->selector, &f.scope);
    ASSERT_EQ(3, f.matrix().getNumChildren()) << "the user modulation's dynamic row first";
    EXPECT_EQ(&user, f.matrix().findRowOf(&user)->getModulation());

    f.scope.clearModulationMatrix();
    EXPECT_EQ(0, f.matrix().getNumChildren());
    // The one child is the user modulation: clearing took its row but left it on its parameter.
    EXPECT_EQ(1, f.component->level.getNumChildren());
    // The objects the rows showed may go afterwards: nothing listens any more.
    f.component->level.deleteChildren(0, 1, Object::ChangedInternallyDirect);
    // Clearing an empty matrix is allowed, and the fixture's destructor does it once more.
    f.scope.clearModulationMatrix();
    EXPECT_EQ(0, f.matrix().getNumChildren());
}

TEST(ObjectAlias, WithoutALiveObjectItAnswersNothing)
{
    ObjectAlias alias("Alias");
    EXPECT_EQ(0, alias.getNumChildren());
    // The two accessors differ when there is no such child: getChild returns null and getChildAt
    // throws.
    EXPECT_EQ(nullptr, alias.getChild(0));
    EXPECT_THROW(alias.getChildAt(0), std::out_of_range);
    EXPECT_EQ(nullptr, alias.resolveReference());
    EXPECT_TRUE(alias.getUuid().isNull());

    // An alias of itself stands for nothing.
    alias.setValue(ParameterValue(static_cast<int64_t>(alias.getId())), Object::ChangedInternallyDirect);
    EXPECT_EQ(0, alias.getNumChildren());
    EXPECT_EQ(nullptr, alias.resolveReference());

    // An object that is gone leaves the alias empty again.
    auto node = std::make_unique<ServerObject>("Node");
    auto* child = new ServerObject("Child");
    node->appendChild(child);
    alias.setValue(ParameterValue(static_cast<int64_t>(node->getId())), Object::ChangedInternallyDirect);
    ASSERT_EQ(1, alias.getNumChildren());
    EXPECT_EQ(child, alias.getChildAt(0));
    node->deleteChildren(0, 1, Object::ChangedInternallyDirect);
    // The id stays stored in the alias but now names no living object, so both questions are
    // answered as they were for the new alias.
    node.reset();
    EXPECT_EQ(0, alias.getNumChildren());
    EXPECT_EQ(nullptr, alias.resolveReference());
}

TEST(ModulationContext, FindSourceObjectGivesTheProvidingObject)
{
    ScopeNode performance;
    ScopeNode program(nullptr, &performance);
    ServerObject modulator("Modulator");
    ObjectSource provided(&modulator);
    FixedSource macro;
    performance.sources[318] = &provided;
    program.sources[458] = &macro;

    // 318 is registered in performance only, so the search climbs from program to its parent.
    EXPECT_EQ(&modulator, ModulationContext::findSourceObject(&program, 318));
    EXPECT_EQ(nullptr, ModulationContext::findSourceObject(&program, 458)) << "a source without an object";
    EXPECT_EQ(nullptr, ModulationContext::findSourceObject(&program, 1)) << "built-in";
    EXPECT_EQ(nullptr, ModulationContext::findSourceObject(&program, 600)) << "unresolved";
    // A null context is a valid argument and gives null.
    EXPECT_EQ(nullptr, ModulationContext::findSourceObject(nullptr, 318));
}
