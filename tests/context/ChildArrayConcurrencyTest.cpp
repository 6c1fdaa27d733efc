// Sub-rate threads read an object's children (count, child, the whole array)
// without a lock while the edit side inserts, removes and reorders them.
// Built with ThreadSanitizer by tests/context/tsan (scripts/test.sh runs it).
#include "ContextTestSupport.h"

#include "Object/ServerObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Calypter;

TEST(ChildArrayConcurrency, ReadersSeeWholeArraysWhileTheChildrenChange)
{
    constexpr int numChildren = 6;
    ServerObject parent("Parent");
    std::vector<std::unique_ptr<ServerObject>> children;
    for (int i = 0; i < numChildren; ++i)
        children.push_back(std::make_unique<ServerObject>("Child"));
    // Compares addresses without dereferencing them, so a wrong pointer is counted and not
    // followed. Readers may search the vector unlocked because it no longer changes once they
    // start.
    const auto isChild = [&](const Object* object) {
        for (const auto& child : children)
            if (child.get() == object)
                return true;
        return false;
    };

    std::atomic<bool> stop{false};
    std::atomic<int> readsDone{0};
    // Readers count faults here, and the main thread checks the total after joining them.
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop.load())
            {
                const int count = parent.getNumChildren();
                if (count < 0 || count > numChildren)
                    faults.fetch_add(1);
                for (int i = 0; i < numChildren; ++i)
                {
                    // Runs over all six slots whatever count was, since the array may change
                    // between the two calls. Null is therefore a valid answer for a slot that is
                    // empty by now; only an unknown pointer is a fault.
                    const Object* child = parent.getChild(i);
                    if (child != nullptr && !isChild(child))
                        faults.fetch_add(1);
                }
                // The visitor checks one array from start to end and returns 1 if an entry is not
                // a known child. A null array passes.
                const size_t seen = parent.visitChildren([&](const ServerObject::ChildArray* array) {
                    size_t valid = 0;
                    if (array != nullptr)
                        for (const ServerObject* child : *array)
                            valid += isChild(child) ? 1 : 0;
                    return array != nullptr && valid != array->size() ? size_t(1) : size_t(0);
                });
                faults.fetch_add(static_cast<int>(seen));
                readsDone.fetch_add(1);
            }
        });

    // Every change retires the array the readers may hold; every array a
    // reader sees holds only live children.
    for (int round = 0; round < 400; ++round)
    {
        // Attached children are always the first count entries of the vector, so children[count]
        // is the next to add and children[count - 1] the last added. Rounds 0 to 5 of each twelve
        // grow the array from 0 to 6, and rounds 6 to 11 shrink it back to 0.
        const int count = parent.getNumChildren();
        if (count < numChildren && round % 12 < 6)
            parent.appendChild(children[static_cast<size_t>(count)].get());
        else if (count > 0 && round % 12 >= 6)
            parent.removeChildren(parent.indexOfChild(children[static_cast<size_t>(count - 1)].get()), 1, false);
        else if (count > 1)
        {
            std::vector<int> reversed;
            for (int i = count - 1; i >= 0; --i)
                reversed.push_back(i);
            parent.rearrangeChildren(reversed, Object::ChangedInternallyDirect);
        }
        // Let the readers overlap the next change.
        const int target = readsDone.load() + 3;
        // Waits for three more passes in total, not one from each reader.
        while (readsDone.load() < target)
            std::this_thread::yield();
    }
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(0, faults.load());
    // 400 rounds are 33 full cycles and four appends, so four children are still attached. They
    // are detached because the vector, declared after parent, is destroyed first.
    parent.removeChildren(0, parent.getNumChildren(), false);
}
