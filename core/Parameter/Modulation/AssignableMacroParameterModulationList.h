#pragma once

#include "Context/Context.h"
#include "Object/SubratePauser.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

/** The assignable macros of one owner: at most Count entries of Entry, named
    by their index, whose source ids run from FirstId (entry i is FirstId +
    i). When entries are inserted, removed or rearranged, the source
    selectors below the owner that point at a moved macro follow it, those
    pointing at a removed one are set to "Off" (0), and the owner's source
    descriptors are refreshed (as they are when a macro is renamed).

    Structural changes run with the list's sub-rate use paused: its pause
    depth is above 0 from before the change until after it (raised and
    lowered on the engine's edit-transaction thread), and the owner's
    per-tick update leaves the macros alone meanwhile. Edit side, under the
    engine context's write lock; getPauseDepth and the entries' sources are
    read on the sub-rate thread. */
template <class Entry, int Count, int32_t FirstId>
class AssignableMacroParameterModulationList : public DynamicSizeObjectGroupBase
{
public:
    static constexpr int maxEntries = Count;
    static constexpr int32_t firstSourceId = FirstId;

    /** Listens to the list and to the "Name" of every entry: an insertion,
        removal or rearrangement, or a renamed macro, has the owner's source
        descriptors announce the changed source list. It attaches itself to
        the "Name" of each inserted entry (an entry's listeners go with it). */
    class SourceDescriptorUpdater : public Object::Listener
    {
    public:
        SourceDescriptorUpdater(AssignableMacroParameterModulationList& macros, ModulationContext* ownerContext)
            : list(macros), owner(ownerContext)
        {
            list.addListener(this);
        }
        ~SourceDescriptorUpdater() override { list.removeListener(this); }

        SourceDescriptorUpdater(const SourceDescriptorUpdater&) = delete;
        SourceDescriptorUpdater& operator=(const SourceDescriptorUpdater&) = delete;

        void objectChildAdded(Object* object, int startIndex, int count) override
        {
            if (object != &list)
                return;
            for (int i = startIndex; i < startIndex + count; ++i)
                if (Entry* entry = list.getEntry(i))
                    entry->getNameParameter().addListener(this);
            refresh();
        }
        void objectChildRemoved(Object* object, int, int) override
        {
            if (object == &list)
                refresh();
        }
        void objectChildRearranged(Object* object, const std::vector<int>&) override
        {
            if (object == &list)
                refresh();
        }
        void objectValueChanged(Object* object, int) override
        {
            if (object != &list)
                refresh();
        }

    private:
        void refresh()
        {
            if (owner != nullptr && !list.tearingDown)
                owner->refreshSourceDescriptors();
        }

        AssignableMacroParameterModulationList& list;
        ModulationContext* const owner;
    };

    /** owner: the modulation context the macros are sources of (not owned). */
    AssignableMacroParameterModulationList(const std::string& name, ModulationContext* ownerContext)
        : DynamicSizeObjectGroupBase(name), owner(ownerContext), pauser(*this), updater(*this, ownerContext)
    {
    }
    /** Deletes the entries without touching the selectors: the owner's tree
        is going as well. */
    ~AssignableMacroParameterModulationList() override
    {
        tearingDown = true;
        DynamicSizeObjectGroupBase::deleteChildren(0, getNumChildren(), ChangedInternallyDirect);
    }

    int getMaxNumChildren() const override { return Count; }
    /** The entries' stored message ("ZarvProtocolMessage.AssignableMacroModifier"). */
    std::string getChildStorageTypeName() const override { return Entry::Message::descriptor()->full_name(); }

    ServerObject* createChild(int index) override
    {
        auto* entry = new Entry(getIndexName(index), owner);
        entry->setDisplayName(index);
        return entry;
    }

    Entry* getEntry(int index) const { return dynamic_cast<Entry*>(getChild(index)); }
    /** The macro of a source id, or null. Any thread. */
    Entry* findEntryBySourceId(int32_t sourceId) const
    {
        const int index = sourceId - FirstId;
        return index >= 0 && index < getNumChildren() ? getEntry(index) : nullptr;
    }

