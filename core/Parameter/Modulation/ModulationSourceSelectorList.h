#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

class ModulationSourceSelector;

/** The selectors that point at one source (a modulator or a macro), as an
    intrusive doubly linked list of the selectors' own link nodes: adding
    and removing allocate nothing.

    Changed on the edit side only (the owners change it in bulk under the
    engine context's write lock). Each walk fetches the next node before it
    acts on a selector, as acting may unlink it. */
class ModulationSourceSelectorList
{
public:
    /** The link of one selector; owned by the selector. */
    struct Node
    {
        Node* next = nullptr;
        Node* previous = nullptr;
        ModulationSourceSelector* selector = nullptr;
        ModulationSourceSelectorList* list = nullptr;
    };

    /** Who pointed where: the selectors' paths, each with its own id. */
    struct Snapshot
    {
        struct Entry
        {
            int32_t sourceId = 0;
            std::string path;
        };
        const void* owner = nullptr;
        std::vector<Entry> entries;
    };

    ModulationSourceSelectorList() = default;
    /** Unlinks every node, clearing each selector's cache (see detachAll). */
    virtual ~ModulationSourceSelectorList();

    ModulationSourceSelectorList(const ModulationSourceSelectorList&) = delete;
    ModulationSourceSelectorList& operator=(const ModulationSourceSelectorList&) = delete;

    /** Appends the selector's node; nothing when it is in this list already.
        A node in another list leaves that one first. */
    void add(ModulationSourceSelector* selector);
    /** Unlinks the selector's node when it is in this list. */
    void remove(ModulationSourceSelector* selector);
    /** Every listed selector is set to 0 ("Off"), an internal change. */
    void resetAll();
    /** Every listed selector whose id its descriptor no longer accepts is set to 0. */
    void resetInvalid();
    /** Each selector on id d moves to first + newIndex x idsPerEntry + (d -
        first) mod idsPerEntry; one whose id stays only asks for its source
        to be resolved. */
    void moveSourceIds(int32_t first, int32_t newIndex, int32_t idsPerEntry);
    /** The listed selectors' paths with their ids, in list order, and owner;
        empty (no owner, no entries) when the list is. */
    Snapshot snapshot(const void* owner) const;
    /** The source goes away without a tree to notify: every node is unlinked
        and each selector forgets its cached source (its id stays). */
    void detachAll();

    bool isEmpty() const { return count == 0; }
    int32_t size() const { return count; }

private:
    Node* head = nullptr;
    Node* tail = nullptr;
    int32_t count = 0;
};

} // namespace Calypter
