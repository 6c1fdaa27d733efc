#pragma once

#include "Context/Context.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/DynamicSizeObjectGroup.h"
#include "SubRate/Components/Modulator/ChildModulatorDeleteAction.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorListProperties.h"

#include <google/protobuf/repeated_field.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

/** The "Modulators" of an owner: at most 32 slots of kind T, slot k
    publishing the source ids first id + 4k to first id + 4k + 3. Inserting,
    removing and moving slots renumbers the selectors that use the slots
    behind, and removing a slot first resets the selectors that use it.
    Edit side, under the engine context's lock. */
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
        if (byStoredIndex && messages.size() > 0 && messages.Get(0).id() != 0)
        {
            int32_t largest = 0;
            for (const auto& message : messages)
                largest = std::max<int32_t>(largest, static_cast<int32_t>(std::min<uint32_t>(message.id(), maxSlots)));
            this->resize(largest);
            const int slots = this->getNumChildren();
            indexMap.assign(static_cast<size_t>(slots), -1);
            bool inPlace = true;
            for (int i = 0; i < messages.size(); ++i)
            {
                const uint32_t id = messages.Get(i).id();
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
    }

    void onChildrenInserted(int start, int count) override
    {
        renumberFrom(start + count);
        DynamicSizeObjectGroup<T, 32>::onChildrenInserted(start, count);
    }

    void onChildrenRemoved(int start, int count) override
    {
        renumberFrom(start);
        DynamicSizeObjectGroup<T, 32>::onChildrenRemoved(start, count);
    }

    void onChildrenRearranged(const std::vector<int>& newOrder) override
    {
        for (size_t old = 0; old < newOrder.size(); ++old)
            if (newOrder[old] != static_cast<int>(old))
                if (T* slot = getSlot(newOrder[old]))
                    slot->getSelectorList().moveSourceIds(getFirstSourceId(), newOrder[old], idsPerSlot);
        DynamicSizeObjectGroup<T, 32>::onChildrenRearranged(newOrder);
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
    void renumberFrom(int start)
    {
        for (int i = std::max(0, start); i < this->getNumChildren(); ++i)
            if (T* slot = getSlot(i))
                slot->getSelectorList().moveSourceIds(getFirstSourceId(), i, idsPerSlot);
    }

    std::vector<int32_t> indexMap;
};

} // namespace Calypter
