#pragma once

#include "Object/ChildDeleteAction.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Performance/Mixer/PerformanceSignalListListener.h"
#include "Performance/Mixer/SelectorValueSnapshot.h"
#include "Performance/Mixer/SignalSelectorRegistry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace Calypter
{

class PerformanceServices;

/** A performance's list of signal sources (tracks or buses), children named
    by index. Registered listeners hear of every insertion, deletion and
    rearrangement, in registration order, under the list's recursive
    listener mutex. Deleting children by a user's edit records a
    ChildSignalDeleteAction, whose undo also puts back the selectors that
    picked them. Structural edits run through the performance's edit gate.

    T provides getSignalSelectorRegistry(). Edited where the tree is edited. */
template <typename T>
class PerformanceSignalList : public DynamicSizeObjectGroupBase
{
public:
    /** Deletes children like ChildDeleteAction and keeps the values of the
        selectors that picked them; its undo, once the children are back,
        sets those selectors (found by path) to their values again. */
    class ChildSignalDeleteAction : public ChildDeleteAction
    {
    public:
        ChildSignalDeleteAction(PerformanceSignalList& list, int index, int count)
            : ChildDeleteAction(list, index, count), savedReferences(list.getContext())
        {
        }

        bool perform() override
        {
            if (savedReferences.isEmpty())
                if (auto* list = dynamic_cast<PerformanceSignalList*>(getParent()))
                    for (int i = getIndex(); i < getIndex() + getCount(); ++i)
                        if (auto* child = dynamic_cast<T*>(list->getChild(i)))
                        {
                            // Recording does not change the registry.
                            const std::vector<RegisteredSignalSelector*> selectors =
                                child->getSignalSelectorRegistry().getSelectors();
                            for (RegisteredSignalSelector* selector : selectors)
                                savedReferences.record(*selector);
                        }
            return ChildDeleteAction::perform();
        }

        bool undo() override
        {
            if (getParent() == nullptr)
                return false;
            const bool restored = ChildDeleteAction::undo();
            bool found = true;
            if (restored)
                found = savedReferences.restoreAll();
            // A redo records the references afresh.
            savedReferences.clear();
            return restored && found;
        }

        const SelectorValueSnapshot& getSavedReferences() const { return savedReferences; }

    private:
        SelectorValueSnapshot savedReferences;
    };

    PerformanceSignalList(const std::string& name, PerformanceServices* performance)
        : DynamicSizeObjectGroupBase(name), performance(performance)
    {
    }

    /** How many children the audio threads' view of the list can hold. */
    static constexpr int maxEngineSignals = 64;

    PerformanceServices* getPerformanceServices() const { return performance; }

    /** The children as the engine walks see them: a fixed array refreshed on
        every change of the children (under the edit gate), read without a
        lock and without touching the child array. */
    int getNumEngineSignals() const { return engineCount.load(std::memory_order_acquire); }
    T* getEngineSignal(int index) const
    {
        return engineSignals[static_cast<size_t>(index)].load(std::memory_order_relaxed);
    }

    /** Appends the listener unless it is already registered. */
    void addSignalListListener(PerformanceSignalListListener& listener)
    {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex);
        if (std::find(listeners.begin(), listeners.end(), &listener) == listeners.end())
            listeners.push_back(&listener);
    }
    void removeSignalListListener(PerformanceSignalListListener& listener)
    {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex);
        listeners.erase(std::remove(listeners.begin(), listeners.end(), &listener), listeners.end());
    }

    /** The child at index as T, or null. */
    T* getSignal(int index) const
    {
        return index >= 0 && index < getNumChildren() ? dynamic_cast<T*>(getChild(index)) : nullptr;
    }

    void onChildrenInserted(int index, int count) override
    {
        DynamicSizeObjectGroupBase::onChildrenInserted(index, count);
        publishEngineSignals();
        notify([&](PerformanceSignalListListener& l) { l.signalListChildrenInserted(index, count); });
        childrenChanged(index);
    }
    void onChildrenAboutToBeRemoved(int index, int count) override
    {
        DynamicSizeObjectGroupBase::onChildrenAboutToBeRemoved(index, count);
        // Walks stop before the first child that goes, before it is deleted.
        engineCount.store(std::min(engineCount.load(), index), std::memory_order_release);
        notify([&](PerformanceSignalListListener& l) { l.signalListChildrenAboutToBeDeleted(index, count); });
    }
    void onChildrenRemoved(int index, int count) override
    {
        DynamicSizeObjectGroupBase::onChildrenRemoved(index, count);
        publishEngineSignals();
        notify([&](PerformanceSignalListListener& l) { l.signalListChildrenDeleted(index, count); });
        childrenChanged(index);
    }
    void onChildrenRearranged(const std::vector<int>& newOrder) override
    {
        DynamicSizeObjectGroupBase::onChildrenRearranged(newOrder);
        engineCount.store(0, std::memory_order_release);
        publishEngineSignals();
        const std::vector<int> order = newOrder;
        notify([&](PerformanceSignalListListener& l) { l.signalListChildrenRearranged(order); });
        childrenChanged(0);
    }

    UndoableAction* createChildDeleteAction(int index, int count) override
    {
        return new ChildSignalDeleteAction(*this, index, count);
    }

protected:
    /** Forgets every listener without telling it (before a list tears its
        children down). */
    void dropListeners()
    {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex);
        listeners.clear();
        engineCount.store(0, std::memory_order_release);
    }

    /** After the listeners were told: children from index on changed place. */
    virtual void childrenChanged(int /*index*/) {}

private:
    void publishEngineSignals()
    {
        const int count = std::min(getNumChildren(), maxEngineSignals);
        for (int i = 0; i < count; ++i)
            engineSignals[static_cast<size_t>(i)].store(getSignal(i), std::memory_order_relaxed);
        engineCount.store(count, std::memory_order_release);
    }

    template <typename F>
    void notify(F&& call)
    {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex);
        for (PerformanceSignalListListener* listener : listeners)
            call(*listener);
    }

    PerformanceServices* performance;
    std::vector<PerformanceSignalListListener*> listeners;
    std::recursive_mutex listenerMutex;
    std::array<std::atomic<T*>, maxEngineSignals> engineSignals{};
    std::atomic<int> engineCount{0};
};

} // namespace Calypter
