/*
 * Links the selectors of one source through nodes that live inside the selectors, with each node's
 * list pointer recording its membership. Adding and removing keep the ends, the neighbour links
 * and the count in step. The bulk edits walk from the head and set selector values, which may
 * unlink a node or append it again during the walk. When the source goes away, detachAll clears
 * the pointers that selectors hold to it.
 */
#include "Parameter/Modulation/ModulationSourceSelectorList.h"

#include "Object/ParameterDescriptor.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"

namespace Calypter
{

ModulationSourceSelectorList::~ModulationSourceSelectorList()
{
    // Selectors can outlive the list, so their nodes must not keep pointing at it.
    detachAll();
}

void ModulationSourceSelectorList::add(ModulationSourceSelector* selector)
{
    if (selector == nullptr)
        return;
    Node& node = selector->getListNode();
    if (node.list == this)
        return;
    // A node has a single pair of links, so the old list must be closed up before they are
    // overwritten below.
    if (node.list != nullptr)
        node.list->remove(selector);
    node.selector = selector;
    node.previous = tail;
    node.next = nullptr;
    if (tail != nullptr)
        tail->next = &node;
    else
        head = &node;
    tail = &node;
    node.list = this;
    ++count;
}

void ModulationSourceSelectorList::remove(ModulationSourceSelector* selector)
{
    if (selector == nullptr)
        return;
    Node& node = selector->getListNode();
    // Unlinking a node of another list would corrupt this list's ends and count.
    if (node.list != this)
        return;
    if (node.previous != nullptr)
        node.previous->next = node.next;
    else
        head = node.next;
    if (node.next != nullptr)
        node.next->previous = node.previous;
    else
        tail = node.previous;
    node.next = node.previous = nullptr;
    node.list = nullptr;
    --count;
}

void ModulationSourceSelectorList::resetAll()
{
    for (Node* node = head; node != nullptr;)
    {
        Node* next = node->next;
        node->selector->setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
        node = next;
    }
}

void ModulationSourceSelectorList::resetInvalid()
{
    for (Node* node = head; node != nullptr;)
    {
        Node* next = node->next;
        ModulationSourceSelector* selector = node->selector;
        const ParameterDescriptor* descriptor = selector->getParameterDescriptor();
        if (descriptor != nullptr && !descriptor->isValidValue(ParameterValue(selector->getSourceId())))
            selector->setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
        node = next;
    }
}

void ModulationSourceSelectorList::moveSourceIds(int32_t first, int32_t newIndex, int32_t idsPerEntry)
{
    if (idsPerEntry <= 0)
        return;
    for (Node* node = head; node != nullptr;)
    {
        Node* next = node->next;
        ModulationSourceSelector* selector = node->selector;
        const int32_t id = selector->getSourceId();
        // The remainder takes the sign of the dividend, so an id below first needs the correction:
        // with first 318, 4 ids per entry and id 317, -1 becomes 3.
        int32_t offset = (id - first) % idsPerEntry;
        if (offset < 0)
            offset += idsPerEntry;
        // With first 318, 4 ids per entry, newIndex 2 and id 323, the offset is 1 and the selector
        // moves to 318 + 8 + 1 = 327.
        const int32_t moved = first + newIndex * idsPerEntry + offset;
        // A selector that was appended again after its move can be met a second time in this walk;
        // its id then equals the target, so it isn't set twice.
        if (moved == id)
            selector->requestResolve();
        else
            selector->setValue(ParameterValue(moved), Object::ChangedInternallyDirect);
        node = next;
    }
}

ModulationSourceSelectorList::Snapshot ModulationSourceSelectorList::snapshot(const void* owner) const
{
    Snapshot record;
    if (head == nullptr)
        return record;
    record.owner = owner;
    record.entries.reserve(static_cast<size_t>(count));
    for (const Node* node = head; node != nullptr; node = node->next)
        record.entries.push_back({node->selector->getSourceId(), node->selector->getFullPath()});
    return record;
}

void ModulationSourceSelectorList::detachAll()
{
    for (Node* node = head; node != nullptr;)
    {
        Node* next = node->next;
        node->next = node->previous = nullptr;
        node->list = nullptr;
        // Without this, findSource would go on returning a pointer to the source that is going
        // away.
        node->selector->forgetSource();
        node = next;
    }
    head = tail = nullptr;
    count = 0;
}

} // namespace Calypter
