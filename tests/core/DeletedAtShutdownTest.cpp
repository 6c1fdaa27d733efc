/*
 * Checks a registry whose deleteAll deletes the objects still registered, newest first. An object
 * enters it on construction and leaves it on deletion, whoever deletes it. Named and the types
 * built on it write their names to one shared list as they are destroyed, and the tests compare
 * that list with the expected order. SetUp empties first the registry and then the list, so no
 * test sees the objects of another.
 */
#include "Utility/DeletedAtShutdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Calypter::DeletedAtShutdown;

namespace
{

std::vector<std::string> deletions;

struct Named : DeletedAtShutdown
{
    explicit Named(std::string n) : name(std::move(n)) {}
    ~Named() override { deletions.push_back(name); }
    std::string name;
};

// Deletes another registered object from its own destructor.
struct DeletesOther : Named
{
    DeletesOther(std::string n, Named* o) : Named(std::move(n)), other(o) {}
    ~DeletesOther() override { delete other; }
    Named* other;
};

// Creates a new singleton while being deleted.
struct CreatesAnother : Named
{
    using Named::Named;
    ~CreatesAnother() override { new Named("late"); }
};

// The accessor convention of the framework's singletons.
struct Singleton : DeletedAtShutdown
{
    static Singleton* instance()
    {
        if (current == nullptr)
            current = new Singleton;
        return current;
    }
    ~Singleton() override
    {
        // Clears the pointer if it refers to this object, so the accessor builds a new instance
        // next time instead of returning a deleted one.
        if (current == this)
            current = nullptr;
    }
    static Singleton* current;
};
Singleton* Singleton::current = nullptr;

class DeletedAtShutdownTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the clear, because the destructors of leftover objects write to the list.
        DeletedAtShutdown::deleteAll();
        deletions.clear();
    }
};

} // namespace

TEST_F(DeletedAtShutdownTest, DeletesNewestFirst)
{
    new Named("A");
    new Named("B");
    new Named("C");
    DeletedAtShutdown::deleteAll();
    EXPECT_EQ((std::vector<std::string>{"C", "B", "A"}), deletions);
}

TEST_F(DeletedAtShutdownTest, ObjectsDeletedOrCreatedByDestructorsAreHandledOnce)
{
    auto* a = new Named("A");
    new DeletesOther("B", a);
    // C's destructor body creates "late" before C's name is recorded; "late" is then the newest
    // object and goes before B.
    new CreatesAnother("C");
    DeletedAtShutdown::deleteAll();
    // B's own destructor body deletes A before B's base part records itself.
    EXPECT_EQ((std::vector<std::string>{"C", "late", "A", "B"}), deletions);
}

TEST_F(DeletedAtShutdownTest, OwnerDeletedObjectIsLeftAlone)
{
    auto* a = new Named("A");
    new Named("B");
    delete a;
    // Drops the "A" recorded by the delete above, so that another "A" would show a second
    // deletion.
    deletions.clear();
    DeletedAtShutdown::deleteAll();
    EXPECT_EQ((std::vector<std::string>{"B"}), deletions);
}

TEST_F(DeletedAtShutdownTest, AccessorBuildsFreshInstanceAfterDeleteAll)
{
    Singleton* first = Singleton::instance();
    EXPECT_EQ(first, Singleton::instance());
    DeletedAtShutdown::deleteAll();
    EXPECT_EQ(nullptr, Singleton::current);
    EXPECT_NE(nullptr, Singleton::instance());
    DeletedAtShutdown::deleteAll();
    DeletedAtShutdown::deleteAll(); // empty registry: nothing to do
}
