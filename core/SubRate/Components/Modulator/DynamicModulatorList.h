#pragma once

#include "Context/Context.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/DynamicSizeObjectGroup.h"
#include "SubRate/Components/Modulator/ChildModulatorDeleteAction.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorListProperties.h"

#include <google/protobuf/repeated_field.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

/** The "Modulators" of an owner: at most 32 slots of kind T, slot k
    publishing the source ids first id + 4k to first id + 4k + 3. Inserting,
    removing and moving slots renumbers the selectors that use the slots
    behind, and removing a slot first resets the selectors that use it.
    Edit side, under the engine context's lock; the sub-rate side walks the
    published slot table, allocation-free. */
template <class T>
class DynamicModulatorList : public DynamicSizeObjectGroup<T, 32>, public ModulatorListProperties
{
public:
    using MessageList = google::protobuf::RepeatedPtrField<ZarvProtocolMessage::Modulator>;
    static constexpr int maxSlots = 32;

    DynamicModulatorList(int32_t firstSourceId, int32_t idCount, const std::string& namePrefix)
        : DynamicSizeObjectGroup<T, 32>("Modulators"), ModulatorListProperties(firstSourceId, idCount, namePrefix)
    {
    }

    int getNumSlots() const { return this->getNumChildren(); }
    /** The slots the list can hold: min(32, id count / 4). */
    int getMaxSlots() const { return std::clamp(static_cast<int>(getIdCount() / idsPerSlot), 0, maxSlots); }
    T* getSlot(int index) const { return dynamic_cast<T*>(this->getChild(index)); }
    const std::vector<int32_t>& getIndexMap() const { return indexMap; }

    /** The slots the sub-rate side walks, in list order: published on the
        edit side whenever slots come, go or move. */
    int getNumPublishedSlots() const { return numPublished.load(std::memory_order_acquire); }
    T* getPublishedSlot(int index) const
    {
        return slotTable[static_cast<size_t>(index)].load(std::memory_order_relaxed);
    }

    /** A slot named by its index. */
    ServerObject* createChild(int index) override { return new T(DynamicSizeObjectGroupBase::getIndexName(index)); }
    /** min(count, 32 - slots, id count - slots), never below 0. */
    int getNumCreatableChildren(int count) const override
    {
        const int slots = this->getNumChildren();
        return std::max(0, std::min({count, maxSlots - slots, static_cast<int>(getIdCount()) - slots}));
    }

    UndoableAction* createChildDeleteAction(int index, int count) override
    {
        return new ChildModulatorDeleteAction<T>(*this, index, count);
    }

    /** Slot i reads message i (as many as there are slots, at most 32);
        with byStoredIndex and a first message carrying an id, message i goes
        to slot id - 1 instead and the index map keeps where each came from
        until compactByIndex. */
    void readFromMessages(const MessageList& messages, bool byStoredIndex = false)
    {
        if (byStoredIndex)
            indexMap.clear();
        if (byStoredIndex && messages.size() > 0 && storedIndexOf(messages.Get(0)) != 0)
        {
            int32_t largest = 0;
            for (const auto& message : messages)
                largest = std::max<int32_t>(largest, static_cast<int32_t>(std::min<uint32_t>(storedIndexOf(message), maxSlots)));
            this->resize(largest);
            const int slots = this->getNumChildren();
            indexMap.assign(static_cast<size_t>(slots), -1);
            bool inPlace = true;
            for (int i = 0; i < messages.size(); ++i)
            {
                const uint32_t id = storedIndexOf(messages.Get(i));
                if (id == 0 || id > static_cast<uint32_t>(slots))
                {
                    inPlace = false;
                    continue;
                }
                if (T* slot = getSlot(static_cast<int>(id) - 1))
                    slot->readFromMessage(messages.Get(i));
                indexMap[id - 1] = i;
                inPlace = inPlace && static_cast<int>(id) - 1 == i;
            }
            if (inPlace && largest == messages.size())
                indexMap.clear();
            return;
        }
        this->resize(std::min(messages.size(), maxSlots));
        for (int i = 0; i < this->getNumChildren() && i < messages.size(); ++i)
            if (T* slot = getSlot(i))
                slot->readFromMessage(messages.Get(i));
    }

    /** One message per slot, in list order. */
    void writeToMessages(MessageList& messages) const
    {
        for (int i = 0; i < this->getNumChildren(); ++i)
            if (const T* slot = getSlot(i))
                slot->writeToMessage(*messages.Add());
    }