    // A user's change is recorded as an undoable action, whose steps come
    // back here as internal changes: those run paused.
    int createChildren(int index, int count, int changeType) override
    {
        if (changeType == ChangedByUserAction)
            return DynamicSizeObjectGroupBase::createChildren(index, count, changeType);
        int created = 0;
        pauser.performEdit([&] { created = DynamicSizeObjectGroupBase::createChildren(index, count, changeType); });
        return created;
    }
    bool deleteChildren(int index, int count, int changeType) override
    {
        if (changeType == ChangedByUserAction)
            return DynamicSizeObjectGroupBase::deleteChildren(index, count, changeType);
        bool deleted = false;
        pauser.performEdit([&] { deleted = DynamicSizeObjectGroupBase::deleteChildren(index, count, changeType); });
        return deleted;
    }
    void rearrangeChildren(const std::vector<int>& newOrder, int changeType) override
    {
        pauser.performEdit([&] { DynamicSizeObjectGroupBase::rearrangeChildren(newOrder, changeType); });
    }

    // Entry i is source FirstId + i: the selectors of every entry whose index
    // changed follow it; those of removed entries fall back to "Off".
    void onChildrenInserted(int index, int count) override
    {
        renumberFrom(index + count);
        DynamicSizeObjectGroupBase::onChildrenInserted(index, count);
    }
    void onChildrenAboutToBeRemoved(int index, int count) override
    {
        if (!tearingDown)
        {
            Context::WriteLock lock(owner != nullptr ? owner->getContext() : nullptr);
            for (int i = index; i < index + count; ++i)
                if (Entry* entry = getEntry(i))
                    entry->getSelectorList().resetAll();
        }
        DynamicSizeObjectGroupBase::onChildrenAboutToBeRemoved(index, count);
    }
    void onChildrenRemoved(int index, int count) override
    {
        renumberFrom(index);
        DynamicSizeObjectGroupBase::onChildrenRemoved(index, count);
    }
    void onChildrenRearranged(const std::vector<int>& newOrder) override
    {
        // newOrder[old index] = new index.
        if (!tearingDown)
            for (int i = 0; i < getNumChildren(); ++i)
                if (Entry* entry = getEntry(i))
                {
                    entry->rename(getIndexName(i));
                    entry->getSelectorList().moveSourceIds(FirstId, i, 1);
                }
        DynamicSizeObjectGroupBase::onChildrenRearranged(newOrder);
    }

    /** Structural edits (an undoable action's steps too) run under the
        list's own pause, not through the performance's edit gate. */
    void runEdit(const Job& job) override { pauser.performEdit(job); }
    /** Safe while its pause is in place. */
    bool canModifyDirectly() const override
    {
        return pauser.getPauseCount() > 0 || DynamicSizeObjectGroupBase::canModifyDirectly();
    }

    /** Counts the list's own pauses and passes them on to the parent (a
        performance counts them as pending edits). */
    void adjustEditDepth(int delta) override
    {
        pauseDepth.fetch_add(delta);
        DynamicSizeObjectGroupBase::adjustEditDepth(delta);
    }
    /** Above 0 while a structural change is under way. Any thread. */
    int32_t getPauseDepth() const { return pauseDepth.load(); }

private:
    /** An entry mapped here sends its selectors to "Off". */
    static constexpr int32_t offEntry = -1;

    /** Entries from index on take their index's name and move their
        selectors to their new source id. */
    void renumberFrom(int index)
    {
        if (tearingDown)
            return;
        for (int i = index; i < getNumChildren(); ++i)
            if (Entry* entry = getEntry(i))
            {
                entry->rename(getIndexName(i));
                entry->getSelectorList().moveSourceIds(FirstId, i, 1);
            }
    }

    ModulationContext* const owner;
    SubratePauser<AssignableMacroParameterModulationList> pauser;
    std::atomic<int32_t> pauseDepth{0};
    bool tearingDown = false;
    SourceDescriptorUpdater updater;
};

} // namespace Calypter