    /** After an index-placed read: the slots no message reached move to the
        back and are deleted; the map is emptied. */
    void compactByIndex()
    {
        if (indexMap.empty())
            return;
        const int count = this->getNumChildren();
        auto isRead = [this](int i) {
            return static_cast<size_t>(i) < indexMap.size() && indexMap[static_cast<size_t>(i)] >= 0;
        };
        // The read slots take the front positions in the order of their
        // messages; the unread ones the back positions, from the last one
        // down, in index order.
        std::vector<int> readSlots;
        for (int i = 0; i < count; ++i)
            if (isRead(i))
                readSlots.push_back(i);
        std::stable_sort(readSlots.begin(), readSlots.end(), [this](int a, int b) {
            return indexMap[static_cast<size_t>(a)] < indexMap[static_cast<size_t>(b)];
        });
        std::vector<int> newOrder(static_cast<size_t>(count));
        for (size_t position = 0; position < readSlots.size(); ++position)
            newOrder[static_cast<size_t>(readSlots[position])] = static_cast<int>(position);
        const int unread = count - static_cast<int>(readSlots.size());
        int back = count - 1;
        for (int i = 0; i < count; ++i)
            if (!isRead(i))
                newOrder[static_cast<size_t>(i)] = back--;
        indexMap.clear();
        this->rearrangeChildren(newOrder, Object::ChangedInternallyDirect);
        if (unread > 0)
            this->deleteChildren(count - unread, unread, Object::ChangedInternallyDirect);
    }

    // --- Keeping the routings right -----------------------------------------------------
    void onChildrenAboutToBeRemoved(int start, int count) override
    {
        deactivateRange(start, count);
        withExclusiveLock([&] {
            for (int i = start; i < start + count; ++i)
                if (T* slot = getSlot(i))
                    slot->getSelectorList().resetAll();
        });
        DynamicSizeObjectGroup<T, 32>::onChildrenAboutToBeRemoved(start, count);
        // The sub-rate side lets go of the slots that go (and those behind them).
        numPublished.store(std::min(start, numPublished.load(std::memory_order_relaxed)), std::memory_order_release);
    }

    void onChildrenInserted(int start, int count) override
    {
        renumberFrom(start + count);
        DynamicSizeObjectGroup<T, 32>::onChildrenInserted(start, count);
        publishSlots();
    }

    void onChildrenRemoved(int start, int count) override
    {
        renumberFrom(start);
        DynamicSizeObjectGroup<T, 32>::onChildrenRemoved(start, count);
        publishSlots();
    }

    void onChildrenRearranged(const std::vector<int>& newOrder) override
    {
        for (size_t old = 0; old < newOrder.size(); ++old)
            if (newOrder[old] != static_cast<int>(old))
                if (T* slot = getSlot(newOrder[old]))
                    slot->getSelectorList().moveSourceIds(getFirstSourceId(), newOrder[old], idsPerSlot);
        DynamicSizeObjectGroup<T, 32>::onChildrenRearranged(newOrder);
        numPublished.store(0, std::memory_order_release);
        publishSlots();
    }

protected:
    /** Slots start .. start + count - 1 are about to go: a list whose slots
        hold engine resources gives them back; nothing here. */
    virtual void deactivateRange(int /*start*/, int /*count*/) {}

    /** Runs job under the engine context's exclusive lock (directly without a context). */
    template <class F>
    void withExclusiveLock(F job)
    {
        Context* context = this->getContext();
        if (context == nullptr)
        {
            job();
            return;
        }
        context->getLock().lock();
        job();
        context->getLock().unlock();
    }

private:
    // The stored slot index is a deprecated field: it is only read, from older messages.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    static uint32_t storedIndexOf(const ZarvProtocolMessage::Modulator& message) { return message.id(); }
#pragma GCC diagnostic pop

    /** Publishes the current slots; the count first drops to the slots that stay. */
    void publishSlots()
    {
        const int limit = std::min(this->getNumChildren(), maxSlots);
        numPublished.store(std::min(limit, numPublished.load(std::memory_order_relaxed)), std::memory_order_release);
        for (int i = 0; i < limit; ++i)
            slotTable[static_cast<size_t>(i)].store(getSlot(i), std::memory_order_relaxed);
        numPublished.store(limit, std::memory_order_release);
    }

    void renumberFrom(int start)
    {
        for (int i = std::max(0, start); i < this->getNumChildren(); ++i)
            if (T* slot = getSlot(i))
                slot->getSelectorList().moveSourceIds(getFirstSourceId(), i, idsPerSlot);
    }

    std::vector<int32_t> indexMap;
    std::array<std::atomic<T*>, maxSlots> slotTable{};
    std::atomic<int> numPublished{0};
};

} // namespace Calypter
